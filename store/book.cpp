#include "store/book.h"

#include "store/text_index.h"

#include "store/book_file.h"
#include "store/ini_format.h"
#include "platform/byte_text.h"
#include "platform/files.h"
#include "platform/sysutils.h"
#include "platform/text.h"

#include <QHashFunctions>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace book {
namespace {

using book_encoding::Encoding;
using book_file::textFor;

// Why the person of that name and address cannot be stored (whyRefused), without a copy
// of the texts.
std::string whyNotStorable(std::string_view name, std::string_view address)
{
    std::string why = ini::whyNotWritable(name, kAddressKey, address);
    if (why.empty() && text::isBlankText(nameKey(name)))
        why = kNoNameRefusal;
    return why;
}

// The persons as the sections of a book of that encoding: the persons' own texts, unless
// the book needs them otherwise: those are kept in `converted`.
const std::vector<ini::EntryView>& entriesOf(const PersonList& persons, Encoding encoding, PersonList& converted)
{
    if (encoding == Encoding::Bytes)
        return persons.entries();
    for (const ini::EntryView& person : persons.entries())
        converted.add(textFor(encoding, std::string(person.name)), textFor(encoding, std::string(person.value)));
    return converted.entries();
}

// The fingerprint of a book's bytes: of its text and how the file holds it (a UTF-16
// book's text is one-to-one with its bytes when it can be written at all). Qt's hash of
// bytes, seeded by the encoding: it tells whether a file changed between two reads of one
// process, not whether someone tampered with it.
std::uint64_t fingerprintOf(std::string_view text, Encoding encoding)
{
    return qHashBits(text.data(), text.size(), static_cast<size_t>(encoding));
}

// Where the last section of the text starts among the lines that begin at or after
// `from` (but never at the text's first byte): a line that begins with "[" and holds a
// "]" is a header by the book's format (whatever blanks or text surround them), and each
// section is read alone, so the text may be cut there. `lines` ends with a line break,
// so every line in it is seen whole. 0 when there is none.
size_t lastSectionStart(std::string_view lines, size_t from)
{
    const size_t lowest = std::max<size_t>(from, 1);
    for (size_t end = lines.size(); end > lowest;) {
        const void* found = ::memrchr(lines.data() + lowest, '[', end - lowest);
        if (!found)
            return 0;
        const size_t open = static_cast<size_t>(static_cast<const char*>(found) - lines.data());
        end = open;
        if (lines[open - 1] != '\n' && lines[open - 1] != '\r')
            continue;
        if (lines.substr(open, ini::lineEndFrom(lines, open) - open).find(']') != std::string_view::npos)
            return open;
    }
    return 0;
}

// Where the text's last line begins, past its last line break at or after `from`; 0 when
// no line break lies there.
size_t lastLineStart(std::string_view text, size_t from)
{
    const char* const data = text.data();
    const auto after = [&](int byte) -> size_t {
        const void* found = ::memrchr(data + from, byte, text.size() - from);
        return found ? static_cast<size_t>(static_cast<const char*>(found) - data) + 1 : 0;
    };
    return std::max(after('\n'), after('\r'));
}

} // namespace

PersonList::PersonList(std::initializer_list<Person> persons)
{
    for (const Person& person : persons)
        add(person.name, person.address);
}

PersonList::PersonList(const std::vector<Person>& persons)
{
    for (const Person& person : persons)
        add(person.name, person.address);
}

void PersonList::add(std::string_view name, std::string_view address)
{
    const std::string_view keptName = kept(name);
    entries_.push_back({keptName, kept(address)});
}

// The text copied into the blocks, which never move.
std::string_view PersonList::kept(std::string_view text)
{
    constexpr size_t kBlock = size_t(256) << 10;
    if (text.empty())
        return {};
    if (text.size() > room_) {
        room_ = std::max(kBlock, text.size());
        // Not cleared: a block's pages cost memory only as texts fill them.
        blocks_.push_back(std::unique_ptr<char[]>(new char[room_]));
        free_ = blocks_.back().get();
    }
    char* const at = free_;
    std::memcpy(at, text.data(), text.size());
    free_ += text.size();
    room_ -= text.size();
    return {at, text.size()};
}

std::string unreadableMessage(const std::string& path)
{
    const std::string why = book_file::whyUnreadable(path);
    return why.empty() ? std::string() : "Unable to read " + path + ": " + why + ".";
}

