#include "store/book_encoding.h"

namespace book_encoding {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void appendUnit(std::string& out, Encoding encoding, char32_t unit)
{
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    if (encoding == Encoding::Utf16LE) {
        out += low;
        out += high;
    } else {
        out += high;
        out += low;
    }
}

Text fromUtf16(std::string_view bytes, Encoding encoding)
{
    Text result{encoding, {}, bytes.size() % 2 == 0};
    std::string text;
    text.reserve(bytes.size());
    const bool little = encoding == Encoding::Utf16LE;
    auto unitAt = [&](size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return little ? (b << 8 | a) : (a << 8 | b);
    };
    size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const char32_t unit = unitAt(i);
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
            const char32_t next = unitAt(i + 2);
            if (next >= 0xDC00 && next < 0xE000) {
                appendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                i += 2;
                continue;
            }
        }
        if (unit >= 0xD800 && unit < 0xE000) {
            appendUtf8(text, kReplacement);
            result.exact = false;
            continue;
        }
        appendUtf8(text, unit);
    }
    if (i < bytes.size())
        appendUtf8(text, kReplacement);
    result.text = QByteArray::fromStdString(text);
    return result;
}

// The next character of well-formed UTF-8 text, or a replacement for a broken sequence.
char32_t nextChar(std::string_view text, size_t& i)
{
    const auto b = static_cast<unsigned char>(text[i++]);
    if (b < 0x80)
        return b;
    const size_t extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    if (extra == 0 || i + extra > text.size())
        return kReplacement;
    char32_t c = b & (0x3F >> extra);
    for (size_t k = 0; k < extra; ++k) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80)
            return kReplacement;
        c = (c << 6) | (next & 0x3F);
        ++i;
    }
    return c;
}

} // namespace

Text decode(QByteArray bytes)
{
    const std::string_view view(bytes.constData(), static_cast<size_t>(bytes.size()));
    if (view.substr(0, 2) == "\xFF\xFE")
        return fromUtf16(view.substr(2), Encoding::Utf16LE);
    if (view.substr(0, 2) == "\xFE\xFF")
        return fromUtf16(view.substr(2), Encoding::Utf16BE);
    return Text{Encoding::Bytes, std::move(bytes), true};
}

std::string encode(Encoding encoding, std::string text)
{
    if (encoding == Encoding::Bytes)
        return text;
    std::string out;
    out.reserve(text.size() * 2 + 2);
    appendUnit(out, encoding, 0xFEFF);
    size_t i = 0;
    while (i < text.size()) {
        const char32_t c = nextChar(text, i);
        if (c < 0x10000) {
            appendUnit(out, encoding, c);
        } else {
            appendUnit(out, encoding, 0xD800 + ((c - 0x10000) >> 10));
            appendUnit(out, encoding, 0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return out;
}

} // namespace book_encoding
