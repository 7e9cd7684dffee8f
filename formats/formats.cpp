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

std::string openingOf(std::string_view bytes)
{
    constexpr size_t kOpening = 4096;
    if (vcard::isUtf16(bytes)) {
        const bool bigEndian = bytes[0] == '\xFE';
        QStringDecoder decoder(bigEndian ? QStringConverter::Utf16BE : QStringConverter::Utf16LE);
        const std::string_view part = bytes.substr(2, 2 * kOpening);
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
    if (vcard::isUtf16(bytes)) {
        std::string utf8;
        size_t badLine = 0;
        if (!vcard::asUtf8FromUtf16(bytes, utf8, badLine)) {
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
