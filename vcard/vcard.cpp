#include "vcard/vcard.h"

#include "platform/text.h"

#include <algorithm>
#include <cctype>

namespace vcard {
namespace {

// Property and parameter names are ASCII, matched without regard to letter case.
bool sameLetter(char x, char y)
{
    return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameLetter);
}

bool containsNoCase(std::string_view haystack, std::string_view needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(), sameLetter) != haystack.end();
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Splits at each `separator` that is not inside double quotes (parameter values may
// quote ";", ":" and ",").
std::vector<std::string_view> splitOutsideQuotes(std::string_view s, char separator)
{
    std::vector<std::string_view> parts;
    bool quoted = false;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '"')
            quoted = !quoted;
        else if (s[i] == separator && !quoted) {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(s.substr(start));
    return parts;
}

size_t colonOutsideQuotes(std::string_view s)
{
    bool quoted = false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '"')
            quoted = !quoted;
        else if (s[i] == ':' && !quoted)
            return i;
    }
    return std::string_view::npos;
}

// One content line, unfolded: "[group.]NAME[;PARAM...]:VALUE".
struct Property {
    std::string_view name;           // without its group
    std::vector<std::string> types;  // TYPE values and bare parameters, upper case
    std::string encoding;            // upper case
    std::string charset;             // upper case
    int pref = 0;                    // PREF=n, or 0
    std::string_view value;
};

std::string upper(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string_view unquoted(std::string_view s)
{
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        return s.substr(1, s.size() - 2);
    return s;
}

std::optional<Property> parseProperty(std::string_view text)
{
    const size_t colon = colonOutsideQuotes(text);
    if (colon == std::string_view::npos)
        return std::nullopt;
    Property property;
    property.value = text.substr(colon + 1);
    const auto parts = splitOutsideQuotes(text.substr(0, colon), ';');
    std::string_view name = trimmed(parts[0]);
    if (const size_t dot = name.rfind('.'); dot != std::string_view::npos)
        name.remove_prefix(dot + 1);
    property.name = name;
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string_view parameter = trimmed(parts[i]);
        const size_t eq = parameter.find('=');
        if (eq == std::string_view::npos) {
            // vCard 2.1 names a parameter's value alone: "QUOTED-PRINTABLE", "PREF", "INTERNET".
            const std::string bare = upper(parameter);
            if (bare == "QUOTED-PRINTABLE" || bare == "BASE64" || bare == "8BIT")
                property.encoding = bare;
            else
                property.types.push_back(bare);
            continue;
        }
        const std::string key = upper(trimmed(parameter.substr(0, eq)));
        const std::string_view value = trimmed(parameter.substr(eq + 1));
        if (key == "ENCODING") {
            property.encoding = upper(unquoted(value));
        } else if (key == "CHARSET") {
            property.charset = upper(unquoted(value));
        } else if (key == "PREF") {
            property.pref = std::max(1, std::atoi(std::string(unquoted(value)).c_str()));
        } else if (key == "TYPE") {
            for (const std::string_view type : splitOutsideQuotes(unquoted(value), ','))
                property.types.push_back(upper(trimmed(unquoted(type))));
        }
    }
    return property;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::optional<std::string> decodeQuotedPrintable(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '=') {
            out += value[i];
            continue;
        }
        const int high = i + 1 < value.size() ? hexDigit(value[i + 1]) : -1;
        const int low = i + 2 < value.size() ? hexDigit(value[i + 2]) : -1;
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// Undoes the backslash escapes of a text value: \\ \, \; and \n (or \N) for a line break.
std::string unescaped(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            if (next == 'n' || next == 'N')
                out += '\n';
            else if (next == '\\' || next == ',' || next == ';' || next == ':')
                out += next;
            else {
                out += '\\';
                out += next;
            }
        } else {
            out += value[i];
        }
    }
    return out;
}