std::string messageOf(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Done:
        break;
    case Outcome::FieldEmpty:
        return "You must fill in both fields.";
    case Outcome::AlreadyThere:
        return "This entry aleady exists.";
    case Outcome::NotFound:
        return "Unable to find person.";
    case Outcome::NameTaken:
        return "Another person already has this name.";
    }
    return {};
}

bool sameAddress(std::string_view a, std::string_view b)
{
    return byte_text::equalsAsciiNoCase(a, b);
}

std::string messageOf(const Person& offered, const Offer& offer, bool dryRun)
{
    const auto shown = [](const Person& person) { return person.name + " <" + person.address + ">"; };
    switch (offer.kind) {
    case Offer::Kind::Added:
        return (dryRun ? "would add " : "added ") + shown(offered);
    case Offer::Kind::NameThere:
        if (sameAddress(offer.holder.address, offered.address))
            return "already in the book: " + shown(offer.holder);
        return "already in the book: " + shown(offer.holder) + ", left as it is (the mail gives " + offered.address + ")";
    case Offer::Kind::AddressThere:
        return "already in the book: " + offered.address + ", as " + offer.holder.name + "; not added again as "
               + offered.name;
    case Offer::Kind::Refused:
        return "not added: " + shown(offered) + ": " + offer.why;
    }
    return {};
}

int indexOf(const PackedLines& names, std::string_view typed)
{
    const NameMatcher wanted(typed);
    for (size_t i = 0; i < names.size(); ++i) {
        if (wanted.matches(names[i]))
            return static_cast<int>(i);
    }
    return -1;
}

void listAdded(PackedLines& names, std::string_view name)
{
    if (indexOf(names, name) == -1)
        names.add(ini::trimBlanks(name));
}

void listRemoved(PackedLines& names, std::string_view name)
{
    const int index = indexOf(names, name);
    if (index != -1)
        names.erase(static_cast<size_t>(index));
}

std::string whyRefused(const Person& person)
{
    return whyNotStorable(person.name, person.address);
}

