// The table of formats, and what they share: the opening of a file and its reading as UTF-8.
#include "formats/format.h"

#include "platform/byte_text.h"
#include "vcard/content_line.h"

#include <QByteArrayView>
#include <QStringDecoder>

namespace formats {

// Each format's row, defined in its own file.
extern const Format vcardFormat;
extern const Format ldifFormat;
extern const Format csvFormat;
extern const Format muttFormat;

const std::vector<const Format*>& all()
{
    // In the order they are tried on a file: CSV, which takes any header row, last.
    static const std::vector<const Format*> formats{&vcardFormat, &ldifFormat, &muttFormat, &csvFormat};
    return formats;
}

const Format* named(std::string_view name)
{
    for (const Format* format : all()) {
        if (format->name == name)
            return format;
    }
    return nullptr;
}

std::string names()
{
    std::string text;
    for (const Format* format : all()) {
        if (!text.empty())
            text += '|';
        text += format->name;
    }
    return text;
}

namespace {

constexpr size_t kOpening = 4096;

// How the input is UTF-16, when it is: marked by its byte-order mark, or, without one (as
// some Windows programs save a CSV), known by its NUL bytes: its first character is
// ASCII, and NULs stand far more often at every other place of its opening than at the
// others, which no 8-bit text holds.
struct Utf16 {
    bool is = false;
    bool marked = false;
    bool bigEndian = false;
};

Utf16 utf16Of(std::string_view bytes)
{
    if (vcard::isUtf16(bytes))
        return {true, true, bytes[0] == '\xFE'};
    const std::string_view opening = bytes.substr(0, kOpening & ~size_t(1));
    if (opening.size() < 2 || (opening[0] == '\0') == (opening[1] == '\0'))
        return {};
    size_t nuls[2] = {0, 0};
    for (size_t i = 0; i < opening.size(); ++i)
        nuls[i % 2] += opening[i] == '\0';
    const bool bigEndian = opening[0] == '\0';
    const size_t high = nuls[bigEndian ? 0 : 1];
    const size_t low = nuls[bigEndian ? 1 : 0];
    if (high < opening.size() / 8 || high < 4 * low)
        return {};
    return {true, false, bigEndian};
}

} // namespace

std::string openingOf(std::string_view bytes)
{
    if (const Utf16 utf16 = utf16Of(bytes); utf16.is) {
        QStringDecoder decoder(utf16.bigEndian ? QStringConverter::Utf16BE : QStringConverter::Utf16LE);
        const std::string_view part = bytes.substr(utf16.marked ? 2 : 0, 2 * kOpening);
        const QString text = decoder.decode(QByteArrayView(part.data(), qsizetype(part.size() & ~size_t(1))));
        return text.toStdString();
    }
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    return std::string(bytes.substr(0, kOpening));
}

std::string_view firstLineOf(std::string_view opening)
{
    byte_text::LineReader reader(opening);
    byte_text::Line line;
    while (reader.next(line)) {
        const std::string_view text = opening.substr(line.start, line.end - line.start);
        const std::string_view kept = byte_text::trimmed(text, " \t");
        if (!kept.empty() && kept[0] != '#')
            return text;
    }
    return {};
}

const Format* foundIn(std::string_view bytes)
{
    const std::string opening = openingOf(bytes);
    if (firstLineOf(opening).empty() && opening.find('#') == std::string::npos)
        return &vcardFormat;
    for (const Format* format : all()) {
        if (format->recognises(opening))
            return format;
    }
    return nullptr;
}

Reading readAsUtf8(std::string_view bytes, const Passed& passed, const Take& take,
                   Reading (*readUtf8)(std::string_view text, const Passed& passed, const Take& take))
{
    if (const Utf16 utf16 = utf16Of(bytes); utf16.is) {
        std::string utf8;
        size_t badLine = 0;
        const bool read = utf16.marked ? vcard::asUtf8FromUtf16(bytes, utf8, badLine)
                                       : vcard::asUtf8FromUnmarkedUtf16(bytes, utf16.bigEndian, utf8, badLine);
        if (!read) {
            Reading reading;
            reading.error = Problem{badLine, "invalid UTF-16 text"};
            return reading;
        }
        if (passed)
            passed(bytes.size());  // read from the UTF-8 text alone
        return readUtf8(utf8, {}, take);
    }
    if (bytes.substr(0, 3) != "\xEF\xBB\xBF")
        return readUtf8(bytes, passed, take);
    if (!passed)
        return readUtf8(bytes.substr(3), {}, take);
    return readUtf8(bytes.substr(3), [&](size_t read) { passed(read + 3); }, take);
}

} // namespace formats
