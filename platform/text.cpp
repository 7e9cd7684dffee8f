#include "platform/text.h"

#include "platform/byte_text.h"

#include <QByteArrayView>
#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// Whether the characters of UTF-8 bytes may read otherwise once composed (Unicode's NFC):
// every character below U+0300, the combining marks' first, is composed already and
// composes with none of the others, and those take the lead bytes 0xCC and up. Most
// names, Latin-1 ones too, need no composing. (Windows-1252 text holds no character that
// composes.)
bool mayCompose(std::string_view utf8)
{
    if (isAscii(utf8))
        return false;
    return std::any_of(utf8.begin(), utf8.end(), [](char b) { return static_cast<unsigned char>(b) >= 0xCC; });
}

// UTF-8 bytes composed (NFC), as UTF-8.
std::string composed(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()))
        .normalized(QString::NormalizationForm_C)
        .toStdString();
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
    // Latin-1, the rest of most western names, folds by two rules (as Unicode's tables
    // give them): the capitals but the multiplication sign to their small letters, the
    // micro sign to the Greek mu.
    if (c < 0x100) {
        if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
            return c + 0x20;
        return c == 0xB5 ? 0x03BC : c;
    }
    return QChar::toCaseFolded(c);
}

// The characters whose full case folding is more than one character (Unicode's
// CaseFolding.txt, status F), in code point order. Qt folds by the simple folding only,
// one character for one (QChar::toCaseFolded has room for no more, and
// QString::toCaseFolded keeps the length), so "Straße" would never hold "strasse".
struct FullFolding {
    char16_t from;
    char16_t to[3];  // unused places 0
};
constexpr FullFolding kFullFoldings[] = {
    {0x00DF, {0x0073, 0x0073}}, {0x0130, {0x0069, 0x0307}}, {0x0149, {0x02BC, 0x006E}},
    {0x01F0, {0x006A, 0x030C}}, {0x0390, {0x03B9, 0x0308, 0x0301}}, {0x03B0, {0x03C5, 0x0308, 0x0301}},
    {0x0587, {0x0565, 0x0582}}, {0x1E96, {0x0068, 0x0331}}, {0x1E97, {0x0074, 0x0308}},
    {0x1E98, {0x0077, 0x030A}}, {0x1E99, {0x0079, 0x030A}}, {0x1E9A, {0x0061, 0x02BE}},
    {0x1E9E, {0x0073, 0x0073}}, {0x1F50, {0x03C5, 0x0313}}, {0x1F52, {0x03C5, 0x0313, 0x0300}},
    {0x1F54, {0x03C5, 0x0313, 0x0301}}, {0x1F56, {0x03C5, 0x0313, 0x0342}}, {0x1F80, {0x1F00, 0x03B9}},
    {0x1F81, {0x1F01, 0x03B9}}, {0x1F82, {0x1F02, 0x03B9}}, {0x1F83, {0x1F03, 0x03B9}},
    {0x1F84, {0x1F04, 0x03B9}}, {0x1F85, {0x1F05, 0x03B9}}, {0x1F86, {0x1F06, 0x03B9}},
    {0x1F87, {0x1F07, 0x03B9}}, {0x1F88, {0x1F00, 0x03B9}}, {0x1F89, {0x1F01, 0x03B9}},
    {0x1F8A, {0x1F02, 0x03B9}}, {0x1F8B, {0x1F03, 0x03B9}}, {0x1F8C, {0x1F04, 0x03B9}},
    {0x1F8D, {0x1F05, 0x03B9}}, {0x1F8E, {0x1F06, 0x03B9}}, {0x1F8F, {0x1F07, 0x03B9}},
    {0x1F90, {0x1F20, 0x03B9}}, {0x1F91, {0x1F21, 0x03B9}}, {0x1F92, {0x1F22, 0x03B9}},
    {0x1F93, {0x1F23, 0x03B9}}, {0x1F94, {0x1F24, 0x03B9}}, {0x1F95, {0x1F25, 0x03B9}},
    {0x1F96, {0x1F26, 0x03B9}}, {0x1F97, {0x1F27, 0x03B9}}, {0x1F98, {0x1F20, 0x03B9}},
    {0x1F99, {0x1F21, 0x03B9}}, {0x1F9A, {0x1F22, 0x03B9}}, {0x1F9B, {0x1F23, 0x03B9}},
    {0x1F9C, {0x1F24, 0x03B9}}, {0x1F9D, {0x1F25, 0x03B9}}, {0x1F9E, {0x1F26, 0x03B9}},
    {0x1F9F, {0x1F27, 0x03B9}}, {0x1FA0, {0x1F60, 0x03B9}}, {0x1FA1, {0x1F61, 0x03B9}},
    {0x1FA2, {0x1F62, 0x03B9}}, {0x1FA3, {0x1F63, 0x03B9}}, {0x1FA4, {0x1F64, 0x03B9}},
    {0x1FA5, {0x1F65, 0x03B9}}, {0x1FA6, {0x1F66, 0x03B9}}, {0x1FA7, {0x1F67, 0x03B9}},
    {0x1FA8, {0x1F60, 0x03B9}}, {0x1FA9, {0x1F61, 0x03B9}}, {0x1FAA, {0x1F62, 0x03B9}},
    {0x1FAB, {0x1F63, 0x03B9}}, {0x1FAC, {0x1F64, 0x03B9}}, {0x1FAD, {0x1F65, 0x03B9}},
    {0x1FAE, {0x1F66, 0x03B9}}, {0x1FAF, {0x1F67, 0x03B9}}, {0x1FB2, {0x1F70, 0x03B9}},
    {0x1FB3, {0x03B1, 0x03B9}}, {0x1FB4, {0x03AC, 0x03B9}}, {0x1FB6, {0x03B1, 0x0342}},
    {0x1FB7, {0x03B1, 0x0342, 0x03B9}}, {0x1FBC, {0x03B1, 0x03B9}}, {0x1FC2, {0x1F74, 0x03B9}},
    {0x1FC3, {0x03B7, 0x03B9}}, {0x1FC4, {0x03AE, 0x03B9}}, {0x1FC6, {0x03B7, 0x0342}},
    {0x1FC7, {0x03B7, 0x0342, 0x03B9}}, {0x1FCC, {0x03B7, 0x03B9}}, {0x1FD2, {0x03B9, 0x0308, 0x0300}},
    {0x1FD3, {0x03B9, 0x0308, 0x0301}}, {0x1FD6, {0x03B9, 0x0342}}, {0x1FD7, {0x03B9, 0x0308, 0x0342}},
    {0x1FE2, {0x03C5, 0x0308, 0x0300}}, {0x1FE3, {0x03C5, 0x0308, 0x0301}}, {0x1FE4, {0x03C1, 0x0313}},
    {0x1FE6, {0x03C5, 0x0342}}, {0x1FE7, {0x03C5, 0x0308, 0x0342}}, {0x1FF2, {0x1F7C, 0x03B9}},
    {0x1FF3, {0x03C9, 0x03B9}}, {0x1FF4, {0x03CE, 0x03B9}}, {0x1FF6, {0x03C9, 0x0342}},
    {0x1FF7, {0x03C9, 0x0342, 0x03B9}}, {0x1FFC, {0x03C9, 0x03B9}}, {0xFB00, {0x0066, 0x0066}},
    {0xFB01, {0x0066, 0x0069}}, {0xFB02, {0x0066, 0x006C}}, {0xFB03, {0x0066, 0x0066, 0x0069}},
    {0xFB04, {0x0066, 0x0066, 0x006C}}, {0xFB05, {0x0073, 0x0074}}, {0xFB06, {0x0073, 0x0074}},
    {0xFB13, {0x0574, 0x0576}}, {0xFB14, {0x0574, 0x0565}}, {0xFB15, {0x0574, 0x056B}},
    {0xFB16, {0x057E, 0x0576}}, {0xFB17, {0x0574, 0x056D}},
};

