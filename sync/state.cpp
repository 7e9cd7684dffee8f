/*
 * Turns the remembered sync state into text and back, keeps the renames noted in it current, and
 * reads and replaces its file. Loading checks who owns the file and who may write it before
 * parsing any of it, and puts the path before the line number a parse error carries. Records come
 * before cards in the text because a card may borrow its person from a record: format marks such a
 * card, and parse looks the record up by href. The number of fields tells the lines apart, three
 * for a rename, four for a record, five for a card, so escaping must leave no raw tab.
 */
#include "sync/state.h"

#include "platform/byte_text.h"
#include "platform/files.h"
#include "platform/sysutils.h"
#include "store/book_file.h"
#include "store/person_name.h"

#include <QByteArray>
#include <algorithm>
#include <initializer_list>
#include <unordered_map>
#include <cstdio>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace booksync {
namespace {

// The file is lines: the first names the format, then one "key value" line each for
// the settings, the address book, the token and whether a sync completed, then one line
// a record: href, ETag, name and address separated by tabs, and one line a card, with a
// fifth field. Every text is escaped so that it holds no tab and no line end: any byte
// goes in and comes back as it was.
constexpr std::string_view kMagic = "penwick-sync";
// Version 1 has tabbed lines of four fields only, version 2 adds the cards with five, version 3
// the renames with three; parse refuses a line that the version in the header does not have.
constexpr int kVersion = 3;
constexpr int kVersionWithoutRenames = 2;
constexpr int kOldestVersion = 1;

// What a card line gives.
constexpr std::string_view kAsRecorded = "=";
constexpr std::string_view kPerson = "p";
constexpr std::string_view kUnreadable = "u";

// Adds to `out` without clearing it. The backslash is escaped as well, or a text holding a
// backslash and a "t" would come back as a tab. unescape must know each escape written here.
void appendEscaped(std::string& out, std::string_view text)
{
    for (const char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            out += c;
        }
    }
}

// Replaces what `out` held. On false, `out` has only the part before the bad escape, so a caller
// must drop it.
bool unescape(std::string_view text, std::string& out)
{
    out.clear();
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // A backslash as the last byte escapes nothing, and the switch below would read past the
        // end.
        if (++i == text.size())
            return false;
        switch (text[i]) {
        case '\\':
            out += '\\';
            break;
        case 't':
            out += '\t';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case '0':
            out += '\0';
            break;
        default:
            return false;
        }
    }
    return true;
}

// The text a key names, of a State or of a const State: one table serves the writing
// and the reading.
template <typename AnyState>
auto textOf(AnyState& state, std::string_view key) -> decltype(&state.token)
{
    if (key == "url")
        return &state.settings.url;
    if (key == "user")
        return &state.settings.user;
    if (key == "addressbook")
        return &state.settings.addressBook;
    if (key == "cafile")
        return &state.settings.caFile;
    if (key == "passwordcommand")
        return &state.settings.passwordCommand;
    if (key == "collection")
        return &state.collection;
    if (key == "token")
        return &state.token;
    // Callers use the result without a check, so they may pass only the keys of kTextKeys: a new
    // key belongs both there and in the chain above.
    return nullptr;
}

// The order in which format writes the settings. parse accepts them in any order and uses a key's
// index here to notice one given twice.
constexpr const char* kTextKeys[] = {"url", "user", "addressbook", "cafile", "passwordcommand", "collection", "token"};

class Malformed : public Exception {
public:
    Malformed(size_t line, const std::string& what) : Exception("line " + std::to_string(line) + ": " + what) {}
};

// The tab-separated fields of a record's, a card's or a rename's line, each unescaped: 4,
// 5 or 3.
size_t fieldsOf(std::string_view line, size_t number, std::string (&fields)[5])
{
    size_t count = 0;
    for (size_t start = 0;;) {
        const size_t tab = line.find('\t', start);
        // Tested before the next field is stored: a sixth one would land beyond the array.
        if (count == 5)
            throw Malformed(number, "a line has more than 5 fields");
        if (!unescape(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start),
                      fields[count++]))
            throw Malformed(number, "a backslash is not followed by \\, t, n, r or 0");
        if (tab == std::string_view::npos)
            break;
        start = tab + 1;
    }
    // Lines come here because they hold a tab, so this catches those with exactly two fields.
    if (count < 3)
        throw Malformed(number, "a record has " + std::to_string(count) + " fields instead of 4");
    return count;
}

// An empty field still gets its tab, so the count of fields, by which parse knows the kind of
// line, survives empty texts.
void appendLine(std::string& out, std::initializer_list<std::string_view> fields)
{
    bool first = true;
    for (const std::string_view field : fields) {
        if (!first)
            out += '\t';
        appendEscaped(out, field);
        first = false;
    }
    out += '\n';
}

