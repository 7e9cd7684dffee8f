#include "mail/headers.h"

#include "platform/byte_text.h"
#include "platform/text.h"

#include <QByteArray>
#include <QStringDecoder>
#include <algorithm>
#include <cstring>
#include <optional>

namespace mail {
namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// A header field's name: printable ASCII but the colon.
bool isFieldNameChar(char c)
{
    return c > ' ' && c < 127 && c != ':';
}

bool isFieldLine(std::string_view line)
{
    size_t i = 0;
    while (i < line.size() && isFieldNameChar(line[i]))
        ++i;
    return i > 0 && i < line.size() && line[i] == ':';
}

struct Field {
    std::string name;   // as written
    std::string value;  // unfolded: the line ends before continuation lines taken out
};

// The header fields, up to the first empty line or the first line that is no field. A
// line ends at CR LF, LF or a CR alone, as mail programs read a message whatever system
// wrote it.
std::vector<Field> fieldsOf(std::string_view header)
{
    std::vector<Field> fields;
    byte_text::LineReader lines(header);
    for (byte_text::Line at; lines.next(at);) {
        const std::string_view line = header.substr(at.start, at.end - at.start);
        if (line.empty())
            break;
        if (isBlank(line[0]) && !fields.empty()) {
            fields.back().value.append(line);
            continue;
        }
        if (!isFieldLine(line))
            break;
        const size_t colon = line.find(':');
        fields.push_back({std::string(line.substr(0, colon)), std::string(line.substr(colon + 1))});
    }
    return fields;
}

// The message's header: its lines up to the first empty one, or all of them.
std::string_view headerOf(std::string_view message)
{
    byte_text::LineReader lines(message);
    for (byte_text::Line at; lines.next(at);) {
        if (at.end == at.start)
            return message.substr(0, at.start);
    }
    return message;
}

bool isNamed(const Field& field, const char* name)
{
    return byte_text::equalsAsciiNoCase(field.name, name);
}

// One encoded word "=?charset?Q|B?text?=" at the start of `text`: its decoded text and
// length, or nothing when there is none there, or one that cannot be decoded. Neither the
// charset nor the text holds a "?" (RFC 2047), so the word ends at the third "?" after
// its start: the words tried at each "=?" of a name look no further than the next "=?"
// but one, and a name of many words that are never closed is read in one pass.
std::optional<std::pair<QString, size_t>> encodedWordAt(std::string_view text)
{
    if (text.substr(0, 2) != "=?")
        return std::nullopt;
    const size_t charsetEnd = text.find('?', 2);
    if (charsetEnd == std::string_view::npos || charsetEnd + 2 >= text.size() || text[charsetEnd + 2] != '?')
        return std::nullopt;
    const char encoding = text[charsetEnd + 1];
    const size_t wordEnd = text.find('?', charsetEnd + 3);
    if (wordEnd == std::string_view::npos || wordEnd + 1 >= text.size() || text[wordEnd + 1] != '=')
        return std::nullopt;
    const std::string_view encoded = text.substr(charsetEnd + 3, wordEnd - charsetEnd - 3);
    if (encoded.find_first_of(" \t") != std::string_view::npos)
        return std::nullopt;
    // RFC 2231 lets a language follow the charset: "utf-8*en".
    std::string_view charset = text.substr(2, charsetEnd - 2);
    charset = charset.substr(0, charset.find('*'));
    QByteArray bytes;
    if (encoding == 'Q' || encoding == 'q') {
        for (size_t i = 0; i < encoded.size(); ++i) {
            if (encoded[i] == '_') {
                bytes += ' ';
            } else if (encoded[i] == '=' && i + 2 < encoded.size() && byte_text::hexValue(encoded[i + 1]) >= 0
                       && byte_text::hexValue(encoded[i + 2]) >= 0) {
                bytes += static_cast<char>(byte_text::hexValue(encoded[i + 1]) * 16 + byte_text::hexValue(encoded[i + 2]));
                i += 2;
            } else {
                bytes += encoded[i];
            }
        }
    } else if (encoding == 'B' || encoding == 'b') {
        const auto decoded = QByteArray::fromBase64Encoding(QByteArray(encoded.data(), qsizetype(encoded.size())),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        bytes = *decoded;
    } else {
        return std::nullopt;
    }
    QStringDecoder decoder(std::string(charset).c_str());
    if (!decoder.isValid())
        return std::nullopt;
    QString decodedText = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return std::pair{decodedText, wordEnd + 2};
}

// A piece of an address list.
struct Token {
    enum class Kind { Word, Quoted, Angle, Special } kind;
    std::string text;  // a word as written; a quoted string without quotes and escapes; an
                       // address in angle brackets without them, its blanks and comments
    char special = 0;
};

// Skips a comment "(...)" starting at `at` (nested ones and escapes inside); answers
// where it ends.
size_t pastComment(std::string_view text, size_t at)
{
    int depth = 0;
    for (; at < text.size(); ++at) {
        if (text[at] == '\\')
            ++at;
        else if (text[at] == '(')
            ++depth;
        else if (text[at] == ')' && --depth == 0)
            return at + 1;
    }
    return text.size();
}

// A quoted string starting at `at`: its text, and where it ends.
std::pair<std::string, size_t> quotedAt(std::string_view text, size_t at)
{
    std::string out;
    for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] == '\\' && at + 1 < text.size())
            ++at;
        out += text[at];
    }
    return {out, std::min(at + 1, text.size())};
}