// Why this table and not ICU's u_strFoldCase, which Qt loads: a text is folded here from
// its own bytes (UTF-8 or Windows-1252) straight into the UTF-32 the search compares,
// where ICU folds UTF-16 strings (a conversion there and back for each text); a search for
// ASCII letters folds only the rare texts that hold one of these characters
// (foldsToAsciiAt), so folding is seldom what a search costs; and the table also tells
// which ASCII letters a folding can give (literalOf, foldsToAsciiAt), which ICU's
// interface cannot list. Linking ICU itself would add its headers and a dependency of our
// own beside Qt's.

// Appends the character's full case folding: as fold() does, save for the characters above.
void appendFullyFolded(std::u32string& out, char32_t c)
{
    // Of Latin-1, the letters of most western names, only the sharp s folds to more than
    // one character, and none folds to the combining dot: no search of the table.
    if (c < 0x100 && c != 0x00DF) {
        out.push_back(fold(c));
        return;
    }
    const auto row = std::lower_bound(std::begin(kFullFoldings), std::end(kFullFoldings), c,
                                      [](const FullFolding& f, char32_t wanted) { return f.from < wanted; });
    if (row != std::end(kFullFoldings) && row->from == c) {
        for (const char16_t to : row->to) {
            if (to)
                out.push_back(to);
        }
    } else {
        out.push_back(fold(c));
    }
    // Full folding keeps the dot of a capital I with dot above as a combining dot after
    // the i; a small i has that dot already, and whoever types "istanbul" means
    // "İstanbul". Dropped wherever it follows an i, so that both sides agree.
    if (out.size() >= 2 && out.back() == 0x0307 && out[out.size() - 2] == U'i')
        out.pop_back();
}

