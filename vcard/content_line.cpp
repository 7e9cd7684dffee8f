#include "vcard/content_line.h"

#include "platform/byte_text.h"
#include "platform/text.h"

#include <QByteArray>
#include <QStringDecoder>
#include <algorithm>
#include <initializer_list>

namespace vcard {
namespace {


bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The blanks around a name or parameter are rare: most texts are taken as they are.
std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string_view unquoted(std::string_view s)
{
    return byte_text::unquoted(s, "\"");
}

// Calls `visit` with each part of `s` between the `separator`s that no double quotes hold.
template <class Visit>
void forEachPartOutsideQuotes(std::string_view s, char separator, Visit visit)
{
    bool quoted = false;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '"')
            quoted = !quoted;
        else if (s[i] == separator && !quoted) {
            visit(s.substr(start, i - start));
            start = i + 1;
        }
    }
    visit(s.substr(start));
}

// Finds the ":" that ends a line's name and parameters, outside quotes, while the line
// grows fold by fold: each byte is looked at once, however often the line is folded.
class NameEnd {
public:
    // Where the ":" lies in `text`, or npos when the text so far has none. Each call's
    // text begins with all of the text of the call before, or, once the ":" is found,
    // with the part up to it (a soft break drops an "=" after it).
    size_t in(std::string_view text)
    {
        for (; colon_ == std::string_view::npos && scanned_ < text.size(); ++scanned_) {
            if (text[scanned_] == '"')
                quoted_ = !quoted_;
            else if (text[scanned_] == ':' && !quoted_)
                colon_ = scanned_;
            else if (text[scanned_] == ';')
                semicolon_ = true;
        }
        return colon_;
    }

    // Whether the text before the ":" holds a ";": parameters to part.
    bool semicolon() const { return semicolon_; }

    // True when the text before the ":" names quoted-printable; its soft breaks join lines.
    bool quotedPrintable(std::string_view text)
    {
        if (!knownQuotedPrintable_ && in(text) != std::string_view::npos) {
            quotedPrintable_ = byte_text::containsAsciiNoCase(text.substr(0, colon_), "QUOTED-PRINTABLE");
            knownQuotedPrintable_ = true;
        }
        return quotedPrintable_;
    }

private:
    size_t scanned_ = 0;
    bool quoted_ = false;
    size_t colon_ = std::string_view::npos;
    bool semicolon_ = false;
    bool knownQuotedPrintable_ = false;
    bool quotedPrintable_ = false;
};

void parse(std::string_view text, size_t colon, bool semicolon, ContentLine& line)
{
    line.head = text.substr(0, colon);
    line.value = text.substr(colon + 1);
    line.parameters.clear();
    const auto takeName = [&line](std::string_view part) {
        const size_t dot = part.rfind('.');
        line.group = dot == std::string_view::npos ? std::string_view() : part.substr(0, dot);
        line.name = dot == std::string_view::npos ? part : part.substr(dot + 1);
    };
    // Most lines have a name alone ("FN", "END"): no parameters to part.
    if (!semicolon)
        return takeName(trimmed(line.head));
    bool first = true;
    forEachPartOutsideQuotes(line.head, ';', [&](std::string_view part) {
        part = trimmed(part);
        if (first) {
            first = false;
            return takeName(part);
        }
        const size_t eq = part.find('=');
        if (eq == std::string_view::npos) {
            line.parameters.push_back({{}, part});
            return;
        }
        // "=value" names no parameter: nothing can ask for it.
        if (const std::string_view name = trimmed(part.substr(0, eq)); !name.empty())
            line.parameters.push_back({name, unquoted(trimmed(part.substr(eq + 1)))});
    });
}

// The last value of the parameter of that name (any letter case), or an empty text.
std::string_view lastValue(const ContentLine& line, std::string_view name)
{
    std::string_view value;
    for (const Parameter& parameter : line.parameters) {
        if (byte_text::equalsAsciiNoCase(parameter.name, name))
            value = parameter.value;
    }
    return value;
}

// Whether a parameter's value alone names a transfer encoding (2.1), in any letter case.
bool namesEncoding(std::string_view bare)
{
    return byte_text::equalsAsciiNoCase(bare, "QUOTED-PRINTABLE") || byte_text::equalsAsciiNoCase(bare, "BASE64")
        || byte_text::equalsAsciiNoCase(bare, "8BIT");
}

