#include "vcard/vcard.h"

#include "platform/byte_text.h"
#include "platform/text.h"
#include "vcard/content_line.h"

#include <QCryptographicHash>
#include <QUuid>
#include <algorithm>
#include <array>
#include <cstdlib>

namespace vcard {
namespace {

std::string_view trimmed(std::string_view s)
{
    return byte_text::trimmed(s, " \t");
}

// The text without the blanks around it, copied only when it has any: most have none.
std::string trimmed(std::string&& s)
{
    const std::string_view kept = trimmed(std::string_view(s));
    return kept.size() == s.size() ? std::move(s) : std::string(kept);
}

// The properties a card is read for; the others are passed over.
enum class Property { Begin, End, Version, Fn, N, Org, Email, Other };

// Property names are ASCII, matched without regard to letter case. Their lengths are
// compared first, so that each line's name is compared with one name at most.
Property propertyOf(const ContentLine& line)
{
    struct Known {
        std::string_view name;
        Property property;
    };
    static constexpr Known kKnown[] = {{"BEGIN", Property::Begin}, {"END", Property::End},
                                       {"VERSION", Property::Version}, {"FN", Property::Fn},
                                       {"N", Property::N}, {"ORG", Property::Org},
                                       {"EMAIL", Property::Email}};
    for (const Known& known : kKnown) {
        if (known.name.size() == line.name.size() && byte_text::equalsAsciiNoCase(line.name, known.name))
            return known.property;
    }
    return Property::Other;
}

// A name from N: prefix, given, additional names, family name, suffix, as one reads it.
std::string nameFromN(const std::string& value)
{
    const auto parts = structuredParts(value);
    std::string name;
    for (const size_t index : {3, 1, 2, 0, 4}) {
        if (index >= parts.size())
            continue;
        const std::string piece = shownPartOfN(parts[index]);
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
    case Decoded::BadBase64:
        return "invalid base64 value in " + name;
    case Decoded::BadUtf8:
        return "invalid UTF-8 sequence in " + name;
    case Decoded::BadText:
        return "invalid " + byte_text::asciiUpper(charsetOf(line)) + " text in " + name;
    case Decoded::UnknownCharset:
        return "character set " + byte_text::asciiUpper(charsetOf(line)) + " is not supported";
    case Decoded::Ok:
        break;
    }
    return {};
}

// A value of a card as read: its text, or why it cannot be read. It is judged only where
// the card needs it: an ORG beside an FN, say, may hold anything.
struct Value {
    bool present = false;
    size_t line = 0;
    std::string text;     // decoded, its escapes still in; empty when there is a problem
    std::string problem;  // empty when the value was read

    void read(const ContentLine& content, Unlabelled unlabelled)
    {
        present = true;
        line = content.line;
        const Decoded result = decodeValue(content, unlabelled, text);
        if (result == Decoded::Ok) {
            problem.clear();
        } else {
            text.clear();
            problem = problemText(result, content);
        }
    }

    // The value is there, but nothing will ask for its text: only its line is kept.
    void note(const ContentLine& content)
    {
        present = true;
        line = content.line;
        text.clear();
        problem.clear();
    }

    // Whether the text holds more than blanks, so that a name read from it (unescaped,
    // trimmed) is not empty: every escape gives a character.
    bool holdsText() const { return present && problem.empty() && text.find_first_not_of(" \t") != std::string::npos; }
};

// One card as it is read: what it gives so far. One builder serves card after card,
// keeping its working room.
class CardBuilder {
public:
    void start(size_t begin)
    {
        begin_ = begin;
        open_ = true;
        unlabelled_ = Unlabelled::Utf8;
        fn_.present = n_.present = org_.present = false;
        email_.reset();
        broken_.reset();
        unreadableEmail_.reset();
        emails_ = 0;
    }
    bool open() const { return open_; }
    size_t begin() const { return begin_; }