// Puts into `out` the text's characters, decoded by the rule of decode(), composed (NFC)
// and fully case-folded.
void fullyFoldInto(std::u32string& out, std::string_view text)
{
    out.clear();
    const bool utf8 = isValidUtf8(text);
    const std::string composedText = utf8 && mayCompose(text) ? composed(text) : std::string();
    if (!composedText.empty())
        text = composedText;
    out.reserve(text.size());  // a character for each byte at most, but for a few foldings
    for (size_t i = 0; i < text.size();) {
        // An ASCII byte is its character in either encoding, folds to one ASCII letter,
        // and is no combining dot: most of every name needs no table.
        const char b = text[i];
        if (static_cast<unsigned char>(b) < 0x80) {
            out.push_back(static_cast<unsigned char>(byte_text::asciiLower(b)));
            ++i;
        } else {
            appendFullyFolded(out, decodeAt(text, utf8, i));
        }
    }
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
    // A name begins with a letter far more often than not: no need to read it whole.
    if (!bytes.empty() && static_cast<unsigned char>(bytes[0]) > ' ' && static_cast<unsigned char>(bytes[0]) < 0x80)
        return false;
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
    // ASCII, most names, folds without decoding.
    if (isAscii(name)) {
        for (const char c : name)
            out.push_back(static_cast<unsigned char>(byte_text::asciiLower(c)));
        return;
    }
    const bool utf8 = isValidUtf8(name);
    const std::string composedName = utf8 && mayCompose(name) ? composed(name) : std::string();
    forEachChar(composedName.empty() ? name : composedName, utf8, [&](char32_t c) {
        out.push_back(fold(c));
        return true;
    });
}

std::uint64_t foldedHash(std::string_view name)
{
    // FNV-1a over the folded characters.
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    const auto mix = [&hash](char32_t c) { hash = (hash ^ c) * 0x100000001B3ULL; };
    if (isAscii(name)) {
        for (const char c : name)
            mix(static_cast<unsigned char>(byte_text::asciiLower(c)));
        return hash;
    }
    const bool utf8 = isValidUtf8(name);
    const std::string composedName = utf8 && mayCompose(name) ? composed(name) : std::string();
    forEachChar(composedName.empty() ? name : composedName, utf8, [&](char32_t c) {
        mix(fold(c));
        return true;
    });
    return hash;
}

std::string composedText(std::string_view bytes)
{
    return isValidUtf8(bytes) && mayCompose(bytes) ? composed(bytes) : std::string(bytes);
}

