#include "platform/byte_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace byte_text {
namespace {

bool sameLetter(char a, char b)
{
    return asciiLower(a) == asciiLower(b);
}

} // namespace

LineReader::LineReader(std::string_view text, size_t from) : text_(text), pos_(from) {}

bool LineReader::next(Line& line)
{
    if (pos_ >= text_.size())
        return false;
    line.start = pos_;
    const size_t end = lineEnd();
    line.end = end;
    size_t after = end;
    if (end < text_.size())
        after += (text_[end] == '\r' && end + 1 < text_.size() && text_[end + 1] == '\n') ? 2 : 1;
    line.next = after;
    pos_ = after;
    return true;
}

// Where the line at the current position ends. Most lines are short: their first bytes
// are looked at eight at a time, in place, since a call to memchr costs more than a short
// line. A longer line is searched by memchr.
size_t LineReader::lineEnd()
{
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    const char* const data = text_.data();
    const size_t near = std::min(text_.size(), pos_ + 64);
    size_t i = pos_;
#ifdef __SSE2__
    // Sixteen bytes at a time where every processor of the kind compares them in one
    // step (all of x86-64); the rest as on any other.
    const __m128i lf16 = _mm_set1_epi8('\n');
    const __m128i cr16 = _mm_set1_epi8('\r');
    for (; i + 16 <= near; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const int ends = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf16), _mm_cmpeq_epi8(bytes, cr16)));
        if (ends != 0)
            return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(ends)));
    }
#endif
    for (; i + 8 <= near; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        const std::uint64_t lf = word ^ (kOnes * '\n');
        const std::uint64_t cr = word ^ (kOnes * '\r');
        const std::uint64_t found = (((lf - kOnes) & ~lf) | ((cr - kOnes) & ~cr)) & kHighs;
        if (found) {
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            // The lowest byte marked is a CR or an LF for certain (only bytes above one
            // can be marked wrongly), and the lowest byte in memory is the lowest here.
            return i + static_cast<size_t>(__builtin_ctzll(found)) / 8;
#else
            break;  // a CR or an LF among these eight
#endif
        }
    }
    for (; i < near; ++i) {
        if (data[i] == '\n' || data[i] == '\r')
            return i;
    }
    return std::min(nextOf('\n', near, nextLf_), nextOf('\r', near, nextCr_));
}

// Where the next `c` at or after `from` is; each search covers new ground only, so that
// texts with only LF or only CR stay linear.
size_t LineReader::nextOf(char c, size_t from, size_t& cached)
{
    if (cached == kUnknown || cached < from) {
        const void* hit = std::memchr(text_.data() + from, c, text_.size() - from);
        cached = hit ? static_cast<size_t>(static_cast<const char*>(hit) - text_.data()) : text_.size();
    }
    return cached;
}

std::string_view trimmed(std::string_view s, std::string_view blanks)
{
    // The few blanks are compared in place: a search of them (memchr) for each byte
    // looked at costs more, and every line of every file is trimmed.
    const auto isBlank = [blanks](char c) {
        for (const char blank : blanks) {
            if (c == blank)
                return true;
        }
        return false;
    };
    size_t first = 0;
    size_t end = s.size();
    while (first < end && isBlank(s[first]))
        ++first;
    while (end > first && isBlank(s[end - 1]))
        --end;
    return s.substr(first, end - first);
}

std::string_view unquoted(std::string_view s, std::string_view quotes)
{
    if (s.size() >= 2 && s.front() == s.back() && quotes.find(s.front()) != std::string_view::npos)
        return s.substr(1, s.size() - 2);
    return s;
}

std::string asciiUpper(std::string_view s)
{
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool containsAsciiNoCase(std::string_view haystack, std::string_view needle)
{
    return findAsciiNoCase(haystack, needle) != std::string_view::npos;
}

size_t findAsciiNoCase(std::string_view haystack, std::string_view needle, size_t from)
{
    if (from > haystack.size() || needle.size() > haystack.size() - from)
        return std::string_view::npos;
    if (needle.empty())
        return from;
    const size_t n = needle.size();
    const size_t lastStart = haystack.size() - n;
    const char* const data = haystack.data();
    const auto holdsAt = [&](size_t at) { return equalsAsciiNoCase(haystack.substr(at, n), needle); };
    size_t at = from;
#ifdef __SSE2__
    // Sixteen places at a time: those whose first byte and whose last byte both fit the
    // needle's are compared whole (a letter is compared with its small letter after the
    // bit of letter case is set in the byte, which other bytes may fit too: they are
    // compared and fail). Two bytes apart rule out nearly every place.
    const auto fitting = [](char c) {
        const bool letter = asciiLower(c) != c || (c >= 'a' && c <= 'z');
        return std::pair{_mm_set1_epi8(letter ? 0x20 : 0), _mm_set1_epi8(asciiLower(c))};
    };
    const auto [firstCase, firstByte] = fitting(needle.front());
    const auto [lastCase, lastByte] = fitting(needle.back());
    for (; at + 16 <= lastStart + 1; at += 16) {
        const __m128i firsts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        const __m128i lasts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + n - 1));
        auto places = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(firsts, firstCase), firstByte),
                                            _mm_cmpeq_epi8(_mm_or_si128(lasts, lastCase), lastByte))));
        for (; places != 0; places &= places - 1) {
            const size_t place = at + static_cast<size_t>(__builtin_ctz(places));
            if (holdsAt(place))
                return place;
        }
    }
#endif
    for (; at <= lastStart; ++at) {
        if (sameLetter(data[at], needle.front()) && holdsAt(at))
            return at;
    }
    return std::string_view::npos;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace byte_text