// The transfer encoding as written: ENCODING=, or a value alone that names one (2.1).
// Compared in any letter case: most lines name none, and an upper-case copy of every
// parameter cost every such line two allocations.
std::string_view encodingOf(const ContentLine& line)
{
    std::string_view encoding;
    for (const Parameter& parameter : line.parameters) {
        if (parameter.name.empty()) {
            if (namesEncoding(parameter.value))
                encoding = parameter.value;
        } else if (byte_text::equalsAsciiNoCase(parameter.name, "ENCODING")) {
            encoding = parameter.value;
        }
    }
    return encoding;
}

bool decodeQuotedPrintable(std::string_view value, std::string& out)
{
    out.clear();
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '=') {
            out += value[i];
            continue;
        }
        const int high = i + 1 < value.size() ? byte_text::hexValue(value[i + 1]) : -1;
        const int low = i + 2 < value.size() ? byte_text::hexValue(value[i + 2]) : -1;
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

// Base64 as vCard 3.0 ("ENCODING=b") and 2.1 ("BASE64") write it; 2.1 may leave blanks
// from its folding inside.
bool decodeBase64(std::string_view value, std::string& out)
{
    QByteArray packed;
    packed.reserve(static_cast<qsizetype>(value.size()));
    for (const char c : value) {
        if (c != ' ' && c != '\t')
            packed += c;
    }
    const auto result = QByteArray::fromBase64Encoding(packed, QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return false;
    out.assign(result.decoded.constData(), static_cast<size_t>(result.decoded.size()));
    return true;
}

bool isBigEndianUtf16(std::string_view bytes)
{
    return bytes.substr(0, 2) == "\xFE\xFF";
}

} // namespace

ContentLineReader::ContentLineReader(std::string_view bytes) : bytes_(bytes)
{
    if (bytes_.substr(0, 3) == "\xEF\xBB\xBF")
        markSize_ = 3;
    bytes_.remove_prefix(markSize_);
    if (bytes_.find('\n') == std::string_view::npos)
        lineEnd_ = '\r';
}