namespace {

// Compares the name's characters with the candidate's, one for one, folded. The
// candidate's encoding is looked up (`candidateIsUtf8`) only once a byte outside ASCII
// asks for it. Up to there neither needs composing, and a difference between two ASCII
// letters is one that no composing undoes: no character composes with an ASCII one after
// it, nor composes to one, so a name read as ASCII that far never equals the candidate.
template <class IsUtf8>
bool foldedEqual(std::string_view name, bool nameUtf8, std::string_view candidate, IsUtf8 candidateIsUtf8)
{
    int candidateUtf8 = -1;
    size_t i = 0;
    size_t j = 0;
    while (i < name.size() && j < candidate.size()) {
        const char a = name[i];
        const char b = candidate[j];
        if (static_cast<unsigned char>(a) < 0x80 && static_cast<unsigned char>(b) < 0x80) {
            if (byte_text::asciiLower(a) != byte_text::asciiLower(b))
                return false;
            ++i;
            ++j;
            continue;
        }
        if (candidateUtf8 < 0)
            candidateUtf8 = candidateIsUtf8() ? 1 : 0;
        if (fold(decodeAt(name, nameUtf8, i)) != fold(decodeAt(candidate, candidateUtf8 == 1, j)))
            return false;
    }
    return i == name.size() && j == candidate.size();
}

} // namespace

FoldedName::FoldedName(std::string_view name) : bytes_(name), utf8_(true)
{
    // Most names are ASCII: valid UTF-8, composed already.
    if (isAscii(name))
        return;
    utf8_ = isValidUtf8(name);
    if (utf8_ && mayCompose(name))
        composed_ = composed(name);
}

bool FoldedName::matches(std::string_view candidate) const
{
    // The same bytes are read in the same encoding, so they are the same name: the key
    // of every person's address, say, is spelled as it is looked for.
    if (candidate == bytes_)
        return true;
    const std::string_view name = composed_ ? std::string_view(*composed_) : bytes_;
    bool composeFirst = false;
    const bool equal = foldedEqual(name, utf8_, candidate, [&] {
        const bool utf8 = isValidUtf8(candidate);
        composeFirst = utf8 && mayCompose(candidate);
        return utf8;
    });
    if (!composeFirst)
        return equal;
    return foldedEqual(name, utf8_, composed(candidate), [] { return true; });
}

