// What penwick-book remembers of syncing a book, in a file beside it ("<book>.sync"): the
// settings a bare `penwick-book sync` reuses (never the password), and the state of the
// last sync that the next one compares both sides with. Written by replacing the file in
// one step, only after what it records is done.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

struct stat;

namespace booksync {

// What the user gave the first time.
struct Settings {
    std::string url;
    std::string user;
    std::string addressBook;      // the name chosen with --addressbook, when the server has several
    std::string caFile;
    std::string passwordCommand;
};

// A person as last synced: the card holding them and its ETag then, and the name and
// address the book and the card both had (UTF-8).
struct Record {
    std::string href;
    std::string etag;
    std::string name;
    std::string address;
};

// A card of the address book as a sync sees it: where it is, its ETag, and the person it
// gives (UTF-8 name and address, as import reads a card), an empty address when it gives
// none, or, when it cannot be read, why. A record is such a card as last synced.
struct Card : Record {
    std::string unreadable;  // empty when the card was read
};

// A rename the book made since the last sync (penwick-book rename): the person of the
// record at `href`, last synced as `from`, is `to` in the book now. The next sync renames
// that very card, whatever other persons share its address. It holds only while the
// record at `href` still has the name `from`.
struct Rename {
    std::string href;
    std::string from;
    std::string to;
};

struct State {
    Settings settings;
    std::string collection;       // the address book's URL, once found
    std::string token;            // the server's sync token that `cards` are as of; empty: none
    bool synced = false;          // a sync has completed: a first sync is a union
    std::vector<Record> records;
    // Every card of the address book as of `token`, whether it gives a person or not:
    // the next sync reads only what changed since, and a card no record holds is still
    // seen.
    std::vector<Card> cards;
    std::vector<Rename> renames;
};

// Notes in the state that the book renamed the person `from` to `to` (names as the book
// matches them): on the record of that name, or on a rename noted before whose `to` it
// is. Answers whether the state changed; a person no record holds needs no note.
bool noteRename(State& state, const std::string& from, const std::string& to);

// Where the state of the book at `bookPath` is kept.
std::string statePathFor(const std::string& bookPath);

// The state as the file holds it, and back. Every text may hold any byte. The file is
// lines of text: "penwick-sync 2" (the format and its version), a "key value" line for
// each setting, the collection, the token and `synced` (0 or 1), then a line a record,
// its four fields separated by tabs, and a line a card, five fields: href, ETag, what it
// gives ("=" the person of the record with that href, "p" the name and address that
// follow, "u" unreadable, the reason and an empty field following), name, address; then
// (version 3) a line a rename that still holds, three fields: href, from, to.
// Backslash escapes (\\, \t, \n, \r, \0) keep tabs and line ends out of the texts. A
// file of version 1 (records alone) is read as well: its cards are its records. A state
// without renames is written as version 2, which earlier builds read.
std::string format(const State& state);
// One such line of fields, and the fields of such a line (false when it is not one):
// what else is kept beside the book is written the same way.
std::string escapedLine(std::initializer_list<std::string_view> fields);
bool fieldsOfLine(std::string_view line, std::vector<std::string>& fields);
// Raises an Exception saying what is wrong when the text is not such a file.
State parse(std::string_view text);

// The state in the file: an empty State when there is no file yet. Raises an Exception
// when the file cannot be read or is not sound, and when it is not the user's own or
// others may write it (it names a command that runs as the user), saying how to mend it.
State load(const std::string& path);
// Why a file kept beside the book is not to be read, `because` saying what it could do:
// it is not the user's own, or others may write it; with how to mend that. Empty when it
// may be read.
std::string whyUntrusted(const std::string& path, const struct stat& status, const std::string& because);
// Replaces the file, owner-only, as the book is replaced (temporary files of a save
// that was killed are removed first). Raises an Exception("Unable to write to <path>.")
// when the file cannot be replaced.
void save(const std::string& path, const State& state);

} // namespace booksync
