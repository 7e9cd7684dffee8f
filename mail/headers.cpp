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

// The length of the line at `at` without its end, and where the next one starts.
std::pair<size_t, size_t> lineAt(std::string_view text, size_t at)
{
    const size_t end = text.find('\n', at);
    if (end == std::string_view::npos)
        return {text.size() - at, text.size()};
    const size_t length = end - at - (end > at && text[end - 1] == '\r' ? 1 : 0);
    return {length, end + 1};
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

// The header fields, up to the first empty line or the first line that is no field.
std::vector<Field> fieldsOf(std::string_view header)
{
    std::vector<Field> fields;
    for (size_t at = 0; at < header.size();) {
        const auto [length, next] = lineAt(header, at);
        const std::string_view line = header.substr(at, length);
        at = next;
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

bool isNamed(const Field& field, const char* name)
{
    return byte_text::equalsAsciiNoCase(field.name, name);
}

// One encoded word "=?charset?Q|B?text?=" at the start of `text`: its decoded text and
// length, or nothing when there is none there, or one that cannot be decoded.
std::optional<std::pair<QString, size_t>> encodedWordAt(std::string_view text)
{
    if (text.substr(0, 2) != "=?")
        return std::nullopt;
    const size_t charsetEnd = text.find('?', 2);
    if (charsetEnd == std::string_view::npos || charsetEnd + 2 >= text.size() || text[charsetEnd + 2] != '?')
        return std::nullopt;
    const char encoding = text[charsetEnd + 1];
    const size_t wordEnd = text.find("?=", charsetEnd + 3);
    if (wordEnd == std::string_view::npos)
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

// The address in angle brackets starting at `at`, without comments, blanks outside quotes
// and a source route ("<@relay:ann@example.org>"); and where it ends.
std::pair<std::string, size_t> angleAt(std::string_view text, size_t at)
{
    std::string out;
    for (++at; at < text.size() && text[at] != '>';) {
        const char c = text[at];
        if (c == '(') {
            at = pastComment(text, at);
        } else if (c == '"') {
            const size_t end = quotedAt(text, at).second;
            out.append(text.substr(at, end - at));
            at = end;
        } else {
            if (!isBlank(c))
                out += c;
            ++at;
        }
    }
    if (!out.empty() && out[0] == '@' && out.find(':') != std::string::npos)
        out.erase(0, out.find(':') + 1);
    return {out, std::min(at + 1, text.size())};
}

std::vector<Token> tokensOf(std::string_view text)
{
    std::vector<Token> tokens;
    for (size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (isBlank(c) || c == '\r' || c == '\n') {
            ++at;
        } else if (c == '(') {
            at = pastComment(text, at);
        } else if (c == '"') {
            auto [quoted, end] = quotedAt(text, at);
            tokens.push_back({Token::Kind::Quoted, std::move(quoted)});
            at = end;
        } else if (c == '<') {
            auto [address, end] = angleAt(text, at);
            tokens.push_back({Token::Kind::Angle, std::move(address)});
            at = end;
        } else if (c == ',' || c == ';' || c == ':') {
            tokens.push_back({Token::Kind::Special, {}, c});
            ++at;
        } else {
            const size_t end = std::min(text.size(), text.find_first_of(" \t\r\n()\"<>,;:", at));
            tokens.push_back({Token::Kind::Word, std::string(text.substr(at, end - at))});
            at = end;
        }
    }
    return tokens;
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

// The mailboxes of an address list: "Name <address>", "address", groups' members.
void appendMailboxes(std::string_view value, std::vector<Mailbox>& out)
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
            for (const Token& word : words)
                address += word.kind == Token::Kind::Quoted ? '"' + word.text + '"' : word.text;
        }
        name = tidied(decodedWords(name));
        if (address.find('@') != std::string::npos)
            out.push_back({name.empty() ? address : name, address});
        words.clear();
        angle.reset();
    };
    for (Token& token : tokensOf(value)) {
        switch (token.kind) {
        case Token::Kind::Special:
            if (token.special == ':')
                words.clear();  // a group's name
            else
                finish();
            break;
        case Token::Kind::Angle:
            angle = std::move(token.text);
            break;
        default:
            words.push_back(std::move(token));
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
    if (message.substr(0, 5) == "From ")
        message.remove_prefix(lineAt(message, 0).second);
    size_t headerEnd = message.find("\n\n");
    const size_t crlfEnd = message.find("\r\n\r\n");
    headerEnd = std::min(headerEnd == std::string_view::npos ? message.size() : headerEnd, crlfEnd);
    const std::string_view header = message.substr(0, headerEnd);
    if (header.find('\0') != std::string_view::npos) {
        reading.refused = "not a message: it holds binary data (a NUL byte among its first lines)";
        return reading;
    }
    if (!isFieldLine(header.substr(0, lineAt(header, 0).first))) {
        reading.refused = "not a message: it does not begin with header lines (\"From: ...\")";
        return reading;
    }
    const std::vector<Field> fields = fieldsOf(header);
    bool hasFrom = false;
    for (const Field& field : fields) {
        if (isNamed(field, "from")) {
            hasFrom = true;
            appendMailboxes(text::asUtf8(field.value), reading.mailboxes);
        }
    }
    if (whose == Whose::Everyone) {
        for (const Field& field : fields) {
            if (isNamed(field, "to") || isNamed(field, "cc"))
                appendMailboxes(text::asUtf8(field.value), reading.mailboxes);
        }
    }
    if (reading.mailboxes.empty())
        reading.refused = hasFrom ? "the message names no address" : "the message has no From: header";
    return reading;
}

} // namespace mail