namespace {

// Whether the needle's ASCII character at `i` can stand there in the folding of a
// character beyond ASCII: a byte outside ASCII decodes to a character outside ASCII in
// either encoding, and an ASCII byte is its own character, so an ASCII character of the
// folded text comes from its own byte unless a folding below gives it. Of the simple
// foldings the long s gives "s" and the Kelvin sign "k"; the capital I with dot above
// gives a lone "i" (its dot is dropped); a longer full folding gives its ASCII character
// only beside its other characters, so it is ruled out where the needle holds others.
// Composing gives the Kelvin sign's "K" too, the Greek question mark's ";" and the
// Greek varia's "`".
bool foldedFromBeyondAsciiAt(const std::u32string& needle, size_t i)
{
    const char32_t c = needle[i];
    if (c == U's' || c == U'k' || c == U'i' || c == U';' || c == U'`')
        return true;
    const auto fits = [&](const FullFolding& f, size_t p) {
        for (size_t q = 0; q < std::size(f.to) && f.to[q]; ++q) {
            const size_t j = i - p + q;  // wraps below 0 to past the end
            if (j < needle.size() && needle[j] != f.to[q])
                return false;
        }
        return true;
    };
    return std::any_of(std::begin(kFullFoldings), std::end(kFullFoldings), [&](const FullFolding& f) {
        for (size_t p = 0; p < std::size(f.to) && f.to[p]; ++p) {
            if (f.to[p] == c && fits(f, p))
                return true;
        }
        return false;
    });
}

// The longest run of the folded needle's ASCII characters that only their own bytes give,
// among its first characters: a literal is a filter, and a run found there filters as well
// as a longer one further on, while each character costs a look through the foldings (a
// name of ten million characters, pasted whole, took a second).
std::string literalOf(const std::u32string& needle)
{
    constexpr size_t kLooked = 4096;
    const size_t looked = std::min(needle.size(), kLooked);
    std::string longest;
    std::string run;
    for (size_t i = 0; i <= looked; ++i) {
        if (i < looked && needle[i] < 0x80 && !foldedFromBeyondAsciiAt(needle, i)) {
            run += static_cast<char>(needle[i]);
            continue;
        }
        if (run.size() > longest.size())
            longest = run;
        run.clear();
    }
    return longest;
}

// Whether the character whose bytes start at `i` (a byte 0x9F or from 0xC4 on) is one from
// which a folding or composing gives ASCII, or the combining dot that is dropped after an
// i: the sharp s (and its capital), the capital I with dot above, the n after an
// apostrophe, the j with caron, the long s, the combining dot, the Greek question mark,
// h, t, w, y and a with their marks, the Greek varia, the Kelvin sign and the Latin
// ligatures, in UTF-8; and the sharp s of Windows-1252 (0xDF), which UTF-8 text seldom
// holds as a lead byte. A few other texts are answered yes: they are then read whole.
bool foldsToAsciiAt(std::string_view text, size_t i)
{
    const auto at = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
    switch (at(0)) {
    case 0x9F:
        return i > 0 && static_cast<unsigned char>(text[i - 1]) == 0xC3;
    case 0xC4:
    case 0xC7:
        return at(1) == 0xB0;
    case 0xC5:
        return at(1) == 0x89 || at(1) == 0xBF;
    case 0xCC:
        return at(1) == 0x87;
    case 0xCD:
        return at(1) == 0xBE;
    case 0xDF:
        return true;
    case 0xE1:
        return (at(1) == 0xBA && at(2) >= 0x96 && at(2) <= 0x9E) || (at(1) == 0xBF && at(2) == 0xAF);
    case 0xE2:
        return at(1) == 0x84 && at(2) == 0xAA;
    case 0xEF:
        return at(1) == 0xAC && at(2) >= 0x80 && at(2) <= 0x86;
    default:
        return false;
    }
}

// Where the first character from `from` on that foldsToAsciiAt lies, looking no further
// than `end`; npos when there is none.
size_t nextFoldingToAscii(std::string_view text, size_t from, size_t end)
{
    end = std::min(end, text.size());
    const auto maybe = [](unsigned char b) { return b >= 0xC4 || b == 0x9F; };
    size_t i = from;
#ifdef __SSE2__
    // Sixteen bytes at a time: most bytes of a book are ASCII, and of the others most
    // are Latin-1 letters (0xC3 and a byte from 0x80 on), which start none of these.
    const __m128i highest = _mm_set1_epi8(static_cast<char>(0xC4));
    const __m128i sharpS = _mm_set1_epi8(static_cast<char>(0x9F));
    for (; i + 16 <= end; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        auto marked = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
            _mm_cmpeq_epi8(_mm_max_epu8(bytes, highest), bytes), _mm_cmpeq_epi8(bytes, sharpS))));
        for (; marked != 0; marked &= marked - 1) {
            const size_t place = i + static_cast<size_t>(__builtin_ctz(marked));
            if (foldsToAsciiAt(text, place))
                return place;
        }
    }
#endif
    for (; i < end; ++i) {
        if (maybe(static_cast<unsigned char>(text[i])) && foldsToAsciiAt(text, i))
            return i;
    }
    return std::string_view::npos;
}

} // namespace

FoldedNeedle::FoldedNeedle(std::string_view needle)
{
    fullyFoldInto(needle_, needle);
    if (std::all_of(needle_.begin(), needle_.end(), [](char32_t c) { return c < 0x80; }))
        asciiNeedle_.emplace(needle_.begin(), needle_.end());
    literal_ = literalOf(needle_);
}