    // Takes what the line gives to the card.
    void take(const ContentLine& line, Property property)
    {
        if (property == Property::Version) {
            if (trimmed(line.value) == "2.1")
                unlabelled_ = Unlabelled::Utf8OrWindows1252;
        } else if (property == Property::Fn && !fn_.present) {
            fn_.read(line, unlabelled_);
        } else if (property == Property::N && !n_.present) {
            readUnlessNamed(n_, line);
        } else if (property == Property::Org && !org_.present) {
            readUnlessNamed(org_, line);
        } else if (property == Property::Email) {
            takeEmail(line);
        }
    }

    // N and ORG after an FN that names the card are never asked for: they are not
    // decoded (nor judged), only noted where they lie.
    void readUnlessNamed(Value& value, const ContentLine& line)
    {
        if (fn_.holdsText())
            value.note(line);
        else
            value.read(line, unlabelled_);
    }

    // A line of the card that cannot be read at all: the card is left out.
    void breakAt(size_t line, std::string what)
    {
        if (!broken_)
            broken_ = Problem{line, std::move(what)};
    }

    // Where the values that the card needs lie.
    CardLines lines() const
    {
        CardLines lines;
        lines.fn = fn_.present ? fn_.line : 0;
        lines.n = n_.present ? n_.line : 0;
        if (emailUnreadable())
            lines.email = unreadableEmail_->line;
        else if (email_)
            lines.email = email_->line;
        return lines;
    }

    // The card, ended: a person, or the reason it is left out. Its texts move to the person.
    void finish(Cards& cards, const Take& take)
    {
        open_ = false;
        if (broken_)
            return cards.skipped.push_back(std::move(*broken_));
        std::optional<Problem> problem;
        std::string name = nameOf(problem);
        if (problem)
            return cards.skipped.push_back(std::move(*problem));
        if (name.empty())
            return cards.skipped.push_back({begin_, "the card has no name (FN, N or ORG)"});
        if (emailUnreadable())
            return cards.skipped.push_back({unreadableEmail_->line, unreadableEmail_->problem});
        if (!email_)
            return cards.skipped.push_back({begin_, "no e-mail address"});
        if (take) {
            Person person{std::move(name), std::move(email_->text), begin_};
            take(person);
        } else {
            cards.persons.push_back({std::move(name), std::move(email_->text), begin_});
        }
    }

private:
    // FN, else N, else ORG: the first of them that is there and not empty. A value that
    // cannot be read, where the card comes to it, leaves the card without a name.
    std::string nameOf(std::optional<Problem>& problem) const
    {
        for (const Value* value : {&fn_, &n_, &org_}) {
            if (!value->present)
                continue;
            if (!value->problem.empty()) {
                problem = Problem{value->line, value->problem};
                return {};
            }
            std::string name = value == &fn_ ? trimmed(unescaped(value->text))
                : value == &n_               ? nameFromN(value->text)
                                             : trimmed(unescaped(structuredParts(value->text).front()));
            if (!name.empty())
                return name;
        }
        return {};
    }

    // The EMAIL taken is the most preferred one that is not empty (phones write an empty
    // one for a field left blank, often marked preferred), the first of equals. One that
    // cannot be read and would come before it leaves the card without an address: which
    // it would have been is not known.
    struct Email {
        size_t line = 0;
        int rank = 0;
        size_t index = 0;
        std::string text;
        std::string problem;
    };

    void takeEmail(const ContentLine& line)
    {
        const size_t index = emails_++;
        const int rank = preference(line);
        Value& value = emailRead_;
        value.read(line, unlabelled_);
        if (!value.problem.empty()) {
            if (!unreadableEmail_ || rank < unreadableEmail_->rank)
                unreadableEmail_ = Email{line.line, rank, index, {}, value.problem};
            return;
        }
        std::string address = trimmed(unescaped(value.text));
        if (address.empty())
            return;
        if (!email_ || rank < email_->rank)
            email_ = Email{line.line, rank, index, std::move(address), {}};
    }

