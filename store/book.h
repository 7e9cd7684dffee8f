// The book of persons, over the address file: one section a person, named by the
// person's name, holding the address under kAddressKey. The rules about persons and what
// the user is told of them live here, once, for the windows and penwick-book alike.
//
// Names are found by the rule of store/person_name.h: in any letter case, however their
// characters are composed, the blanks around them ignored; a name of blanks alone finds
// no one.
#pragma once

#include "platform/classes.h"
#include "store/book_file.h"
#include "store/ini_format.h"
#include "store/person_name.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace book {

// The key of a person's address in the person's section.
constexpr const char* kAddressKey = "email";

struct Person {
    std::string name;
    std::string address;
};

// Persons for one write of many, their texts kept together in large blocks: an import of
// 100,000 persons makes no allocation for each of them, and holds little beside their
// bytes.
class PersonList {
public:
    PersonList() = default;
    // Lists of Person convert, for callers with few persons.
    PersonList(std::initializer_list<Person> persons);
    PersonList(const std::vector<Person>& persons);

    void add(std::string_view name, std::string_view address);
    // Room for that many persons more, so that a large import's list is not copied to a
    // larger place as it grows: room that is never filled costs no memory.
    void reserve(size_t more) { entries_.reserve(entries_.size() + more); }
    size_t size() const { return entries_.size(); }
    // Each person, as a section of the book: the name, and the address as its value.
    const std::vector<ini::EntryView>& entries() const { return entries_; }

private:
    std::string_view kept(std::string_view text);

    std::vector<std::unique_ptr<char[]>> blocks_;
    char* free_ = nullptr;  // the room left at the end of the last block
    size_t room_ = 0;
    std::vector<ini::EntryView> entries_;
};

// How an operation on a person ended.
enum class Outcome {
    Done,
    FieldEmpty,    // a name or an address to add was empty
    AlreadyThere,  // a person of that name already has an address (or another key)
    NotFound,      // no person of that name
    NameTaken,     // a rename's new name is another person's
};

// What the user is told of an outcome; empty for Done.
std::string messageOf(Outcome outcome);

// Whether two addresses are one: ASCII letter case aside (mail programs take
// ANN@Example.org for ann@example.org), other bytes as they are.
bool sameAddress(std::string_view a, std::string_view b);

// What became of a person offered to the book (Book::addNew).
struct Offer {
    enum class Kind {
        Added,
        NameThere,     // a person of that name is in the book, left as it is
        AddressThere,  // the address is in the book under another name: not added again
        Refused,       // the texts cannot be stored
    };
    Kind kind = Kind::Added;
    Person holder;    // NameThere, AddressThere: the person of the book, UTF-8
    std::string why;  // Refused: why
};

// The line the user is told of an offer, as a mail program shows it in its status line:
// "added Ann Smith <ann@example.org>", "already in the book: ...". A dry run says what it
// would add.
std::string messageOf(const Person& offered, const Offer& offer, bool dryRun);

// What the user is told of a book that is there but cannot be read (a folder, a FIFO, a
// file without read permission), which is not an empty book: "Unable to read <path>:
// <reason>.". Empty when the book can be read, or is missing from a folder that is there.
std::string unreadableMessage(const std::string& path);

// The index of the first of `names` that is `typed` by the rule above, or -1.
int indexOf(const PackedLines& names, std::string_view typed);

// The book's names (Book::names) after an add or a remove of one person, made from the
// names of the book that the write found, without reading the book again: a window that
// lists a million persons would read 60 MB after each change of its own. The person
// added (UTF-8) goes last, as the file lists a new section; where a header of that name
// was there already, it was filled where it stands and the names stay. The person
// removed is the first of that name, as Book::remove takes it.
void listAdded(PackedLines& names, std::string_view name);
void listRemoved(PackedLines& names, std::string_view name);

// Why the person cannot be stored, or an empty string when the person can: a text that
// the file cannot hold (ini::whyNotWritable), or a name that is none (isNoName) or of
// blanks of any kind alone. The windows' rule; the tool's and the sync's is the gate's
// (store/person_gate.h), which holds this one.
std::string whyRefused(const Person& person);

// What a name of blanks alone is refused with.
constexpr const char* kNoNameRefusal = "A name cannot be empty or made of blanks alone";

// A change to one person, for Book::apply. Texts are UTF-8.
struct Edit {
    std::string name;     // the person changed, found as the book finds names; empty to add one
    std::string newName;  // the person's name afterwards (a rename keeps the section's place and lines)
    std::string address;  // the person's address afterwards
    bool remove = false;  // removes the person with all the section's lines instead
};

// The book's persons as read, and a fingerprint of the file's bytes, to tell later
// whether another program changed the book since.
struct Seen {
    std::vector<Person> persons;   // UTF-8, in file order
    std::uint64_t fingerprint = 0;
};