// Whether the word goes on with the address before it: an old mail program may write
// blanks or comments around the dots and the "@" of an address ("ann . smith @ example.org").
bool goesOn(std::string_view address, std::string_view word)
{
    return address.back() == '.' || address.back() == '@' || word.front() == '.' || word.front() == '@';
}

// An address as the book takes it from a mail: one "@" with text on either side, and no blank.
bool isWholeAddress(std::string_view address)
{
    const size_t at = address.find('@');
    return at != std::string_view::npos && at > 0 && at + 1 < address.size()
           && address.find('@', at + 1) == std::string_view::npos && address.find_first_of(" \t") == std::string_view::npos;
}

// The first whole address that the words make, or "" when they make none. Words that go on
// one from another make one address; two addresses written without a comma between them
// ("tim@example.com concierge@example.com") are never joined into one.
std::string firstAddress(const std::vector<std::string>& words)
{
    std::string address;
    for (const std::string& word : words) {
        if (!address.empty() && !goesOn(address, word)) {
            if (isWholeAddress(address))
                return address;
            address.clear();
        }
        address += word;
    }
    return isWholeAddress(address) ? address : std::string();
}

// The first whole address in angle brackets starting at `at`, read as words apart by
// blanks and comments (a quoted string a part of a word, quotes kept) and without a source
// route ("<@relay:ann@example.org>"); and where the brackets end.
std::pair<std::string, size_t> angleAt(std::string_view text, size_t at)
{
    std::vector<std::string> words;
    bool apart = true;  // whether the next byte begins a word
    for (++at; at < text.size() && text[at] != '>';) {
        const char c = text[at];
        if (c == '(' || isBlank(c)) {
            at = c == '(' ? pastComment(text, at) : at + 1;
            apart = true;
            continue;
        }
        const size_t end = c == '"' ? quotedAt(text, at).second : at + 1;
        if (apart)
            words.emplace_back();
        words.back().append(text.substr(at, end - at));
        apart = false;
        at = end;
    }
    if (!words.empty() && words[0][0] == '@') {
        const auto route = std::find_if(words.begin(), words.end(),
                                        [](const std::string& word) { return word.find(':') != std::string::npos; });
        if (route != words.end()) {
            route->erase(0, route->find(':') + 1);
            words.erase(words.begin(), route->empty() ? route + 1 : route);
        }
    }
    return {firstAddress(words), std::min(at + 1, text.size())};
}

// The token at `at` or after it, blanks and comments passed over, and `at` moved past it;
// nothing at the end of the text. Taken one at a time, so that a list of many mailboxes
// is never held as tokens beside its mailboxes.
std::optional<Token> nextToken(std::string_view text, size_t& at)
{
    while (at < text.size()) {
        const char c = text[at];
        // A closing bracket without its opening one ends a word, as a blank does.
        if (isBlank(c) || c == '\r' || c == '\n' || c == ')' || c == '>') {
            ++at;
        } else if (c == '(') {
            at = pastComment(text, at);
        } else if (c == '"') {
            auto [quoted, end] = quotedAt(text, at);
            at = end;
            return Token{Token::Kind::Quoted, std::move(quoted)};
        } else if (c == '<') {
            auto [address, end] = angleAt(text, at);
            at = end;
            return Token{Token::Kind::Angle, std::move(address)};
        } else if (c == ',' || c == ';' || c == ':') {
            ++at;
            return Token{Token::Kind::Special, {}, c};
        } else {
            const size_t start = at;
            at = std::min(text.size(), text.find_first_of(" \t\r\n()\"<>,;:", at));
            return Token{Token::Kind::Word, std::string(text.substr(start, at - start))};
        }
    }
    return std::nullopt;
}

// A name as shown: blanks and line breaks (a decoded word may hold one) each run made one
// space, none around it. Other control characters are the gate's to replace.
std::string tidied(const std::string& name)
{
    std::string out;
    bool gap = false;
    for (const char c : name) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            gap = !out.empty();
            continue;
        }
        if (gap)
            out += ' ';
        gap = false;
        out += c;
    }
    return out;
}