    bool emailUnreadable() const
    {
        return unreadableEmail_
            && (!email_ || unreadableEmail_->rank < email_->rank
                || (unreadableEmail_->rank == email_->rank && unreadableEmail_->index < email_->index));
    }

    size_t begin_ = 0;
    bool open_ = false;
    Unlabelled unlabelled_ = Unlabelled::Utf8;
    Value fn_, n_, org_;
    std::optional<Email> email_;
    std::optional<Email> unreadableEmail_;
    Value emailRead_;  // working room for each EMAIL's value
    size_t emails_ = 0;
    std::optional<Problem> broken_;
};

bool isCardBoundary(const ContentLine& line, Property property, Property boundary)
{
    return property == boundary && byte_text::equalsAsciiNoCase(trimmed(line.value), "VCARD");
}

// The structure is all that refuses the whole input: a line before any card that is no
// BEGIN:VCARD, a card that another begins inside or that never ends. A card that cannot
// be read within is left out, and the others come in.
Cards readUtf8(std::string_view bytes, const Passed& passed, const Take& take)
{
    Cards cards;
    // Room for a card in every 100 bytes, about what phones and mail programs write: the
    // persons of a large file are then not copied to a larger place as they come, and
    // room left unused is never touched, which costs no memory.
    if (!take)
        cards.persons.reserve(bytes.size() / 100);
    CardBuilder card;
    ContentLineReader reader(bytes);
    ContentLine line;
    for (;;) {
        const ContentLineReader::Result result = reader.next(line);
        if (result == ContentLineReader::Result::End)
            break;
        if (result == ContentLineReader::Result::NoColon) {
            if (!card.open()) {
                cards.error = Problem{line.line, "not a vCard: no BEGIN:VCARD"};
                return cards;
            }
            card.breakAt(line.line, "a line without \":\" in the card");
            continue;
        }
        const Property property = propertyOf(line);
        if (isCardBoundary(line, property, Property::Begin)) {
            if (card.open()) {
                cards.error = Problem{card.begin(), "the card has no END:VCARD"};
                return cards;
            }
            card.start(line.line);
        } else if (!card.open()) {
            cards.error = Problem{line.line, "not a vCard: no BEGIN:VCARD"};
            return cards;
        } else if (isCardBoundary(line, property, Property::End)) {
            card.finish(cards, take);
            if (passed)
                passed(reader.taken());
        } else {
            card.take(line, property);
        }
    }
    if (card.open())
        cards.error = Problem{card.begin(), "the card has no END:VCARD"};
    return cards;
}

} // namespace

CardLines linesOf(std::string_view card)
{
    ContentLineReader reader(card);
    ContentLine line;
    CardBuilder builder;
    builder.start(0);
    for (;;) {
        const ContentLineReader::Result result = reader.next(line);
        if (result == ContentLineReader::Result::End)
            break;
        if (result == ContentLineReader::Result::NoColon)
            continue;
        const Property property = propertyOf(line);
        if (isCardBoundary(line, property, Property::End)) {
            CardLines lines = builder.lines();
            lines.end = line.line;
            return lines;
        }
        builder.take(line, property);
    }
    return builder.lines();
}

Cards read(std::string_view bytes, const Passed& passed)
{
    return read(bytes, passed, {});
}

Cards read(std::string_view bytes, const Passed& passed, const Take& take)
{
    if (!isUtf16(bytes))
        return readUtf8(bytes, passed, take);
    std::string utf8;
    size_t badLine = 0;
    if (!asUtf8FromUtf16(bytes, utf8, badLine)) {
        Cards cards;
        cards.error = Problem{badLine, "invalid UTF-16 text"};
        return cards;
    }
    if (passed)
        passed(bytes.size());  // the cards are read from the UTF-8 text alone
    return readUtf8(utf8, {}, take);
}

namespace {

// What stands for a character that no vCard 3.0 text value may hold: U+FFFD.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// What each byte of a value needs: nothing, a backslash before it, or to be replaced (a
// control character other than tab, which vCard 3.0 takes in no value, escaped or not).
enum Treatment : unsigned char { Kept, Escaped, Replaced };

constexpr std::array<Treatment, 256> kTreatments = [] {
    std::array<Treatment, 256> treatments{};
    for (size_t c = 0; c < 0x20; ++c)
        treatments[c] = Replaced;
    treatments['\t'] = Kept;
    treatments[0x7F] = Replaced;
    treatments['\\'] = treatments[','] = treatments[';'] = Escaped;
    return treatments;
}();

Treatment treatmentOf(char c)
{
    return kTreatments[static_cast<unsigned char>(c)];
}

bool isControl(char c)
{
    return treatmentOf(c) == Replaced;
}

} // namespace

void appendEscaped(std::string& out, std::string_view value)
{
    // The text between the characters that need escaping or replacing is copied a run at
    // a time: most values have none of them.
    size_t run = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        const Treatment treatment = treatmentOf(value[i]);
        if (treatment == Kept)
            continue;
        out.append(value.substr(run, i - run));
        run = i + 1;
        if (treatment == Escaped) {
            out += '\\';
            out += value[i];
        } else {
            out += kReplacement;
        }
    }
    out.append(value.substr(run));
}

