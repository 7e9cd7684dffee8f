#include "platform/text.h"

#include "platform/byte_text.h"

#include <QByteArrayView>
#include <QStringDecoder>
#include <algorithm>
#include <cstdint>
#include <cstring>

namespace text {
namespace {

// Windows-1252 differs from Latin-1 only in 0x80..0x9F; the five holes map to themselves.
// Qt's codec reads whole texts; this table reads one character at a time, as name folding
// does, and stops at the first letter that differs. The tests check that both read every
// byte alike.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// True when every byte is ASCII; eight bytes at a time, since names and addresses are
// mostly ASCII.
bool isAscii(std::string_view bytes)
{
    const size_t n = bytes.size();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        if (word & 0x8080808080808080ULL)
            return false;
    }
    while (i < n && static_cast<unsigned char>(bytes[i]) < 0x80)
        ++i;
    return i == n;
}

// The character at `i` of bytes that are not ASCII there, decoded by the encoding given;
// `i` moves past it. The UTF-8 is known to be well-formed. Qt's codecs decode whole
// texts; names are folded and compared one character at a time instead, so that most
// comparisons end at the first letters and a name of any length costs nothing until then.
char32_t decodeAt(std::string_view bytes, bool utf8, size_t& i)
{
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
        ++i;
        return b;
    }
    if (!utf8) {
        ++i;
        return b < 0xA0 ? kCp1252High[b - 0x80] : b;
    }
    const size_t extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    char32_t c = b & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k)
        c = (c << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
    i += extra + 1;
    return c;
}

// Calls `visit` with each character of the bytes, decoded by the rule of decode(), until
// it answers false. `utf8` says which of the two encodings the bytes are in.
template <class Visit>
void forEachChar(std::string_view bytes, bool utf8, Visit visit)
{
    size_t i = 0;
    while (i < bytes.size()) {
        if (!visit(decodeAt(bytes, utf8, i)))
            return;
    }
}

QString decodeCp1252(std::string_view bytes)
{
    // Opening a codec costs more than decoding a name; Windows-1252 keeps no state from
    // one text to the next, so one decoder serves them all.
    thread_local QStringDecoder decoder("Windows-1252");
    return decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// How many of the bytes, read in the encoding given, the first kLongestShown characters take.
size_t shownLengthAs(std::string_view bytes, bool utf8)
{
    size_t i = 0;
    for (size_t characters = 0; characters < kLongestShown && i < bytes.size(); ++characters)
        decodeAt(bytes, utf8, i);
    return i;
}

char32_t fold(char32_t c)
{
    // ASCII, most of every name, without the call into the Unicode tables.
    if (c < 0x80)
        return static_cast<unsigned char>(byte_text::asciiLower(static_cast<char>(c)));
    return QChar::toCaseFolded(c);
}

} // namespace

bool isValidUtf8(std::string_view bytes)
{
    return QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())).isValidUtf8();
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

std::string fromWindows1252(std::string_view bytes)
{
    return encode(decodeCp1252(bytes));
}

std::string asUtf8(std::string_view bytes)
{
    if (isValidUtf8(bytes))
        return std::string(bytes);
    return fromWindows1252(bytes);
}

size_t shownLength(std::string_view bytes)
{
    return bytes.size() <= kLongestShown ? bytes.size() : shownLengthAs(bytes, isValidUtf8(bytes));
}

QString shownText(std::string_view bytes)
{
    if (bytes.size() <= kLongestShown)
        return decode(bytes);
    // Decoded by the encoding of the whole name, not of the part shown.
    const bool utf8 = isValidUtf8(bytes);
    const std::string_view part = bytes.substr(0, shownLengthAs(bytes, utf8));
    QString result = utf8 ? QString::fromUtf8(part.data(), static_cast<qsizetype>(part.size())) : decodeCp1252(part);
    if (part.size() < bytes.size())
        result += QString::fromUtf8(kEllipsis);
    return result;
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

void foldInto(std::u32string& out, std::string_view name)
{
    out.clear();
    forEachChar(name, isValidUtf8(name), [&](char32_t c) {
        out.push_back(fold(c));
        return true;
    });
}

char32_t foldedFirst(std::string_view name)
{
    if (name.empty())
        return 0;
    size_t i = 0;
    const bool utf8 = static_cast<unsigned char>(name[0]) < 0x80 || isValidUtf8(name);
    return fold(decodeAt(name, utf8, i));
}

FoldedName::FoldedName(std::string_view name) : name_(name), utf8_(isValidUtf8(name)) {}

bool FoldedName::matches(std::string_view candidate) const
{
    // The candidate's encoding is looked up only once a byte outside ASCII asks for it.
    int candidateUtf8 = -1;
    size_t i = 0;
    size_t j = 0;
    while (i < name_.size() && j < candidate.size()) {
        const char a = name_[i];
        const char b = candidate[j];
        if (static_cast<unsigned char>(a) < 0x80 && static_cast<unsigned char>(b) < 0x80) {
            if (byte_text::asciiLower(a) != byte_text::asciiLower(b))
                return false;
            ++i;
            ++j;
            continue;
        }
        if (candidateUtf8 < 0)
            candidateUtf8 = isValidUtf8(candidate) ? 1 : 0;
        if (fold(decodeAt(name_, utf8_, i)) != fold(decodeAt(candidate, candidateUtf8 == 1, j)))
            return false;
    }
    return i == name_.size() && j == candidate.size();
}

FoldedNeedle::FoldedNeedle(std::string_view needle)
{
    foldInto(needle_, needle);
    needleAscii_ = std::all_of(needle_.begin(), needle_.end(), [](char32_t c) { return c < 0x80; });
}

bool FoldedNeedle::foundIn(std::string_view text) const
{
    // ASCII text, most names and addresses, folds to ASCII: searched on its bytes.
    if (isAscii(text)) {
        return needleAscii_ && std::search(text.begin(), text.end(), needle_.begin(), needle_.end(), [](char a, char32_t b) {
                                    return static_cast<char32_t>(byte_text::asciiLower(a)) == b;
                                }) != text.end();
    }
    foldInto(text_, text);
    return std::search(text_.begin(), text_.end(), needle_.begin(), needle_.end()) != text_.end();
}

} // namespace text