bool FoldedNeedle::foundIn(std::string_view text) const
{
    // ASCII text, most names and addresses, folds to ASCII: searched on its bytes.
    if (isAscii(text))
        return asciiNeedle_ && byte_text::containsAsciiNoCase(text, *asciiNeedle_);
    if (asciiNeedle_) {
        // An ASCII needle is answered on the bytes too, but for two cases: a character
        // composed with marks after the bytes found ("h" and a combining circumflex),
        // and characters that fold to ASCII (foldsToAsciiAt).
        const size_t at = byte_text::findAsciiNoCase(text, *asciiNeedle_);
        const size_t end = at + asciiNeedle_->size();
        if (at != std::string_view::npos
            && (end == text.size() || static_cast<unsigned char>(text[end]) < 0x80 || !isValidUtf8(text)))
            return true;
        if (at == std::string_view::npos && nextFoldingToAscii(text, 0, text.size()) == std::string_view::npos)
            return false;
    }
    if (!literal_.empty() && !byte_text::containsAsciiNoCase(text, literal_))
        return false;
    fullyFoldInto(text_, text);
    return std::search(text_.begin(), text_.end(), needle_.begin(), needle_.end()) != text_.end();
}

size_t FoldedNeedle::nextPlace(std::string_view text, size_t from) const
{
    if (!asciiNeedle_)
        return literal_.empty() ? (from <= text.size() ? from : std::string_view::npos)
                                : byte_text::findAsciiNoCase(text, literal_, from);
    const std::string_view needle = *asciiNeedle_;
    if (needle.empty() || from > text.size())
        return from <= text.size() ? from : std::string_view::npos;
    const auto holdsAt = [&](size_t at) {
        return at + needle.size() <= text.size() && byte_text::equalsAsciiNoCase(text.substr(at, needle.size()), needle);
    };
    size_t at = from;
#ifdef __SSE2__
    // One pass, sixteen places at a time, for both kinds of place: where the needle's first
    // and last bytes stand (compared as findAsciiNoCase compares them), and where a byte
    // may start a character that folds to ASCII. (Two searches, one up to the other's
    // place, read the file twice: show took half as long again as grep.)
    const auto fitting = [](char c) {
        const bool letter = byte_text::asciiLower(c) != c || (c >= 'a' && c <= 'z');
        return std::pair{_mm_set1_epi8(letter ? 0x20 : 0), _mm_set1_epi8(byte_text::asciiLower(c))};
    };
    const auto [firstCase, firstByte] = fitting(needle.front());
    const auto [lastCase, lastByte] = fitting(needle.back());
    const __m128i highest = _mm_set1_epi8(static_cast<char>(0xC4));
    const __m128i sharpS = _mm_set1_epi8(static_cast<char>(0x9F));
    const size_t n = needle.size();
    for (; n <= text.size() && at + 16 <= text.size() - n + 1; at += 16) {
        const __m128i firsts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
        const __m128i lasts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at + n - 1));
        const __m128i fits = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(firsts, firstCase), firstByte),
                                           _mm_cmpeq_epi8(_mm_or_si128(lasts, lastCase), lastByte));
        const __m128i folds = _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(firsts, highest), firsts),
                                           _mm_cmpeq_epi8(firsts, sharpS));
        for (auto marked = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(fits, folds))); marked != 0;
             marked &= marked - 1) {
            const size_t place = at + static_cast<size_t>(__builtin_ctz(marked));
            if (foldsToAsciiAt(text, place) || holdsAt(place))
                return place;
        }
    }
#endif
    for (; at < text.size(); ++at) {
        if (foldsToAsciiAt(text, at) || holdsAt(at))
            return at;
    }
    return std::string_view::npos;
}