std::string shownPartOfN(std::string_view part)
{
    std::string shown = unescaped(part);
    std::replace(shown.begin(), shown.end(), ',', ' ');  // lists of names (after unescaping, a real comma is rare)
    return trimmed(std::move(shown));
}

// Since no rule splits every name right, only the two plain forms are split.
NameParts partsOfName(std::string_view name)
{
    const size_t comma = name.find(',');
    if (comma != std::string_view::npos) {
        const std::string_view family = trimmed(name.substr(0, comma));
        const std::string_view given = trimmed(name.substr(comma + 1));
        if (!family.empty() && !given.empty())
            return {family, given};
    }
    const size_t space = name.find(' ');
    if (space != std::string_view::npos && space > 0 && space + 1 < name.size()
        && name.find(' ', space + 1) == std::string_view::npos)
        return {name.substr(space + 1), name.substr(0, space)};
    return {name, {}};
}

void appendStructuredName(std::string& out, std::string_view name, std::string_view prefixes,
                          std::string_view suffixes)
{
    const NameParts parts = partsOfName(name);
    appendEscaped(out, parts.family);
    out += ';';
    appendEscaped(out, parts.given);
    out += ";;";
    out.append(prefixes);
    out += ';';
    out.append(suffixes);
}

namespace {

// Penwick's own namespace of UIDs: another program that derives UIDs from names makes
// other ones.
const QUuid kUidNamespace{"590a6597-3233-4a65-9842-84efa461b2ec"};

// Appends the character as UTF-8; false for a code point that is no character (a
// surrogate, or beyond U+10FFFF), which is left to Qt's rules.
bool appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        if (c >= 0xD800 && c <= 0xDFFF)
            return false;
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c <= 0x10FFFF) {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        return false;
    }
    return true;
}

} // namespace

