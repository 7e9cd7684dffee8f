#include "vcard/vcard.h"

#include "platform/byte_text.h"
#include "vcard/content_line.h"

#include <algorithm>
#include <cstdlib>

namespace vcard {
namespace {

std::string_view trimmed(std::string_view s)
{
    return byte_text::trimmed(s, " \t");
}

// Property names are ASCII, matched without regard to letter case.
bool isNamed(const ContentLine& line, std::string_view name)
{
    return byte_text::equalsAsciiNoCase(line.name, name);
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

// How much an EMAIL is preferred; lower is preferred: PREF=n (4.0), else 1 for "pref" as
// a value alone (2.1) or among the TYPE values (3.0), else 1000, so that the first of
// the unmarked ones counts when none is marked.
int preference(const ContentLine& line)
{
    int pref = 0;
    bool marked = false;
    for (const Parameter& parameter : line.parameters) {
        if (parameter.name.empty()) {
            marked = marked || byte_text::equalsAsciiNoCase(parameter.value, "PREF");
        } else if (byte_text::equalsAsciiNoCase(parameter.name, "PREF")) {
            pref = std::max(1, std::atoi(std::string(parameter.value).c_str()));
        } else if (byte_text::equalsAsciiNoCase(parameter.name, "TYPE")) {
            for (const std::string_view type : listedValues(parameter.value))
                marked = marked || byte_text::equalsAsciiNoCase(type, "PREF");
        }
    }
    if (pref > 0)
        return pref;
    return marked ? 1 : 1000;
}

std::string problemText(Decoded decoded, const ContentLine& line)
{
    const std::string name = byte_text::asciiUpper(line.name);
    switch (decoded) {
    case Decoded::BadQuotedPrintable:
        return "invalid quoted-printable sequence in " + name;
    case Decoded::BadUtf8:
        return "invalid UTF-8 sequence in " + name;
    case Decoded::UnknownCharset:
        return "character set " + byte_text::asciiUpper(charsetOf(line)) + " is not supported";
    case Decoded::Ok:
        break;
    }
    return {};
}

// One card as it is read: what it gives so far.
class CardBuilder {
public:
    explicit CardBuilder(size_t begin) : begin_(begin) {}

    size_t begin() const { return begin_; }

    // Takes what the line gives to the card; a problem that refuses the whole input.
    std::optional<Problem> take(const ContentLine& line)
    {
        const bool isFn = isNamed(line, "FN");
        const bool isN = isNamed(line, "N");
        const bool isEmail = isNamed(line, "EMAIL");
        if (!isFn && !isN && !isEmail)
            return std::nullopt;
        std::string decoded;
        const Decoded result = decodeValue(line, decoded);
        if (result == Decoded::UnknownCharset) {
            skipReason_ = problemText(result, line);
            return std::nullopt;
        }
        if (result != Decoded::Ok)
            return Problem{line.line, problemText(result, line)};
        if (isFn && !fn_) {
            fn_ = unescaped(decoded);
        } else if (isN && !n_) {
            n_ = std::move(decoded);
        } else if (isEmail) {
            const int rank = preference(line);
            if (emailRank_ == 0 || rank < emailRank_) {
                email_ = std::string(trimmed(unescaped(decoded)));
                emailRank_ = rank;
            }
        }
        return std::nullopt;
    }

    // The card, ended: a person, or the reason it is left out. Its texts move to the person.
    void finish(Cards& cards)
    {
        std::string name = fn_ ? std::string(trimmed(*fn_)) : std::string();
        if (name.empty() && n_)
            name = nameFromN(*n_);
        if (skipReason_)
            cards.skipped.push_back({begin_, *skipReason_});
        else if (name.empty())
            cards.skipped.push_back({begin_, "the card has no name (FN or N)"});
        else
            cards.persons.push_back({std::move(name), email_ ? std::move(*email_) : std::string(), begin_});
    }

private:
    size_t begin_;
    std::optional<std::string> fn_;
    std::optional<std::string> n_;
    std::optional<std::string> email_;
    int emailRank_ = 0;  // 0: no EMAIL yet
    std::optional<std::string> skipReason_;
};

bool isCardBoundary(const ContentLine& line, std::string_view name)
{
    return isNamed(line, name) && byte_text::equalsAsciiNoCase(trimmed(line.value), "VCARD");
}

} // namespace

Cards read(std::string_view bytes)
{
    Cards cards;
    // Room for a card in every 100 bytes, about what phones and mail programs write: the
    // persons of a large file are then not copied to a larger place as they come, and
    // room left unused is never touched, which costs no memory.
    cards.persons.reserve(bytes.size() / 100);
    std::optional<CardBuilder> card;
    ContentLineReader reader(bytes);
    ContentLine line;
    for (;;) {
        const ContentLineReader::Result result = reader.next(line);
        if (result == ContentLineReader::Result::End)
            break;
        if (result == ContentLineReader::Result::NoColon) {
            cards.error = Problem{line.line, card ? "a line without \":\" in a card" : "not a vCard: no BEGIN:VCARD"};
            return cards;
        }
        if (isCardBoundary(line, "BEGIN")) {
            if (card) {
                cards.error = Problem{card->begin(), "the card has no END:VCARD"};
                return cards;
            }
            card.emplace(line.line);
        } else if (!card) {
            cards.error = Problem{line.line, "not a vCard: no BEGIN:VCARD"};
            return cards;
        } else if (isCardBoundary(line, "END")) {
            card->finish(cards);
            card.reset();
        } else if (auto problem = card->take(line)) {
            cards.error = std::move(problem);
            return cards;
        }
    }
    if (card)
        cards.error = Problem{card->begin(), "the card has no END:VCARD"};
    return cards;
}

namespace {

std::string escaped(std::string_view value)
{
    // The text between the characters that need escaping is copied a run at a time:
    // most values have none of them.
    std::string out;
    out.reserve(value.size());
    size_t run = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c != '\\' && c != ',' && c != ';' && c != '\n' && c != '\r')
            continue;
        out.append(value.substr(run, i - run));
        run = i + 1;
        if (c == '\n') {
            out += "\\n";
        } else if (c != '\r') {
            out += '\\';
            out += c;
        }
    }
    out.append(value.substr(run));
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
    // Room for the most the cards can take (every byte escaped, folds, the fixed lines),
    // so that a large export is never copied to a larger place: the room that stays
    // unused is never touched, and untouched memory costs nothing.
    size_t room = 0;
    for (const Person& person : persons)
        room += 256 + 3 * (2 * person.name.size() + person.address.size());
    std::string out;
    out.reserve(room);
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
