// mutt alias files: "alias [-group NAME]... KEY ADDRESS" a line, a line that ends in a
// backslash continuing on the next, "#" comments; "source" lines and mutt's other
// commands are passed over. The address is one mailbox of RFC 5322: "Name <addr>",
// "\"Name\" <addr>", "addr (Name)", or the address alone, whose person is then named by
// the key. An alias of several addresses, or of other aliases (a word without "@"), is
// left out as "a list". The line is read as mutt reads it: a backslash takes the next
// character as it is (mutt writes its aliases with \" and the like), and '...' quotes
// text. UTF-8, else read as the book reads a name.
//
// Written as mutt writes an alias: "alias KEY Name <addr>", the key made from the name
// (letters and digits in lower case, the words joined by "-"; "-2", "-3"... after a key
// met before), the name quoted where RFC 5322 wants it, and each character that mutt's
// command line takes for its own (\ ` ' " $ #) behind a backslash.
#include "formats/format.h"

#include "platform/byte_text.h"
#include "platform/text.h"

#include <QList>
#include <QString>
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace formats {
namespace {

// Where the first of the bytes `any` stands in the text, or npos: a search (memchr) for
// each, each one only up to where the one before was found. Most lines hold none of
// them, and a byte-by-byte look at each of several bytes took most of a file's reading.
size_t findAny(std::string_view text, std::string_view any)
{
    size_t first = text.size();
    for (const char c : any) {
        if (const void* at = std::memchr(text.data(), c, first))
            first = size_t(static_cast<const char*>(at) - text.data());
    }
    return first == text.size() ? std::string_view::npos : first;
}

std::string_view firstWordOf(std::string_view line)
{
    line = byte_text::trimmed(line, " \t");
    return line.substr(0, findAny(line, " \t"));
}

bool recognises(std::string_view opening)
{
    const std::string_view word = firstWordOf(firstLineOf(opening));
    return word == "alias" || word == "source" || word == "unalias";
}

// The line as mutt's command line reads it: comments cut, backslash escapes undone,
// single quotes taken away around what they hold. Double quotes stay, for the address's
// own reading. Answers false for a quote left open. An apostrophe left open (abook writes
// "O'Brien" as it stands) is read as itself when `apostrophes` is set.
bool commandText(std::string_view line, std::string& out, bool apostrophes = false)
{
    out.clear();
    char quote = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\' && quote != '\'' && i + 1 < line.size()) {
            out += line[++i];
        } else if (quote == 0 && c == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
            break;
        } else if (c == '\'' && quote != '"' && !apostrophes) {
            quote = quote == '\'' ? 0 : '\'';
        } else {
            if (c == '"' && quote != '\'')
                quote = quote == '"' ? 0 : '"';
            out += c;
        }
    }
    if (quote == '\'' && !apostrophes)
        return commandText(line, out, true);
    return quote == 0;
}

// Takes the next word of `rest` (parted by blanks).
std::string_view takeWord(std::string_view& rest)
{
    rest = byte_text::trimmed(rest, " \t");
    const size_t end = std::min(findAny(rest, " \t"), rest.size());
    const std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    return word;
}