// A book file. Like the address file's accessor it holds nothing but the path: every
// operation goes to the file. Writes fail as TIniFile's do: an Exception that says why.
class Book {
public:
    explicit Book(std::string path) : path_(std::move(path)) {}

    // Every person's name, in file order. The file is read a piece at a time, as forEach
    // reads it, and only the lines that may be headers are looked at.
    PackedLines names() const;
    // Each person's name with the address ("" when none), in file order, one by one. The
    // file is read a piece of whole sections at a time, so that a piece is still in the
    // processor's cache while its persons are visited (a book of 100,000 persons read
    // whole is fetched from memory twice); the texts are valid only during the call.
    // Raises an Exception when the file fails halfway through its reading.
    void forEach(const std::function<void(std::string_view name, std::string_view address)>& visit) const;
    // The same for the persons whose lines may hold the needle, and a few near them: a
    // search of a large book reads only the sections that could answer it
    // (FoldedNeedle::nextPlace), and checks each.
    void forEachHolding(const text::FoldedNeedle& needle,
                        const std::function<void(std::string_view name, std::string_view address)>& visit) const;
    // The address of the first person of that name ("" when the person has none), or
    // nothing when there is no such person. The book is read as forEachHolding reads it,
    // up to that person: a book of any size takes no more memory than a piece of it.
    std::optional<std::string> addressOf(std::string_view name) const;

    // Adds the person, as the Add Entry dialog does: both texts must be filled in (a text
    // of blanks is filled), and a person of that name must not have an address yet. The
    // test and the write are one step under the writers' lock, so that two writers adding
    // one name never both succeed. Answers Done, FieldEmpty or AlreadyThere; a text that
    // cannot be stored raises an Exception saying so (whyRefused). `stamps`, when given,
    // gets the book as the write found it and as it left it (book_file::rewriteInPieces).
    Outcome add(const std::string& name, const std::string& address, book_file::Stamps* stamps = nullptr);
    // Removes the first person of that name with all the section's lines, in one step
    // under the lock. Answers Done or NotFound; `stamps` as add() gets them.
    Outcome remove(const std::string& name, book_file::Stamps* stamps = nullptr);
    // Adds many persons in one write: all that are not there yet go in at once, or none.
    // A name given twice goes in once, the first time. Answers, for each, whether it was
    // added. One person who cannot be stored refuses the whole write (whyRefused).
    std::vector<bool> addMany(const PersonList& persons, book_file::Stamps* stamps = nullptr);
    // Which of the persons addMany would add now, writing nothing.
    std::vector<bool> whichAreNew(const PersonList& persons) const;

    // Adds each person whose name no person of the book holds (any letter case) and whose
    // address none holds under another name (sameAddress), the persons before them in the
    // list counted as held: all in one write under the lock, or nothing written when none
    // is new; a dry run writes nothing at all. Answers what became of each. For the few
    // persons of a mail: each is compared with each person of the book.
    std::vector<Offer> addNew(const std::vector<Person>& persons, bool dryRun);

    // Renames the first person of that name, keeping the section's place and other lines,
    // in one step under the lock. The new name is checked as Add checks a name and must
    // not be another person's (a new spelling of the person's own name is no other's).
    // Answers Done, FieldEmpty, NotFound or NameTaken.
    Outcome rename(const std::string& name, const std::string& newName);
    // Sets the address of the first person of that name, checked as Add checks one, in
    // one step under the lock. Answers Done, FieldEmpty or NotFound.
    Outcome readdress(const std::string& name, const std::string& address);

    // The persons who share an address with another (sameAddress), a group an address:
    // the groups in the order of their first person, each in the book's order.
    std::vector<std::vector<Person>> sharedAddresses() const;

    // The persons and the file's fingerprint, for apply().
    Seen see() const;
    // Makes all the edits in one write under the lock, in one pass over the file, when
    // the file is still as `seen` read it; answers false, writing nothing, when another
    // program changed it since (the caller reads again and merges again). An edit of a
    // person who is not there is left out. A text that cannot be stored refuses the whole
    // write (whyRefused).
    //
    // An edit finds the first person of its name, as remove() does; of two edits of one
    // person the first counts. A rename or a new address changes the header's name and
    // the address's line only where they differ from what is read there, so that the
    // section keeps every other byte. The persons added go in as addMany adds them, to the
    // book as the other edits leave it: a name removed or renamed in the same write is
    // free again.
    bool apply(const std::vector<Edit>& edits, const Seen& seen);

private:
    // Hands the file to `visitPiece` a piece of whole sections at a time, until it answers
    // false; a UTF-16 book, decoded, in one piece.
    void readInPieces(const std::function<bool(std::string_view piece)>& visitPiece) const;

    std::string path_;
};

} // namespace book