// Moves the texts out of `fields`. That does not disturb the next line, as unescape clears each
// string before filling it.
Card cardOf(std::string (&fields)[5], const std::unordered_map<std::string_view, const Record*>& recorded,
            size_t number)
{
    Card card{{std::move(fields[0]), std::move(fields[1]), {}, {}}, {}};
    if (fields[2] == kAsRecorded) {
        // Looked up by card.href, since fields[0] has been moved from by now.
        const auto record = recorded.find(card.href);
        if (record == recorded.end())
            throw Malformed(number, "a card gives the person of a record, but no record has its href");
        card.name = record->second->name;
        card.address = record->second->address;
    } else if (fields[2] == kPerson) {
        card.name = std::move(fields[3]);
        card.address = std::move(fields[4]);
    } else if (fields[2] == kUnreadable) {
        card.unreadable = std::move(fields[3]);
    } else {
        throw Malformed(number, "a card's third field is not =, p or u");
    }
    return card;
}

Card cardOf(const Record& record)
{
    return {record, {}};
}

// The path as a shell takes it back whole, for a command the user is told to type.
std::string shellQuoted(const std::string& path)
{
    std::string quoted = "'";
    // A quote closes the quoted text, stands escaped by itself, and opens the text again: a'b
    // becomes 'a'\''b'.
    for (const char c : path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The user's login name, or the number when the system knows no name for it.
std::string userName(uid_t uid)
{
    const passwd* entry = ::getpwuid(uid);
    // Copied into a string at once: getpwuid may reuse its storage at the next call, and
    // whyUntrusted asks for two names in one message.
    return entry ? std::string(entry->pw_name) : std::to_string(uid);
}

} // namespace

std::string statePathFor(const std::string& bookPath)
{
    return bookPath + ".sync";
}

bool noteRename(State& state, const std::string& from, const std::string& to)
{
    // A rename is in force only while its record has exactly the old name. Once a sync has updated
    // the record, the note is dead and must not catch a later rename.
    const auto holds = [&state](const Rename& rename) {
        return std::any_of(state.records.begin(), state.records.end(), [&](const Record& record) {
            return record.href == rename.href && record.name == rename.from;
        });
    };
    // Follows a person already renamed instead of adding a second note. With Ann synced, Ann to
    // Bea notes {href, Ann, Bea}; Bea to Cat turns it into {href, Ann, Cat}; Cat to Ann erases it.
    // `from` stays the synced name, since that is what the record holds. The return right after
    // the erase matters, as the iterator is then invalid.
    for (auto rename = state.renames.begin(); rename != state.renames.end(); ++rename) {
        if (!book::sameName(rename->to, from) || !holds(*rename))
            continue;
        // Back to the name last synced: the records find the person by it again.
        if (book::sameName(rename->from, to))
            state.renames.erase(rename);
        else
            rename->to = to;
        return true;
    }
    for (const Record& record : state.records) {
        if (!book::sameName(record.name, from))
            continue;
        // If this record's person already goes by another name, the one being renamed now is
        // someone else who took the old name, and a note would rename the wrong card. A new name
        // that the book matches with the old one needs no note either.
        const bool renamedBefore = std::any_of(state.renames.begin(), state.renames.end(), [&](const Rename& rename) {
            return rename.href == record.href && holds(rename);
        });
        if (renamedBefore || book::sameName(record.name, to))
            return false;
        state.renames.push_back({record.href, record.name, to});
        return true;
    }
    return false;
}

std::string format(const State& state)
{
    // A guess that spares reallocations; the string still grows if it falls short. A record and
    // its "=" card both carry href and ETag, hence the doubling, and 10 is their tabs, line ends
    // and the mark. With lengths 40, 34, 10 and 20 the lines take 108 and 80 bytes, and 2 * 74 +
    // 30 + 10 = 188. Escapes and the settings come out of the slack.
    size_t size = 64;
    for (const Record& record : state.records)
        size += 2 * (record.href.size() + record.etag.size()) + record.name.size() + record.address.size() + 10;
    std::string out;
    out.reserve(size + size / 16);
    // Only the renames whose record still holds the old name: the others were made.
    std::vector<const Rename*> renames;
    for (const Rename& rename : state.renames) {
        if (std::any_of(state.records.begin(), state.records.end(), [&](const Record& record) {
                return record.href == rename.href && record.name == rename.from;
            }))
            renames.push_back(&rename);
    }
    // Decided by the renames kept above, not by state.renames: a state with dead notes only is
    // written as version 2.
    const int version = renames.empty() ? kVersionWithoutRenames : kVersion;
    out.append(kMagic).append(" ").append(std::to_string(version)).append("\n");
    for (const char* key : kTextKeys) {
        out.append(key).append(" ");
        appendEscaped(out, *textOf(state, key));
        out += '\n';
    }
    out.append("synced ").append(state.synced ? "1" : "0").append("\n");
    std::unordered_map<std::string_view, const Record*> recorded;
    recorded.reserve(state.records.size());
    for (const Record& record : state.records) {
        appendLine(out, {record.href, record.etag, record.name, record.address});
        // Keys and pointers look into state.records, which does not change here. If two records
        // share a href the first one counts, as it does in parse, so "=" means the same person
        // both ways.
        recorded.emplace(record.href, &record);
    }
    // Written between the records and the cards, though parse takes a rename line anywhere after
    // the header.
    for (const Rename* rename : renames)
        appendLine(out, {rename->href, rename->from, rename->to});
    // Most cards give the person their record holds: those say so in one byte.
    for (const Card& card : state.cards) {
        // The unreadable case is tested first, so such a card is never written as "=" even if a
        // record has its href. Each form fills up to five fields with empty ones, as fewer would
        // make it a record or a rename.
        const auto record = recorded.find(card.href);
        if (!card.unreadable.empty())
            appendLine(out, {card.href, card.etag, kUnreadable, card.unreadable, {}});
        else if (record != recorded.end() && record->second->name == card.name
                 && record->second->address == card.address)
            appendLine(out, {card.href, card.etag, kAsRecorded, {}, {}});
        else
            appendLine(out, {card.href, card.etag, kPerson, card.name, card.address});
    }
    return out;
}

// Reads the header, then each line by its shape: one with a tab is a rename, a record or a card,
// any other a "key value" line. Keys that are absent keep the defaults of State, while unknown or
// repeated ones are refused.
State parse(std::string_view text)
{
    State state;
    byte_text::LineReader lines(text);
    byte_text::Line line;
    const std::string first = std::string(kMagic) + " " + std::to_string(kVersion);
    const std::string withoutRenames = std::string(kMagic) + " " + std::to_string(kVersionWithoutRenames);
    const std::string oldest = std::string(kMagic) + " " + std::to_string(kOldestVersion);
    const bool readable = lines.next(line);
    // A text without any line gives an empty version here and is refused below.
    const std::string_view version = readable ? text.substr(line.start, line.end - line.start) : std::string_view();
    if (version != first && version != withoutRenames && version != oldest) {
        const std::string_view start = text.substr(0, text.find_first_of("\r\n"));
        // Tells a state with another version number from a file of another kind: "penwick-sync 4"
        // is reported as version 4, with the range 1 to 3 that can be read.
        if (start.substr(0, kMagic.size() + 1) == std::string(kMagic) + " ")
            throw Malformed(1, "a state of another version (" + std::string(start.substr(kMagic.size() + 1))
                                   + "); this program reads versions " + std::to_string(kOldestVersion) + " to "
                                   + std::to_string(kVersion));
        throw Malformed(1, "not a state of penwick-book sync (it does not begin with \"" + first + "\")");
    }
    size_t number = 1;
    std::string value;
    std::string fields[5];
    std::unordered_map<std::string_view, const Record*> recorded;
    bool seen[std::size(kTextKeys) + 1] = {};
    while (lines.next(line)) {
        ++number;
        const std::string_view content = text.substr(line.start, line.end - line.start);
        // Values are escaped, so a setting that holds a tab shows none here and is not taken for a
        // record.
        if (content.find('\t') != std::string_view::npos) {
            const size_t count = fieldsOf(content, number, fields);
            if (count == 5 && version == oldest)
                throw Malformed(number, "a record has more than 4 fields");
            if (count == 3 && version != first)
                throw Malformed(number, "a record has 3 fields instead of 4");
            if (count == 3) {
                state.renames.push_back({std::move(fields[0]), std::move(fields[1]), std::move(fields[2])});
                continue;
            }
            if (count == 4) {
                // Once the first card is read, `recorded` points into state.records, and another
                // record could move them in memory.
                if (!state.cards.empty())
                    throw Malformed(number, "a record after the cards");
                state.records.push_back({std::move(fields[0]), std::move(fields[1]), std::move(fields[2]),
                                         std::move(fields[3])});
                continue;
            }
            // Built once, at the first card, when the records are complete. Without records it
            // stays empty, and a card marked "=" is refused.
            if (recorded.empty() && !state.records.empty()) {
                recorded.reserve(state.records.size());
                for (const Record& record : state.records)
                    recorded.emplace(record.href, &record);
            }
            state.cards.push_back(cardOf(fields, recorded, number));
            continue;
        }
        // A key without a space has an empty value, which suits the texts but not "synced".
        const size_t space = content.find(' ');
        const std::string_view key = content.substr(0, space);
        const std::string_view raw = space == std::string_view::npos ? std::string_view() : content.substr(space + 1);
        // Ends as the key's index, or as 7, one past the table, for "synced"; that is why `seen`
        // has one element more than kTextKeys.
        size_t which = 0;
        while (which < std::size(kTextKeys) && key != kTextKeys[which])
            ++which;
        if (which == std::size(kTextKeys) && key != "synced")
            throw Malformed(number, "unknown line \"" + std::string(content.substr(0, 40)) + "\"");
        if (seen[which])
            throw Malformed(number, "\"" + std::string(key) + "\" is given twice");
        seen[which] = true;
        if (key == "synced") {
            if (raw != "0" && raw != "1")
                throw Malformed(number, "\"synced\" must be 0 or 1");
            state.synced = raw == "1";
            continue;
        }
        if (!unescape(raw, value))
            throw Malformed(number, "a backslash is not followed by \\, t, n, r or 0");
        *textOf(state, key) = value;
    }
    // The first version kept no cards: its records were all it knew of the server.
    if (version == oldest) {
        // Without these cards the state would seem to know of no card on the server.
        state.cards.reserve(state.records.size());
        for (const Record& record : state.records)
            state.cards.push_back(cardOf(record));
    }
    return state;
}

std::string whyUntrusted(const std::string& path, const struct stat& status, const std::string& because)
{
    const std::string quoted = shellQuoted(path);
    // The owner is tested first, for chmod would not help with another user's file. A file of
    // root's is refused too when the user is not root.
    if (status.st_uid != ::geteuid())
        return path + " belongs to " + userName(status.st_uid) + ", not to you: it is not read, as " + because
               + ". If you trust it, make it yours: sudo chown " + userName(::geteuid()) + " " + quoted
               + "; if not, remove it";
    // Only write permission counts: mode 0664 has the group bit 0020 and is refused, while 0644
    // has neither bit and passes, though others may read it.
    if (status.st_mode & (S_IWGRP | S_IWOTH)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        return path + " may be changed by others (mode " + mode + "): it is not read, as " + because
               + ". If you trust it, make it yours alone: chmod go-w " + quoted + "; if not, remove it";
    }
    return {};
}

State load(const std::string& path)
{
    QByteArray content;
    struct stat status {};
    switch (ReadRegularFile(path, content, &status)) {
    case FileRead::Missing:
        // No file yet is no error: the empty State has `synced` false, which makes the next sync a
        // first one.
        return State();
    case FileRead::Unreadable: {
        const std::string why = book_file::whyUnreadable(path);
        throw Exception(path + ": " + (why.empty() ? std::string("cannot be read") : why));
    }
    case FileRead::Read:
        break;
    }
    // The password command it names runs as the user: the file must be the user's own and
    // written by no one else, as ssh takes its configuration.
    const std::string untrusted = whyUntrusted(path, status, "a command it names would run as you");
    if (!untrusted.empty())
        throw Exception(untrusted);
    try {
        return parse(std::string_view(content.constData(), static_cast<size_t>(content.size())));
    } catch (const Exception& e) {
        // parse knows only line numbers, so the path is added here.
        throw Exception(path + ": " + e.Message());
    }
}

// The result ends with a line end, which must be taken off before fieldsOfLine: that one treats it
// as part of the last field.
std::string escapedLine(std::initializer_list<std::string_view> fields)
{
    std::string line;
    appendLine(line, fields);
    return line;
}

// Unlike fieldsOf it sets no limit on the number of fields, so callers check fields.size()
// themselves. An empty line gives one empty field. On false, `fields` holds a partial result.
bool fieldsOfLine(std::string_view line, std::vector<std::string>& fields)
{
    fields.clear();
    for (size_t start = 0;;) {
        const size_t tab = line.find('\t', start);
        fields.emplace_back();
        if (!unescape(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start),
                      fields.back()))
            return false;
        if (tab == std::string_view::npos)
            return true;
        start = tab + 1;
    }
}

void save(const std::string& path, const State& state)
{
    // The whole text is formatted before the file is touched, and a failed replacement is raised,
    // so that no caller takes the state for saved.
    if (!book_file::replacePrivate(path, format(state)))
        throw Exception("Unable to write to " + path + ".");
}

} // namespace booksync