// The display name of a mailbox: its quoted strings unquoted, its words as they stand,
// blanks run together.
std::string phraseOf(std::string_view phrase)
{
    phrase = byte_text::trimmed(phrase, " \t");
    // Most names hold no quotes, tabs nor runs of blanks: they are taken as they stand.
    if (findAny(phrase, "\"\t") == std::string_view::npos && phrase.find("  ") == std::string_view::npos)
        return std::string(phrase);
    std::string name;
    bool quoted = false;
    bool blank = false;
    for (size_t i = 0; i < phrase.size(); ++i) {
        const char c = phrase[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (c == '\\' && quoted && i + 1 < phrase.size()) {
            name += phrase[++i];
        } else if (!quoted && (c == ' ' || c == '\t')) {
            blank = !name.empty();
        } else {
            if (blank)
                name += ' ';
            blank = false;
            name += c;
        }
    }
    return name;
}

// Whether the address text holds a comma outside quotes, angle brackets and comments:
// several addresses.
bool holdsSeveral(std::string_view text)
{
    if (text.find(',') == std::string_view::npos)
        return false;
    bool quoted = false;
    int angle = 0;
    int comment = 0;
    for (const char c : text) {
        if (c == '"' && comment == 0)
            quoted = !quoted;
        else if (quoted)
            continue;
        else if (c == '(')
            ++comment;
        else if (c == ')' && comment > 0)
            --comment;
        else if (c == '<')
            ++angle;
        else if (c == '>' && angle > 0)
            --angle;
        else if (c == ',' && angle == 0 && comment == 0)
            return true;
    }
    return false;
}

// Where the address in angle brackets that ends at `close` begins: the first "<" outside
// the name's quotes from which no blank comes before `close`, so that an address holding
// "<" or ">" itself ("<ang@example.org>", "x>y@example.org") is taken whole; else the last
// "<" (a name written by hand with a "<" in it, unquoted). npos when there is none.
size_t angleOpening(std::string_view text, size_t close)
{
    const size_t blank = close == std::string_view::npos ? std::string_view::npos : text.find_last_of(" \t", close);
    bool quoted = false;
    for (size_t i = 0; i < text.size() && i < close; ++i) {
        if (text[i] == '"')
            quoted = !quoted;
        else if (text[i] == '<' && !quoted && (blank == std::string_view::npos || i > blank))
            return i;
    }
    return text.rfind('<');
}

// One alias line's person, or the reason it gives none.
struct Alias {
    std::string name;
    std::string address;
    std::string why;
};

Alias aliasOf(std::string_view rest)
{
    while (firstWordOf(rest) == "-group") {
        takeWord(rest);
        takeWord(rest);
    }
    const std::string_view key = takeWord(rest);
    const std::string_view text = byte_text::trimmed(rest, " \t");
    if (key.empty() || text.empty())
        return {{}, {}, "an alias without a key and an address"};
    if (holdsSeveral(text))
        return {{}, {}, "a list"};
    Alias alias;
    const size_t close = text.rfind('>');
    const size_t open = angleOpening(text, close);
    if (open != std::string_view::npos) {
        if (close == std::string_view::npos || close < open)
            return {{}, {}, "an address without its closing \">\""};
        alias.address = byte_text::trimmed(text.substr(open + 1, close - open - 1), " \t");
        alias.name = phraseOf(text.substr(0, open));
    } else {
        const size_t comment = text.find('(');
        alias.address = byte_text::trimmed(text.substr(0, comment), " \t");
        if (comment != std::string_view::npos) {
            const size_t close = text.rfind(')');
            alias.name = byte_text::trimmed(text.substr(comment + 1, close == std::string_view::npos || close < comment
                                                                          ? std::string_view::npos
                                                                          : close - comment - 1),
                                            " \t");
        }
    }
    if (alias.address.find('@') == std::string::npos)
        return {{}, {}, alias.address.empty() ? "no e-mail address" : "a list"};
    alias.name = std::string(byte_text::trimmed(alias.name, " \t"));
    if (alias.name.empty())
        alias.name = key;
    for (std::string* text : {&alias.name, &alias.address}) {
        if (!text::isValidUtf8(*text))
            *text = text::fromWindows1252(*text);
    }
    return alias;
}

Reading readUtf8(std::string_view text, const Passed& passed, const Take& take)
{
    Reading reading;
    byte_text::LineReader reader(text);
    byte_text::Line physical;
    size_t number = 0;
    std::string joined;
    std::string command;
    size_t passedAt = 0;
    while (reader.next(physical)) {
        ++number;
        const size_t start = number;
        std::string_view line = text.substr(physical.start, physical.end - physical.start);
        // A backslash at the end continues the line on the next.
        if (!line.empty() && line.back() == '\\') {
            joined.assign(line);
            while (!joined.empty() && joined.back() == '\\' && reader.next(physical)) {
                ++number;
                joined.pop_back();
                joined.append(text.substr(physical.start, physical.end - physical.start));
            }
            line = joined;
        }
        // Most lines hold nothing that mutt's command line reads otherwise: they are
        // taken as they stand.
        std::string_view rest = line;
        if (findAny(line, "\\'\"#") != std::string_view::npos) {
            if (!commandText(line, command)) {
                reading.skipped.push_back({start, "a quote is not closed"});
                continue;
            }
            rest = command;
        }
        const std::string_view word = takeWord(rest);
        if (word.empty() || word != "alias") {
            // Comments, source lines and mutt's other commands hold no person; a line
            // that is no command at all is no mutt file.
            const bool commandWord = word.empty() || (word.find_first_not_of("abcdefghijklmnopqrstuvwxyz_-") == std::string_view::npos);
            if (!commandWord) {
                reading.error = Problem{start, "not a mutt alias file: a line that is no command"};
                return reading;
            }
            continue;
        }
        Alias alias = aliasOf(rest);
        if (!alias.why.empty()) {
            reading.skipped.push_back({start, std::move(alias.why)});
        } else {
            Person person{std::move(alias.name), std::move(alias.address), start};
            take(person);
        }
        if (passed && physical.next - passedAt >= (size_t(1) << 16))
            passed(passedAt = physical.next);
    }
    return reading;
}

Reading read(std::string_view bytes, const Passed& passed, const Take& take)
{
    return readAsUtf8(bytes, passed, take, readUtf8);
}

// Whether the name can stand as a phrase of RFC 5322 unquoted: words of letters, digits
// and the few marks an atom may hold, parted by single blanks.
bool isPlainPhrase(std::string_view name)
{
    if (name.empty() || name.front() == ' ' || name.back() == ' ' || name.find("  ") != std::string_view::npos)
        return false;
    for (const char c : name) {
        const bool special = std::string_view("()<>[]:;@\\,.\"\t").find(c) != std::string_view::npos;
        if (special)
            return false;
    }
    return true;
}

// Puts a backslash before each character that mutt's command line takes for its own.
void appendForCommandLine(std::string& out, std::string_view text)
{
    for (const char c : text) {
        if (c == '\\' || c == '`' || c == '\'' || c == '"' || c == '$' || c == '#')
            out += '\\';
        out += c;
    }
}

class AliasWriter : public Writer {
public:
    // The mailbox, "Name <addr>" with the name quoted where RFC 5322 wants it, is written
    // for mutt's command line a slice of the name at a time: a name of megabytes is not
    // held again whole.
    void append(std::string& out, std::string_view name, std::string_view address) override
    {
        constexpr size_t kSlice = size_t(64) << 10;
        out += "alias ";
        const std::string& key = keyFor(name);
        for (size_t at = 0; at < key.size(); at += kSlice) {
            out.append(key, at, kSlice);
            spilled(out);
        }
        out += ' ';
        const bool quoted = !isPlainPhrase(name);
        if (quoted)
            appendForCommandLine(out, "\"");
        for (size_t at = 0; at < name.size(); at += kSlice) {
            const std::string_view slice = name.substr(at, kSlice);
            if (quoted) {
                for (const char c : slice) {
                    if (c == '"' || c == '\\')
                        appendForCommandLine(out, "\\");
                    appendForCommandLine(out, std::string_view(&c, 1));
                }
            } else {
                appendForCommandLine(out, slice);
            }
            spilled(out);
        }
        if (quoted)
            appendForCommandLine(out, "\"");
        appendForCommandLine(out, " <");
        appendForCommandLine(out, address);
        appendForCommandLine(out, ">");
        out += '\n';
    }

private:
    void spilled(std::string& out)
    {
        if (spill)
            spill(out);
    }

    // Lower-case letters and digits of the name, words joined by "-"; unique in the file.
    // The characters are taken whole, those beyond the Basic Multilingual Plane among
    // them (mathematical letters, say), not as the halves UTF-16 holds them in. The name
    // is lowered a piece of about 64 KiB at a time, each piece ending before an ASCII
    // character, as a long name's UTF-32 copies took sixteen times its size.
    const std::string& keyFor(std::string_view name)
    {
        constexpr size_t kPiece = size_t(64) << 10;
        std::string key;
        key.reserve(name.size());  // room that stays unused is never touched
        std::u32string part;
        bool dash = false;  // a "-" goes before the next letter or digit
        for (size_t start = 0; start < name.size();) {
            size_t end = std::min(start + kPiece, name.size());
            while (end < name.size() && static_cast<unsigned char>(name[end]) >= 0x80)
                ++end;
            const std::string_view piece = name.substr(start, end - start);
            const QList<uint> lower = QString::fromUtf8(piece.data(), qsizetype(piece.size())).toLower().toUcs4();
            part.clear();
            for (const uint c : lower) {
                if (QChar::isLetterOrNumber(char32_t(c))) {
                    if (dash)
                        part += U'-';
                    dash = false;
                    part += char32_t(c);
                } else {
                    dash = dash || !key.empty() || !part.empty();
                }
            }
            key += QString::fromUcs4(part.data(), qsizetype(part.size())).toStdString();
            start = end;
        }
        return uniqueKey(key.empty() ? std::string("person") : std::move(key));
    }

    // The key, or the first "KEY-N" no person has yet. Each key remembers the number its
    // next namesake starts from, so that a thousand namesakes do not each try all the
    // numbers before theirs; a number is passed over only for a key that some name gave
    // as it stands ("person 2"), once.
    const std::string& uniqueKey(std::string base)
    {
        if (used_.find(base) == used_.end())
            return *used_.insert(std::move(base)).first;
        int& next = next_.try_emplace(base, 2).first->second;
        std::string unique;
        do
            unique = base + "-" + std::to_string(next++);
        while (used_.count(unique) != 0);
        return *used_.insert(std::move(unique)).first;
    }

    std::unordered_set<std::string> used_;
    std::unordered_map<std::string, int> next_;
};

std::unique_ptr<Writer> writer()
{
    return std::make_unique<AliasWriter>();
}

} // namespace

extern const Format muttFormat{"mutt", recognises, read, writer};

} // namespace formats