// The parts of a structured value, split at each ";" that no backslash escapes.
std::vector<std::string_view> structuredParts(std::string_view value)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\')
            ++i;
        else if (value[i] == ';') {
            parts.push_back(value.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(value.substr(start));
    return parts;
}

// A name from N: prefix, given, additional names, family name, suffix, as one reads it.
std::string nameFromN(const std::string& value)
{
    const auto parts = structuredParts(value);
    std::string name;
    for (const size_t index : {3, 1, 2, 0, 4}) {
        if (index >= parts.size())
            continue;
        std::string part = unescaped(parts[index]);
        std::replace(part.begin(), part.end(), ',', ' ');  // lists of names (after unescaping, a real comma is rare)
        const std::string_view piece = trimmed(part);
        if (piece.empty())
            continue;
        if (!name.empty())
            name += ' ';
        name.append(piece);
    }
    return name;
}

enum class Decoded { Ok, BadQuotedPrintable, BadUtf8, UnknownCharset };

// The value as UTF-8 text, its transfer encoding and character set undone.
Decoded decodeValue(const Property& property, std::string& out)
{
    if (property.encoding == "QUOTED-PRINTABLE") {
        auto decoded = decodeQuotedPrintable(property.value);
        if (!decoded)
            return Decoded::BadQuotedPrintable;
        out = std::move(*decoded);
    } else {
        out = std::string(property.value);
    }
    const std::string& charset = property.charset;
    if (charset.empty() || charset == "UTF-8" || charset == "UTF8" || charset == "US-ASCII") {
        return text::isValidUtf8(out) ? Decoded::Ok : Decoded::BadUtf8;
    }
    if (charset == "ISO-8859-1" || charset == "LATIN1" || charset == "WINDOWS-1252"
        || charset == "CP1252") {
        out = text::fromWindows1252(out);
        return Decoded::Ok;
    }
    return Decoded::UnknownCharset;
}

bool isQuotedPrintable(std::string_view line)
{
    const size_t colon = colonOutsideQuotes(line);
    return colon != std::string_view::npos && containsNoCase(line.substr(0, colon), "QUOTED-PRINTABLE");
}

// Joins physical lines into content lines, one at a time: a line that a blank or a tab
// begins continues the one before, and so does any line after a quoted-printable line
// that ends in "=" (a soft break). A content line on one physical line is not copied.
class ContentLines {
public:
    explicit ContentLines(std::string_view bytes) : bytes_(bytes) {}

    // The next content line and the number of the line it begins at; false at the end.
    bool next(std::string_view& text, size_t& line)
    {
        std::string_view physical;
        do {
            if (!nextPhysical(physical))
                return false;
        } while (physical.empty());
        line = number_;
        text = physical;
        joined_.clear();
        for (;;) {
            const bool softBreak = !text.empty() && text.back() == '=' && isQuotedPrintable(text);
            std::string_view following;
            const size_t mark = pos_;
            const size_t markNumber = number_;
            if (!nextPhysical(following))
                break;
            if (softBreak) {
                if (joined_.empty())
                    joined_.assign(text);
                joined_.pop_back();  // the "=" of a soft break is no character
                joined_.append(following);
            } else if (!following.empty() && (following[0] == ' ' || following[0] == '\t')) {
                if (joined_.empty())
                    joined_.assign(text);
                joined_.append(following.substr(1));
            } else {
                pos_ = mark;
                number_ = markNumber;
                break;
            }
            text = joined_;
        }
        return true;
    }

private:
    bool nextPhysical(std::string_view& physical)
    {
        if (pos_ >= bytes_.size())
            return false;
        const size_t end = std::min(bytes_.find('\n', pos_), bytes_.size());
        physical = bytes_.substr(pos_, end - pos_);
        if (!physical.empty() && physical.back() == '\r')
            physical.remove_suffix(1);
        pos_ = end + 1;
        ++number_;
        return true;
    }

    std::string_view bytes_;
    size_t pos_ = 0;
    size_t number_ = 0;
    std::string joined_;
};

// What one card gives, as it is read.
struct CardReader {
    size_t begin = 0;
    std::optional<std::string> fn;
    std::optional<std::string> n;
    std::optional<std::string> email;
    int emailRank = 0;  // lower is preferred; 0: none yet
    std::optional<std::string> skipReason;

    static int rank(const Property& property)
    {
        if (property.pref > 0)
            return property.pref;
        if (std::find(property.types.begin(), property.types.end(), "PREF") != property.types.end())
            return 1;
        return 1000;  // not marked: the first of these counts when none is marked
    }
};

std::string problemText(Decoded decoded, const Property& property)
{
    const std::string name = upper(property.name);
    switch (decoded) {
    case Decoded::BadQuotedPrintable:
        return "invalid quoted-printable sequence in " + name;
    case Decoded::BadUtf8:
        return "invalid UTF-8 sequence in " + name;
    case Decoded::UnknownCharset:
        return "character set " + property.charset + " is not supported";
    case Decoded::Ok:
        break;
    }
    return {};
}

} // namespace