ContentLineReader::Result ContentLineReader::next(ContentLine& line)
{
    std::string_view physical;
    do {
        start_ = pos_;
        if (!nextPhysical(physical))
            return Result::End;
    } while (physical.empty());
    line.line = number_;
    std::string_view text = physical;
    joined_.clear();
    NameEnd nameEnd;
    for (;;) {
        const bool softBreak = !text.empty() && text.back() == '=' && nameEnd.quotedPrintable(text);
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
        } else if (!following.empty() && isBlank(following[0])) {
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
    const size_t colon = nameEnd.in(text);
    if (colon == std::string_view::npos)
        return Result::NoColon;
    parse(text, colon, nameEnd.semicolon(), line);
    return Result::Line;
}

size_t ContentLineReader::taken() const
{
    return markSize_ + std::min(pos_, bytes_.size());
}

size_t ContentLineReader::lineStart() const
{
    return markSize_ + start_;
}

// Not byte_text::LineReader: a lone CR ends no line of a file whose lines end in LF.
bool ContentLineReader::nextPhysical(std::string_view& physical)
{
    if (pos_ >= bytes_.size())
        return false;
    if (foundFrom_ != pos_) {
        foundFrom_ = pos_;
        foundEnd_ = std::min(bytes_.find(lineEnd_, pos_), bytes_.size());
    }
    const size_t end = foundEnd_;
    physical = bytes_.substr(pos_, end - pos_);
    if (!physical.empty() && physical.back() == '\r')
        physical.remove_suffix(1);
    pos_ = end + 1;
    ++number_;
    return true;
}

std::vector<std::string_view> listedValues(std::string_view value)
{
    std::vector<std::string_view> values;
    forEachPartOutsideQuotes(value, ',', [&](std::string_view part) { values.push_back(trimmed(unquoted(part))); });
    return values;
}

std::string_view charsetOf(const ContentLine& line)
{
    return lastValue(line, "CHARSET");
}

std::string plainTextHead(const ContentLine& line)
{
    std::string head;
    head.reserve(line.head.size());
    bool first = true;
    forEachPartOutsideQuotes(line.head, ';', [&](std::string_view part) {
        if (!first) {
            const std::string_view t = trimmed(part);
            const size_t eq = t.find('=');
            const bool encodes = eq == std::string_view::npos
                ? namesEncoding(t)
                : byte_text::equalsAsciiNoCase(trimmed(t.substr(0, eq)), "ENCODING")
                    || byte_text::equalsAsciiNoCase(trimmed(t.substr(0, eq)), "CHARSET");
            if (encodes)
                return;
            head += ';';
        }
        first = false;
        head.append(part);
    });
    return head;
}

bool isUtf16(std::string_view bytes)
{
    return bytes.substr(0, 2) == "\xFF\xFE" || isBigEndianUtf16(bytes);
}

bool asUtf8FromUtf16(std::string_view bytes, std::string& out, size_t& badLine)
{
    return asUtf8FromUnmarkedUtf16(bytes.substr(2), isBigEndianUtf16(bytes), out, badLine);
}

// Line by line, so that a broken character is found on its line. Qt's decoder lets a
// surrogate alone and an odd byte at the end pass, so both are looked for here. A mark
// is left to the caller, not to the decoder, which would take one at the start of any
// line.
bool asUtf8FromUnmarkedUtf16(std::string_view bytes, bool bigEndian, std::string& out, size_t& badLine)
{
    QStringDecoder decoder(bigEndian ? QStringConverter::Utf16BE : QStringConverter::Utf16LE,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    const std::string_view lineFeed = bigEndian ? std::string_view("\0\n", 2) : std::string_view("\n\0", 2);
    out.clear();
    out.reserve(bytes.size());
    badLine = 0;
    for (size_t start = 0; start < bytes.size();) {
        ++badLine;
        size_t end = start;
        while (end + 1 < bytes.size() && bytes.substr(end, 2) != lineFeed)
            end += 2;
        end = std::min(end + 2, bytes.size());
        const QString line = decoder.decode(QByteArrayView(bytes.data() + start, static_cast<qsizetype>(end - start)));
        if ((end - start) % 2 != 0 || decoder.hasError() || !line.isValidUtf16())
            return false;
        out += line.toStdString();
        start = end;
    }
    return true;
}

Decoded decodeValue(const ContentLine& line, Unlabelled unlabelled, std::string& out)
{
    // Most lines name neither a transfer encoding nor a character set: they are the
    // value itself, read as an unlabelled one.
    if (line.parameters.empty() && unlabelled == Unlabelled::Utf8) {
        out.assign(line.value);
        return text::isValidUtf8(out) ? Decoded::Ok : Decoded::BadUtf8;
    }
    const std::string_view encoding = encodingOf(line);
    const auto is = [](std::string_view value, std::initializer_list<std::string_view> names) {
        return std::any_of(names.begin(), names.end(),
                           [value](std::string_view name) { return byte_text::equalsAsciiNoCase(value, name); });
    };
    if (is(encoding, {"QUOTED-PRINTABLE"})) {
        if (!decodeQuotedPrintable(line.value, out))
            return Decoded::BadQuotedPrintable;
    } else if (is(encoding, {"B", "BASE64"})) {
        if (!decodeBase64(line.value, out))
            return Decoded::BadBase64;
    } else {
        out.assign(line.value);
    }
    const std::string_view charset = charsetOf(line);
    if (charset.empty() && unlabelled == Unlabelled::Utf8OrWindows1252) {
        if (!text::isValidUtf8(out))
            out = text::fromWindows1252(out);
        return Decoded::Ok;
    }
    if (charset.empty() || is(charset, {"UTF-8", "UTF8", "US-ASCII"}))
        return text::isValidUtf8(out) ? Decoded::Ok : Decoded::BadUtf8;
    if (is(charset, {"ISO-8859-1", "LATIN1", "WINDOWS-1252", "CP1252"})) {
        out = text::fromWindows1252(out);
        return Decoded::Ok;
    }
    QStringDecoder decoder(byte_text::asciiUpper(charset).c_str(), QStringConverter::Flag::Stateless);
    if (!decoder.isValid())
        return Decoded::UnknownCharset;
    const QString text = decoder.decode(QByteArrayView(out.data(), qsizetype(out.size())));
    if (decoder.hasError())
        return Decoded::BadText;
    out = text.toStdString();
    return Decoded::Ok;
}

std::string unescaped(std::string_view value)
{
    // The text between backslashes is copied a run at a time: most values have none.
    std::string out;
    out.reserve(value.size());
    size_t run = 0;
    for (size_t i = value.find('\\'); i != std::string_view::npos && i + 1 < value.size(); i = value.find('\\', i + 1)) {
        out.append(value.substr(run, i - run));
        const char next = value[++i];
        run = i + 1;
        if (next == 'n' || next == 'N')
            out += '\n';
        else if (next == '\\' || next == ',' || next == ';' || next == ':')
            out += next;
        else {
            out += '\\';
            out += next;
        }
    }
    out.append(value.substr(run));
    return out;
}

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

} // namespace vcard