namespace {

// What a byte of valid UTF-8 starts, for appendDisarmed: a plain run goes on, or the
// character there needs a look. Only these can start what is replaced or blanked: a C0
// control, DEL, the lead byte of U+0080 to U+00BF (C1, NEL), and that of U+2000 to U+203F
// (LS, PS, the overrides) and U+2040 to U+207F (the isolates).
enum class Start : unsigned char { Plain, C0, Look };

constexpr std::array<Start, 256> kStarts = [] {
    std::array<Start, 256> starts{};
    for (size_t c = 0; c < 0x20; ++c)
        starts[c] = Start::C0;
    starts[0x7F] = Start::C0;
    starts[0xC2] = starts[0xE2] = Start::Look;
    return starts;
}();

// What the character at the start of `at` is, for appendDisarmed, the character being
// one that kStarts says to look at, and how many bytes it takes.
struct Special {
    enum Kind { Plain, Control, LineBreak } kind = Plain;  // a line break that is no control: LS, PS
    bool breaks = false;  // a tab or a line break, written as a blank when breaks are blanked
    size_t length = 1;
};

Special specialAt(std::string_view at)
{
    const auto byte = [&](size_t i) { return i < at.size() ? static_cast<unsigned char>(at[i]) : 0; };
    const unsigned char lead = byte(0);
    if (lead < 0x20 || lead == 0x7F)
        return {Special::Control, lead == '\t' || (lead >= '\n' && lead <= '\r'), 1};
    if (lead == 0xC2 && byte(1) >= 0x80 && byte(1) <= 0x9F)
        return {Special::Control, byte(1) == 0x85, 2};  // NEL breaks a line
    if (lead == 0xE2 && byte(1) == 0x80 && (byte(2) == 0xA8 || byte(2) == 0xA9))
        return {Special::LineBreak, true, 3};
    if (lead == 0xE2 && ((byte(1) == 0x80 && byte(2) >= 0xAA && byte(2) <= 0xAE)
                         || (byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9)))
        return {Special::Control, false, 3};
    return {};
}

bool appendDisarmedUtf8(std::string& out, std::string_view utf8, Breaks breaks)
{
    bool replaced = false;
    const auto plain = [](char c) { return kStarts[static_cast<unsigned char>(c)] == Start::Plain; };
    for (size_t i = 0; i < utf8.size();) {
        const size_t run = static_cast<size_t>(std::find_if_not(utf8.begin() + i, utf8.end(), plain) - utf8.begin());
        out.append(utf8, i, run - i);
        i = run;
        if (i == utf8.size())
            break;
        const Special special = specialAt(utf8.substr(i));
        const char c = utf8[i];
        if (breaks == Breaks::Blanked && special.breaks) {
            out += ' ';
        } else if (special.kind != Special::Control || (breaks == Breaks::Kept && (c == '\t' || c == '\n'))) {
            out.append(utf8, i, special.length);
        } else {
            out += kReplacementCharacter;
            replaced = true;
        }
        i += special.length;
    }
    return replaced;
}

} // namespace

bool appendDisarmed(std::string& out, std::string_view bytes, Breaks breaks)
{
    // Valid UTF-8, nearly every text, is read from its own bytes, without a copy.
    if (isValidUtf8(bytes))
        return appendDisarmedUtf8(out, bytes, breaks);
    return appendDisarmedUtf8(out, fromWindows1252(bytes), breaks);
}

namespace {

// The length of the run of printable ASCII (space to '~') that starts the text, eight
// bytes at a time: most names and addresses are that whole.
size_t printableAsciiRun(std::string_view bytes)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + at, 8);
        const std::uint64_t below = (word - kOnes * 0x20) & ~word & kHighs;  // a byte under a space
        const std::uint64_t del = word ^ (kOnes * 0x7F);
        const std::uint64_t isDel = (del - kOnes) & ~del & kHighs;
        if ((word & kHighs) | below | isDel)
            break;
    }
    while (at < bytes.size() && bytes[at] >= 0x20 && bytes[at] < 0x7F)
        ++at;
    return at;
}

} // namespace

bool isDisarmed(std::string_view bytes)
{
    // A text that begins with plain ASCII is as valid and as harmless as its rest.
    bytes.remove_prefix(printableAsciiRun(bytes));
    if (bytes.empty())
        return true;
    const auto plain = [](char c) { return kStarts[static_cast<unsigned char>(c)] == Start::Plain; };
    for (auto at = std::find_if_not(bytes.begin(), bytes.end(), plain); at != bytes.end();
         at = std::find_if_not(at + 1, bytes.end(), plain)) {
        const Special special = specialAt(bytes.substr(static_cast<size_t>(at - bytes.begin())));
        if (special.kind == Special::Control && *at != '\t' && *at != '\n')
            return false;
    }
    return isValidUtf8(bytes);
}

std::string disarmed(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    appendDisarmed(out, bytes);
    return out;
}

} // namespace text
