#include "text.h"

#include <algorithm>

namespace text {
namespace {

// Windows-1252 differs from Latin-1 only in 0x80..0x9F; the five holes map to themselves.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

bool isAscii(std::string_view bytes)
{
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Calls `visit` with each character of the bytes, decoded by the rule of decode(), until
// it answers false. `utf8` says which of the two encodings the bytes are in.
template <class Visit>
void forEachChar(std::string_view bytes, bool utf8, Visit visit)
{
    size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        char32_t c;
        if (b < 0x80) {
            c = b;
            ++i;
        } else if (!utf8) {
            c = b < 0xA0 ? kCp1252High[b - 0x80] : b;
            ++i;
        } else {
            const size_t extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
            c = b & (0x3F >> extra);
            for (size_t k = 1; k <= extra; ++k)
                c = (c << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
            i += extra + 1;
        }
        if (!visit(c))
            return;
    }
}

QString decodeCp1252(std::string_view bytes)
{
    QString result;
    result.reserve(static_cast<qsizetype>(bytes.size()));
    // Every Windows-1252 character lies in the Basic Multilingual Plane: one QChar each.
    forEachChar(bytes, false, [&](char32_t c) {
        result.append(QChar(static_cast<char16_t>(c)));
        return true;
    });
    return result;
}

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char32_t fold(char32_t c)
{
    return QChar::toCaseFolded(c);
}

} // namespace

bool isValidUtf8(std::string_view bytes)
{
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t extra;
        unsigned min;
        unsigned cp;
        if ((b & 0xE0) == 0xC0) { extra = 1; min = 0x80; cp = b & 0x1F; }
        else if ((b & 0xF0) == 0xE0) { extra = 2; min = 0x800; cp = b & 0x0F; }
        else if ((b & 0xF8) == 0xF0) { extra = 3; min = 0x10000; cp = b & 0x07; }
        else return false;
        if (i + extra >= n)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            if ((c & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

QString decode(std::string_view bytes)
{
    if (isAscii(bytes))
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    if (isValidUtf8(bytes))
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return decodeCp1252(bytes);
}

std::string encode(const QString& text)
{
    return text.toStdString();
}

std::string asUtf8(std::string_view bytes)
{
    if (isValidUtf8(bytes))
        return std::string(bytes);
    return encode(decodeCp1252(bytes));
}

size_t shownLength(std::string_view bytes)
{
    if (bytes.size() <= kLongestShown)
        return bytes.size();
    const bool utf8 = isValidUtf8(bytes);
    size_t characters = 0;
    size_t length = 0;
    forEachChar(bytes, utf8, [&](char32_t c) {
        if (characters == kLongestShown)
            return false;
        ++characters;
        length += !utf8 || c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        return true;
    });
    return length;
}

QString shownText(std::string_view bytes)
{
    const size_t shown = shownLength(bytes);
    if (shown == bytes.size())
        return decode(bytes);
    // Decoded by the encoding of the whole name, not of the part shown.
    const std::string_view part = bytes.substr(0, shown);
    QString result = isValidUtf8(bytes) ? QString::fromUtf8(part.data(), static_cast<qsizetype>(part.size()))
                                        : decodeCp1252(part);
    return result + QString::fromUtf8(kEllipsis);
}

bool isBlankText(std::string_view bytes)
{
    bool blank = true;
    forEachChar(bytes, isValidUtf8(bytes), [&](char32_t c) {
        blank = QChar::isSpace(c);
        return blank;
    });
    return blank;
}

std::u32string foldedKey(std::string_view name)
{
    std::u32string folded;
    folded.reserve(name.size());
    forEachChar(name, isValidUtf8(name), [&](char32_t c) {
        folded.push_back(fold(c));
        return true;
    });
    return folded;
}

FoldedName::FoldedName(std::string_view name) : folded_(foldedKey(name)) {}

bool FoldedName::matches(std::string_view candidate) const
{
    // An ASCII start reads the same in both encodings, so a difference there settles it;
    // most names differ within their first letters.
    size_t i = 0;
    for (; i < candidate.size() && static_cast<unsigned char>(candidate[i]) < 0x80; ++i) {
        if (i >= folded_.size() || static_cast<char32_t>(asciiLower(candidate[i])) != folded_[i])
            return false;
    }
    if (i == candidate.size())
        return i == folded_.size();
    // Past it, the encoding is that of the whole name: one that is not valid UTF-8 is
    // read as Windows-1252.
    size_t at = i;
    bool same = true;
    forEachChar(candidate.substr(i), isValidUtf8(candidate), [&](char32_t c) {
        same = at < folded_.size() && fold(c) == folded_[at++];
        return same;
    });
    return same && at == folded_.size();
}

} // namespace text