Cards read(std::string_view bytes)
{
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    Cards cards;
    std::optional<CardReader> card;
    ContentLines lines(bytes);
    std::string_view text;
    size_t number = 0;
    while (lines.next(text, number)) {
        const auto property = parseProperty(text);
        if (!property) {
            cards.error = Problem{number, card ? "a line without \":\" in a card" : "not a vCard: no BEGIN:VCARD"};
            return cards;
        }
        const std::string_view value = trimmed(property->value);
        if (equalsNoCase(property->name, "BEGIN") && equalsNoCase(value, "VCARD")) {
            if (card) {
                cards.error = Problem{card->begin, "the card has no END:VCARD"};
                return cards;
            }
            card = CardReader{number, {}, {}, {}, 0, {}};
            continue;
        }
        if (!card) {
            cards.error = Problem{number, "not a vCard: no BEGIN:VCARD"};
            return cards;
        }
        if (equalsNoCase(property->name, "END") && equalsNoCase(value, "VCARD")) {
            std::string name = card->fn ? std::string(trimmed(*card->fn)) : std::string();
            if (name.empty() && card->n)
                name = nameFromN(*card->n);
            if (card->skipReason)
                cards.skipped.push_back({card->begin, *card->skipReason});
            else if (name.empty())
                cards.skipped.push_back({card->begin, "the card has no name (FN or N)"});
            else
                cards.persons.push_back({name, card->email.value_or(std::string()), card->begin});
            card.reset();
            continue;
        }
        const bool isFn = equalsNoCase(property->name, "FN");
        const bool isN = equalsNoCase(property->name, "N");
        const bool isEmail = equalsNoCase(property->name, "EMAIL");
        if (!isFn && !isN && !isEmail)
            continue;
        std::string decoded;
        const Decoded result = decodeValue(*property, decoded);
        if (result == Decoded::UnknownCharset) {
            card->skipReason = problemText(result, *property);
            continue;
        }
        if (result != Decoded::Ok) {
            cards.error = Problem{number, problemText(result, *property)};
            return cards;
        }
        if (isFn && !card->fn) {
            card->fn = unescaped(decoded);
        } else if (isN && !card->n) {
            card->n = decoded;
        } else if (isEmail) {
            const int rank = CardReader::rank(*property);
            if (card->emailRank == 0 || rank < card->emailRank) {
                card->email = std::string(trimmed(unescaped(decoded)));
                card->emailRank = rank;
            }
        }
    }
    if (card)
        cards.error = Problem{card->begin, "the card has no END:VCARD"};
    return cards;
}

namespace {

std::string escaped(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        if (c == '\\' || c == ',' || c == ';') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c != '\r') {
            out += c;
        }
    }
    return out;
}

// The family-name part and the given-name part, when the name is two words; otherwise
// the whole name is the family name, since no rule splits every name right.
std::string structuredName(std::string_view name)
{
    const size_t space = name.find(' ');
    if (space != std::string_view::npos && space > 0 && space + 1 < name.size()
        && name.find(' ', space + 1) == std::string_view::npos)
        return escaped(name.substr(space + 1)) + ";" + escaped(name.substr(0, space)) + ";;;";
    return escaped(name) + ";;;;";
}

// A content line, folded so that no line holds more than 75 octets, a continuation's
// leading blank included, and no UTF-8 character is cut.
void appendFolded(std::string& out, std::string_view line)
{
    size_t room = 75;
    while (line.size() > room) {
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;
        out.append(line.substr(0, cut));
        out += "\r\n ";
        line.remove_prefix(cut);
        room = 74;
    }
    out.append(line);
    out += "\r\n";
}

} // namespace

std::string write(const std::vector<Person>& persons)
{
    std::string out;
    out.reserve(persons.size() * 120);
    for (const Person& person : persons) {
        out += "BEGIN:VCARD\r\nVERSION:3.0\r\n";
        appendFolded(out, "FN:" + escaped(person.name));
        appendFolded(out, "N:" + structuredName(person.name));
        if (!person.address.empty())
            appendFolded(out, "EMAIL;TYPE=INTERNET:" + escaped(person.address));
        out += "END:VCARD\r\n";
    }
    return out;
}

} // namespace vcard