// More recipients than any mail to people names: a message naming more is refused before
// its persons are taken, so that its reading is bounded by the message, not by how many
// it names (each person offered to the book costs some hundred bytes).
constexpr size_t kMostRecipients = 100000;

// The mailboxes of an address list: "Name <address>", "address", groups' members; taken
// until `out` holds more than `most`.
void appendMailboxes(std::string_view value, std::vector<Mailbox>& out, size_t most)
{
    std::vector<Token> words;  // the name's words, or a bare address's
    std::optional<std::string> angle;
    const auto finish = [&] {
        std::string address;
        std::string name;
        if (angle) {
            address = *angle;
            for (const Token& word : words)
                name += (name.empty() ? "" : " ") + word.text;
        } else {
            // An address alone; a quoted local part keeps its quotes.
            std::vector<std::string> texts;
            for (const Token& word : words)
                texts.push_back(word.kind == Token::Kind::Quoted ? '"' + word.text + '"' : word.text);
            address = firstAddress(texts);
        }
        name = tidied(decodedWords(name));
        if (!address.empty())
            out.push_back({name.empty() ? address : name, address});
        words.clear();
        angle.reset();
    };
    size_t at = 0;
    for (std::optional<Token> token; out.size() <= most && (token = nextToken(value, at));) {
        switch (token->kind) {
        case Token::Kind::Special:
            if (token->special == ':')
                words.clear();  // a group's name
            else
                finish();
            break;
        case Token::Kind::Angle:
            angle = std::move(token->text);
            break;
        default:
            words.push_back(std::move(*token));
        }
    }
    finish();
}

} // namespace

std::string decodedWords(std::string_view text)
{
    QString out;
    // Where the last encoded word ended in `out`, to drop the blanks after it when the
    // next word is encoded too.
    qsizetype afterEncoded = -1;
    size_t plain = 0;  // the start of text not yet copied
    for (size_t at = text.find("=?"); at != std::string_view::npos; at = text.find("=?", at)) {
        const auto word = encodedWordAt(text.substr(at));
        if (!word) {
            at += 2;
            continue;
        }
        const std::string_view between = text.substr(plain, at - plain);
        const bool onlyBlanks = between.find_first_not_of(" \t\r\n") == std::string_view::npos;
        if (!(onlyBlanks && afterEncoded == out.size()))
            out += QString::fromUtf8(between.data(), qsizetype(between.size()));
        out += word->first;
        afterEncoded = out.size();
        at += word->second;
        plain = at;
    }
    out += QString::fromUtf8(text.data() + plain, qsizetype(text.size() - plain));
    return out.toStdString();
}

Reading mailboxesOf(std::string_view message, Whose whose)
{
    Reading reading;
    if (message.empty()) {
        reading.refused = "not a message: the input is empty";
        return reading;
    }
    // An mbox file's separator line, which some programs pipe too.
    if (message.substr(0, 5) == "From ") {
        byte_text::Line first;
        byte_text::LineReader(message).next(first);
        message.remove_prefix(first.next);
    }
    const std::string_view header = headerOf(message);
    if (header.find('\0') != std::string_view::npos) {
        reading.refused = "not a message: it holds binary data (a NUL byte among its first lines)";
        return reading;
    }
    const std::vector<Field> fields = fieldsOf(header);
    if (fields.empty()) {
        reading.refused = "not a message: it does not begin with header lines (\"From: ...\")";
        return reading;
    }
    // A message has one From: (RFC 5322); of several, the first is the one that mail
    // programs show.
    const auto from = std::find_if(fields.begin(), fields.end(), [](const Field& field) { return isNamed(field, "from"); });
    if (from != fields.end())
        appendMailboxes(text::asUtf8(from->value), reading.mailboxes, kMostRecipients);
    const size_t most = reading.mailboxes.size() > kMostRecipients ? kMostRecipients
                                                                     : reading.mailboxes.size() + kMostRecipients;
    if (whose == Whose::Everyone && reading.mailboxes.size() <= most) {
        for (const Field& field : fields) {
            if (isNamed(field, "to") || isNamed(field, "cc"))
                appendMailboxes(text::asUtf8(field.value), reading.mailboxes, most);
        }
    }
    const bool hasFrom = from != fields.end();
    if (reading.mailboxes.size() > most) {
        reading.mailboxes = {};
        reading.refused = "the message names more than 100,000 recipients, more than any mail to people does";
    } else if (reading.mailboxes.empty())
        reading.refused = hasFrom ? "the message names no address" : "the message has no From: header";
    return reading;
}

} // namespace mail
