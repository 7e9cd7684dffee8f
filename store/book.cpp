#include "store/book.h"

#include "store/book_file.h"
#include "store/ini_format.h"
#include "platform/byte_text.h"
#include "platform/files.h"
#include "platform/sysutils.h"
#include "platform/text.h"

#include <QHashFunctions>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace book {
namespace {

using book_encoding::Encoding;
using book_file::textFor;

// Why the person of that name and address cannot be stored (whyRefused), without a copy
// of the texts.
std::string whyNotStorable(std::string_view name, std::string_view address)
{
    return ini::whyNotWritable(name, kAddressKey, address);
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

// Where the last section of the piece starts, past its first byte: a line that begins
// with "[" and holds a "]" is a header by the book's format (whatever blanks or text
// surround them), and each section is read alone, so the piece may be cut there. The
// line must end inside the piece, to be seen whole. 0 when there is none.
size_t lastSectionStart(std::string_view piece)
{
    for (size_t open = piece.rfind('['); open != std::string_view::npos && open > 0; open = piece.rfind('[', open - 1)) {
        if (piece[open - 1] != '\n' && piece[open - 1] != '\r')
            continue;
        const size_t end = piece.find_first_of("\r\n", open);
        if (end != std::string_view::npos && piece.substr(open, end - open).find(']') != std::string_view::npos)
            return open;
    }
    return 0;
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

std::string pathBeside(const std::string& programFile)
{
    return ExtractFilePath(programFile) + "dbase.htp";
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
    std::string buffer(kPiece, '\0');
    size_t used = 0;
    bool first = true;
    for (;;) {
        if (used == buffer.size())
            buffer.resize(buffer.size() * 2);  // one section larger than a piece
        const ssize_t got = ::read(file.fd(), buffer.data() + used, buffer.size() - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw Exception("Unable to read " + path_ + ": " + std::strerror(errno) + ".");
        used += static_cast<size_t>(got);
        if (first && (used >= 2 || got == 0)) {
            first = false;
            // A UTF-16 book is decoded whole, as every read takes it.
            const QByteArray start(buffer.data(), static_cast<qsizetype>(std::min<size_t>(used, 2)));
            if (book_encoding::decode(start).encoding != Encoding::Bytes) {
                visitPiece(book_file::viewOf(book_file::readText(path_)));
                return;
            }
        }
        const std::string_view piece(buffer.data(), used);
        if (got == 0) {
            visitPiece(piece);
            return;
        }
        if (const size_t cut = lastSectionStart(piece)) {
            if (!visitPiece(piece.substr(0, cut)))
                return;
            std::memmove(buffer.data(), buffer.data() + cut, used - cut);
            used -= cut;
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

Outcome Book::add(const std::string& name, const std::string& address)
{
    if (name.empty() || address.empty())
        return Outcome::FieldEmpty;
    return addMany({{name, address}}).front() ? Outcome::Done : Outcome::AlreadyThere;
}

Outcome Book::remove(const std::string& name)
{
    bool found = false;
    book_file::rewriteInPieces(path_, [&](std::string_view current, Encoding encoding, const book_file::Pieces& out) {
        found = ini::withoutSection(current, textFor(encoding, name), out);
        return found;
    });
    return found ? Outcome::Done : Outcome::NotFound;
}

std::vector<bool> Book::addMany(const PersonList& persons)
{
    for (const ini::EntryView& person : persons.entries()) {
        const std::string why = whyNotStorable(person.name, person.value);
        if (!why.empty())
            throw Exception(why);
    }
    std::vector<bool> added;
    book_file::rewriteInPieces(path_, [&](std::string_view current, Encoding encoding, const book_file::Pieces& out) {
        PersonList converted;
        ini::withNewSections(current, textFor(encoding, kAddressKey), entriesOf(persons, encoding, converted), added,
                             out);
        return std::find(added.begin(), added.end(), true) != added.end();
    });
    return added;
}

std::vector<bool> Book::whichAreNew(const PersonList& persons) const
{
    std::vector<bool> added;
    ini::withNewSections(book_file::viewOf(book_file::readText(path_)), kAddressKey, persons.entries(), added,
                         [](std::string_view) {});
    return added;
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
        return ini::withEdits(current, kAddressKey, changes, additions);
    });
    return unchanged;
}

} // namespace book