namespace {

// Folds off the start of the line what fills whole physical lines, `room` octets in the
// first: what is left of the line fits in the room answered. The cuts depend on the bytes
// up to each one alone, so that a line folded as it grows is folded as it is whole.
size_t foldWhole(std::string& out, std::string_view& line, size_t room, std::string_view lineEnd)
{
    while (line.size() > room) {
        // A character takes four bytes at most: bytes that are no UTF-8 (a parameter of
        // another program's card) are cut where the room ends.
        const auto continues = [&line](size_t at) { return (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80; };
        size_t cut = room;
        while (cut > room - 3 && continues(cut))
            --cut;
        if (continues(cut))
            cut = room;
        out.append(line.substr(0, cut));
        out.append(lineEnd);
        out += ' ';
        line.remove_prefix(cut);
        room = 74;
    }
    return room;
}

} // namespace

// No line holds more than 75 octets, a continuation's leading blank included.
void appendFolded(std::string& out, std::string_view line, std::string_view lineEnd)
{
    foldWhole(out, line, 75, lineEnd);
    out.append(line);
    out.append(lineEnd);
}

// The UID is the same for a name in any letter case, as the book finds a person by name:
// so a person keeps one UID from export to export, and the book needs to store none. The
// key is the folded name in UTF-8, as Qt makes a name-based UUID of a QString: the SHA-1
// of the namespace and the key, its version and variant set (RFC 4122). The name is
// folded a piece of about 64 KiB at a time, each piece ending before an ASCII character,
// across which neither folding nor composing joins characters: a name of megabytes takes
// no folded copy of itself (four bytes a character).
void CardWriter::appendUid(std::string& out, std::string_view name)
{
    constexpr size_t kPiece = size_t(64) << 10;
    // Decoded by the rule of the whole name, as a piece alone could read otherwise.
    const std::string decoded = text::isValidUtf8(name) ? std::string() : text::fromWindows1252(name);
    if (!decoded.empty())
        name = decoded;
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    sha1.addData(kUidNamespace.toRfc4122());
    for (size_t start = 0; start < name.size();) {
        size_t end = start + kPiece;
        while (end < name.size() && static_cast<unsigned char>(name[end]) >= 0x80)
            ++end;
        end = std::min(end, name.size());
        text::foldInto(folded_, name.substr(start, end - start));
        key_.clear();
        bool encoded = true;
        for (const char32_t c : folded_)
            encoded = encoded && appendUtf8(key_, c);
        sha1.addData(encoded ? QByteArrayView(key_.data(), static_cast<qsizetype>(key_.size()))
                             : QByteArrayView(QString::fromUcs4(folded_.data(), static_cast<qsizetype>(folded_.size())).toUtf8()));
        start = end;
    }
    QByteArray hash = sha1.result();
    hash.resize(16);
    hash[6] = static_cast<char>((hash[6] & 0x0F) | 0x50);  // version 5: name-based, SHA-1
    hash[8] = static_cast<char>((hash[8] & 0x3F) | 0x80);  // the variant of RFC 4122
    const QByteArray uid = QUuid::fromRfc4122(hash).toByteArray(QUuid::WithoutBraces);
    out.append(uid.constData(), static_cast<size_t>(uid.size()));
}

void CardWriter::append(std::string& out, std::string_view name, std::string_view address)
{
    out += "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:";
    appendUid(out, name);
    out += "\r\n";
    line_.assign("FN:");
    room_ = 75;
    appendValue(out, name);
    endLine(out);
    // N as appendStructuredName writes it.
    const NameParts parts = partsOfName(name);
    line_.assign("N:");
    appendValue(out, parts.family);
    line_ += ';';
    appendValue(out, parts.given);
    line_ += ";;;";
    endLine(out);
    if (!address.empty()) {
        line_.assign("EMAIL;TYPE=INTERNET:");
        appendValue(out, address);
        endLine(out);
    }
    out += "END:VCARD\r\n";
}

// A value of megabytes is escaped and folded a slice at a time, and what is folded goes
// to `spill`: it is never held whole a second time, nor a third.
void CardWriter::appendValue(std::string& out, std::string_view value)
{
    constexpr size_t kSlice = size_t(64) << 10;
    for (size_t at = 0; at < value.size(); at += kSlice) {
        appendEscaped(line_, value.substr(at, kSlice));
        std::string_view pending = line_;
        room_ = foldWhole(out, pending, room_, "\r\n");
        line_.erase(0, line_.size() - pending.size());
        if (spill)
            spill(out);
    }
}

void CardWriter::endLine(std::string& out)
{
    std::string_view pending = line_;
    foldWhole(out, pending, room_, "\r\n");
    out.append(pending);
    out += "\r\n";
    room_ = 75;
}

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
    CardWriter writer;
    for (const Person& person : persons)
        writer.append(out, person.name, person.address);
    return out;
}

bool holdsControlCharacters(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), isControl);
}

} // namespace vcard