PackedLines Book::names() const
{
    PackedLines names;
    // Room for more than a book of short names holds (a section takes more than 40
    // bytes, its name less than half of them).
    struct stat info {};
    if (::stat(path_.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        names.reserve(static_cast<size_t>(info.st_size) / 40, static_cast<size_t>(info.st_size) / 2);
    readInPieces([&](std::string_view piece) {
        ini::forEachSectionName(piece, [&](std::string_view name) { names.add(name); });
        return true;
    });
    return names;
}

void Book::forEach(const std::function<void(std::string_view name, std::string_view address)>& visit) const
{
    readInPieces([&](std::string_view piece) {
        ini::forEachEntry(piece, kAddressKey, visit);
        return true;
    });
}

void Book::forEachHolding(const text::FoldedNeedle& needle,
                          const std::function<void(std::string_view name, std::string_view address)>& visit) const
{
    readInPieces([&](std::string_view piece) {
        ini::forEachEntryHolding(piece, kAddressKey, needle, visit);
        return true;
    });
}

void Book::readInPieces(const std::function<bool(std::string_view piece)>& visitPiece) const
{
    const Descriptor file(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    // A book missing, or no regular file, is read as every read takes it (as empty).
    if (file.fd() < 0 || ::fstat(file.fd(), &info) != 0 || !S_ISREG(info.st_mode)) {
        visitPiece(book_file::viewOf(book_file::readText(path_)));
        return;
    }
    constexpr size_t kPiece = size_t(64) << 10;
    size_t room = kPiece;
    // Grown with realloc, which moves a large block's pages instead of copying them.
    struct Free {
        void operator()(char* block) const { std::free(block); }
    };
    std::unique_ptr<char, Free> buffer(static_cast<char*>(std::malloc(room)));
    if (!buffer)
        throw std::bad_alloc();
    size_t used = 0;
    // Where the buffer's last line begins: it has no line break yet, and the "[" before
    // it have all been judged. A new look for a cut begins there, so that one section
    // larger than a piece (a name of megabytes) is read in a time that grows with it,
    // not with its square.
    size_t lineStart = 0;
    bool first = true;
    for (;;) {
        if (used == room) {
            // One section larger than a piece: a buffer twice the size, nothing filled
            // (a string's resize would fill the new half, and copy the old one).
            char* const larger = static_cast<char*>(std::realloc(buffer.get(), 2 * room));
            if (!larger)
                throw std::bad_alloc();
            buffer.release();
            buffer.reset(larger);
            room *= 2;
        }
        const ssize_t got = ::read(file.fd(), buffer.get() + used, room - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw Exception("Unable to read " + path_ + ": " + std::strerror(errno) + ".");
        used += static_cast<size_t>(got);
        if (first && (used >= 2 || got == 0)) {
            first = false;
            // A UTF-16 book is decoded whole, as every read takes it.
            const QByteArray start(buffer.get(), static_cast<qsizetype>(std::min<size_t>(used, 2)));
            if (book_encoding::decode(start).encoding != Encoding::Bytes) {
                visitPiece(book_file::viewOf(book_file::readText(path_)));
                return;
            }
        }
        const std::string_view piece(buffer.get(), used);
        if (got == 0) {
            visitPiece(piece);
            return;
        }
        const size_t judged = lineStart;
        if (const size_t next = lastLineStart(piece, used - static_cast<size_t>(got)))
            lineStart = next;
        if (lineStart == judged)
            continue;  // no line ended in what was read
        if (const size_t cut = lastSectionStart(piece.substr(0, lineStart), judged)) {
            if (!visitPiece(piece.substr(0, cut)))
                return;
            std::memmove(buffer.get(), buffer.get() + cut, used - cut);
            used -= cut;
            lineStart -= cut;
        }
    }
}

std::optional<std::string> Book::addressOf(std::string_view name) const
{
    if (isNoName(name))
        return std::nullopt;
    // The first person of that name counts: the reading stops at the piece that holds
    // them. Only the sections around the name's own bytes are read.
    const NameMatcher wanted(name);
    const text::FoldedNeedle bytes(nameKey(name));
    std::optional<std::string> address;
    readInPieces([&](std::string_view piece) {
        ini::forEachEntryHolding(piece, kAddressKey, bytes, [&](std::string_view candidate, std::string_view value) {
            if (!address && wanted.matches(candidate))
                address.emplace(value);
        });
        return !address;
    });
    return address;
}

Outcome Book::add(const std::string& name, const std::string& address, book_file::Stamps* stamps)
{
    if (name.empty() || address.empty())
        return Outcome::FieldEmpty;
    return addMany({{name, address}}, stamps).front() ? Outcome::Done : Outcome::AlreadyThere;
}

Outcome Book::remove(const std::string& name, book_file::Stamps* stamps)
{
    bool found = false;
    book_file::rewriteInPieces(path_, [&](std::string_view current, Encoding encoding, const book_file::Pieces& out) {
        found = ini::withoutSection(current, nameRule(), textFor(encoding, name), out);
        return found;
    }, stamps);
    return found ? Outcome::Done : Outcome::NotFound;
}

std::vector<bool> Book::addMany(const PersonList& persons, book_file::Stamps* stamps)
{
    for (const ini::EntryView& person : persons.entries()) {
        const std::string why = whyNotStorable(person.name, person.value);
        if (!why.empty())
            throw Exception(why);
    }
    std::vector<bool> added;
    book_file::rewriteInPieces(path_, [&](std::string_view current, Encoding encoding, const book_file::Pieces& out) {
        PersonList converted;
        ini::withNewSections(current, nameRule(), textFor(encoding, kAddressKey), entriesOf(persons, encoding, converted), added,
                             out);
        return std::find(added.begin(), added.end(), true) != added.end();
    }, stamps);
    return added;
}

std::vector<bool> Book::whichAreNew(const PersonList& persons) const
{
    std::vector<bool> added;
    ini::withNewSections(book_file::viewOf(book_file::readText(path_)), nameRule(), kAddressKey, persons.entries(), added,
                         [](std::string_view) {});
    return added;
}

namespace {

// Addresses by sameAddress, as an index of texts takes a rule: ASCII letter case aside.
struct ByAddress {
    std::string_view key(std::string_view address) const { return address; }
    std::uint64_t hash(std::string_view key) const
    {
        std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a, of the letters in lower case
        for (const char c : key)
            hash = (hash ^ static_cast<unsigned char>(byte_text::asciiLower(c))) * 1099511628211ULL;
        return hash;
    }
    bool same(std::string_view a, std::string_view b) const { return sameAddress(a, b); }
};

// A text of an offered person, by the person's number.
template <std::string Person::*field>
struct TextOf {
    const std::vector<Person>* persons;
    std::string_view operator()(size_t number) const { return (*persons)[number].*field; }
};

// The persons offered to the book, each of them numbered with the first of them that has
// the same name (the book's rule), and with the first that has the same address
// (sameAddress): a mail of many recipients is compared with itself and with the book in
// one pass each, by hash, not each person with each.
class OfferedPersons {
public:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    explicit OfferedPersons(const std::vector<Person>& persons)
        : byName_(persons.size(), TextOf<&Person::name>{&persons}),
          byAddress_(persons.size(), TextOf<&Person::address>{&persons})
    {
        nameFirst_.reserve(persons.size());
        addressFirst_.reserve(persons.size());
        nextNamed_.assign(persons.size(), kNone);
        nextAddressed_.assign(persons.size(), kNone);
        // The last person so far of each first one's name, and of its address.
        std::vector<size_t> lastNamed(persons.size());
        std::vector<size_t> lastAddressed(persons.size());
        // A person whose name or address is none is the first of their own.
        const auto firstOf = [](size_t held, size_t k) { return held == kNone ? k : held; };
        for (size_t k = 0; k < persons.size(); ++k) {
            nameFirst_.push_back(firstOf(byName_.add(k), k));
            if (nameFirst_[k] != k)
                nextNamed_[lastNamed[nameFirst_[k]]] = k;
            lastNamed[nameFirst_[k]] = k;
            addressFirst_.push_back(firstOf(byAddress_.add(k), k));
            if (addressFirst_[k] != k)
                nextAddressed_[lastAddressed[addressFirst_[k]]] = k;
            lastAddressed[addressFirst_[k]] = k;
        }
    }

    // The first person offered of that name, or kNone.
    size_t firstNamed(std::string_view name) const { return byName_.find(name); }
    // The first person offered of that address, or kNone.
    size_t firstAddressed(std::string_view address) const { return byAddress_.find(address); }
    // The first person offered of the same name as the person k, and of the same address.
    size_t nameFirst(size_t k) const { return nameFirst_[k]; }
    size_t addressFirst(size_t k) const { return addressFirst_[k]; }
    // The next person after k of the same name, and of the same address, or kNone.
    size_t nextNamed(size_t k) const { return nextNamed_[k]; }
    size_t nextAddressed(size_t k) const { return nextAddressed_[k]; }

private:
    store::TextIndex<ByName, TextOf<&Person::name>> byName_;
    store::TextIndex<ByAddress, TextOf<&Person::address>> byAddress_;
    std::vector<size_t> nameFirst_;
    std::vector<size_t> addressFirst_;
    std::vector<size_t> nextNamed_;
    std::vector<size_t> nextAddressed_;
};

// What becomes of each person offered to a book of that text (Book::addNew).
std::vector<Offer> offersTo(std::string_view text, const std::vector<Person>& persons)
{
    std::vector<Offer> offers(persons.size());
    for (size_t k = 0; k < persons.size(); ++k) {
        offers[k].why = whyRefused(persons[k]);
        if (!offers[k].why.empty())
            offers[k].kind = Offer::Kind::Refused;
    }
    const OfferedPersons offered(persons);
    // A name held wins over an address held: the person of that name is left as they are.
    const auto held = [](Offer& offer, Offer::Kind kind, std::string_view name, std::string_view address) {
        const bool open = offer.kind == Offer::Kind::Added
                          || (offer.kind == Offer::Kind::AddressThere && kind == Offer::Kind::NameThere);
        if (!open)
            return;
        offer.kind = kind;
        offer.holder = {text::asUtf8(name), text::asUtf8(address)};
    };
    // The first person of the book who holds a name or an address holds it for every
    // person offered of that name or address; later ones change nothing.
    std::vector<bool> nameFound(persons.size());
    std::vector<bool> addressFound(persons.size());
    const auto check = [&](std::string_view name, std::string_view address) {
        if (address.empty())
            return;  // a section without an address is no person
        const size_t named = offered.firstNamed(name);
        if (named != OfferedPersons::kNone && !nameFound[named]) {
            nameFound[named] = true;
            for (size_t k = named; k != OfferedPersons::kNone; k = offered.nextNamed(k))
                held(offers[k], Offer::Kind::NameThere, name, address);
        }
        std::string decoded;
        const std::string_view readable = text::isValidUtf8(address) ? address : std::string_view(decoded = text::asUtf8(address));
        const size_t addressed = offered.firstAddressed(readable);
        if (addressed != OfferedPersons::kNone && !addressFound[addressed]) {
            addressFound[addressed] = true;
            // Those of the book's person's name are held by the name already.
            for (size_t k = addressed; k != OfferedPersons::kNone; k = offered.nextAddressed(k))
                held(offers[k], Offer::Kind::AddressThere, name, address);
        }
    };
    // A mail's few persons are looked for as a query looks, grep-fast: only the sections
    // that hold an address's bytes or a name's literal bytes (ASCII letter case aside)
    // can hold them. Many are looked for in one pass over every section.
    constexpr size_t kFewPersons = 8;
    if (persons.size() > kFewPersons) {
        ini::forEachEntry(text, kAddressKey, check);
    } else {
        for (const Person& person : persons) {
            ini::forEachEntryHolding(text, kAddressKey, text::FoldedNeedle(person.address), check);
            ini::forEachEntryHolding(text, kAddressKey, text::FoldedNeedle(person.name), check);
        }
    }
    // The persons before in the list are held as well: the first added of a name holds
    // it for those after, and so does the first added of an address.
    std::vector<size_t> addedOfName(persons.size(), OfferedPersons::kNone);
    std::vector<size_t> addedOfAddress(persons.size(), OfferedPersons::kNone);
    for (size_t k = 0; k < persons.size(); ++k) {
        const size_t byName = addedOfName[offered.nameFirst(k)];
        const size_t byAddress = addedOfAddress[offered.addressFirst(k)];
        if (byName != OfferedPersons::kNone)
            held(offers[k], Offer::Kind::NameThere, persons[byName].name, persons[byName].address);
        else if (byAddress != OfferedPersons::kNone)
            held(offers[k], Offer::Kind::AddressThere, persons[byAddress].name, persons[byAddress].address);
        if (offers[k].kind != Offer::Kind::Added)
            continue;
        if (addedOfName[offered.nameFirst(k)] == OfferedPersons::kNone)
            addedOfName[offered.nameFirst(k)] = k;
        if (addedOfAddress[offered.addressFirst(k)] == OfferedPersons::kNone)
            addedOfAddress[offered.addressFirst(k)] = k;
    }
    return offers;
}

} // namespace

std::vector<Offer> Book::addNew(const std::vector<Person>& persons, bool dryRun)
{
    std::vector<Offer> offers;
    const auto newOnes = [&](std::string_view text) {
        offers = offersTo(text, persons);
        PersonList added;
        for (size_t k = 0; k < persons.size(); ++k) {
            if (offers[k].kind == Offer::Kind::Added)
                added.add(persons[k].name, persons[k].address);
        }
        return added;
    };
    if (dryRun) {
        newOnes(book_file::viewOf(book_file::readText(path_)));
        return offers;
    }
    book_file::rewriteInPieces(path_, [&](std::string_view current, Encoding encoding, const book_file::Pieces& out) {
        const PersonList added = newOnes(current);
        if (added.size() == 0)
            return false;
        std::vector<bool> written;
        PersonList converted;
        ini::withNewSections(current, nameRule(), textFor(encoding, kAddressKey), entriesOf(added, encoding, converted), written,
                             out);
        return true;
    });
    return offers;
}

Outcome Book::rename(const std::string& name, const std::string& newName)
{
    if (newName.empty())
        return Outcome::FieldEmpty;
    const std::string why = whyRefused({newName, "-"});
    if (!why.empty())
        throw Exception(why);
    Outcome outcome = Outcome::NotFound;
    book_file::rewrite(path_, [&](std::string_view current, Encoding encoding) -> std::optional<std::string> {
        const NameMatcher old(name);
        const NameMatcher wanted(newName);
        std::optional<std::string> address;
        bool taken = false;
        ini::forEachEntry(current, kAddressKey, [&](std::string_view section, std::string_view value) {
            if (old.matches(section)) {
                if (!address)
                    address = std::string(value);
            } else if (wanted.matches(section)) {
                taken = true;
            }
        });
        outcome = !address ? Outcome::NotFound : taken ? Outcome::NameTaken : Outcome::Done;
        if (outcome != Outcome::Done)
            return std::nullopt;
        const std::string converted = textFor(encoding, newName);
        return ini::withEdits(current, nameRule(), textFor(encoding, kAddressKey), {{name, converted, *address, false}}, {});
    });
    return outcome;
}

Outcome Book::readdress(const std::string& name, const std::string& address)
{
    if (address.empty())
        return Outcome::FieldEmpty;
    Outcome outcome = Outcome::NotFound;
    book_file::rewrite(path_, [&](std::string_view current, Encoding encoding) -> std::optional<std::string> {
        const NameMatcher wanted(name);
        std::optional<std::string> found;
        ini::forEachEntry(current, kAddressKey, [&](std::string_view section, std::string_view) {
            if (!found && wanted.matches(section))
                found = std::string(section);
        });
        if (!found)
            return std::nullopt;
        const std::string why = whyRefused({text::asUtf8(*found), address});
        if (!why.empty())
            throw Exception(why);
        outcome = Outcome::Done;
        const std::string converted = textFor(encoding, address);
        return ini::withEdits(current, nameRule(), textFor(encoding, kAddressKey), {{name, *found, converted, false}}, {});
    });
    return outcome;
}

std::vector<std::vector<Person>> Book::sharedAddresses() const
{
    std::vector<std::vector<Person>> groups;
    std::unordered_map<std::string, size_t> groupOf;
    forEach([&](std::string_view name, std::string_view address) {
        if (address.empty())
            return;
        std::string key = text::asUtf8(address);
        std::transform(key.begin(), key.end(), key.begin(), byte_text::asciiLower);
        const auto [at, isNew] = groupOf.emplace(std::move(key), groups.size());
        if (isNew)
            groups.emplace_back();
        groups[at->second].push_back({text::asUtf8(name), text::asUtf8(address)});
    });
    groups.erase(std::remove_if(groups.begin(), groups.end(), [](const auto& group) { return group.size() < 2; }),
                 groups.end());
    return groups;
}

Seen Book::see() const
{
    const book_encoding::Text book = book_file::readText(path_);
    const std::string_view text = book_file::viewOf(book);
    Seen seen;
    seen.fingerprint = fingerprintOf(text, book.encoding);
    // Room for more persons than a book of short names and addresses holds, so that they
    // are never copied to a larger place; room not used is never touched.
    seen.persons.reserve(text.size() / 24);
    ini::forEachEntry(text, kAddressKey, [&](std::string_view name, std::string_view address) {
        seen.persons.push_back({text::asUtf8(name), text::asUtf8(address)});
    });
    return seen;
}

bool Book::apply(const std::vector<Edit>& edits, const Seen& seen)
{
    for (const Edit& edit : edits) {
        if (edit.remove)
            continue;
        const std::string why = whyRefused({edit.newName, edit.address});
        if (!why.empty())
            throw Exception(why);
    }
    bool unchanged = true;
    book_file::rewrite(path_, [&](std::string_view current, Encoding encoding) -> std::optional<std::string> {
        if (fingerprintOf(current, encoding) != seen.fingerprint) {
            unchanged = false;
            return std::nullopt;
        }
        // The texts as the book needs them; the names looked for are found as they are.
        std::vector<Person> converted;
        if (encoding != Encoding::Bytes) {
            converted.reserve(edits.size());
            for (const Edit& edit : edits)
                converted.push_back({textFor(encoding, edit.newName), textFor(encoding, edit.address)});
        }
        std::vector<ini::SectionChange> changes;
        std::vector<ini::EntryView> additions;
        for (size_t i = 0; i < edits.size(); ++i) {
            const Edit& edit = edits[i];
            const std::string_view name = converted.empty() ? edit.newName : converted[i].name;
            const std::string_view address = converted.empty() ? edit.address : converted[i].address;
            if (!edit.name.empty())
                changes.push_back({edit.name, name, address, edit.remove});
            else if (!edit.remove)
                additions.push_back({name, address});
        }
        return ini::withEdits(current, nameRule(), kAddressKey, changes, additions);
    });
    return unchanged;
}

} // namespace book
