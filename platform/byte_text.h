// Text as bytes: the helpers that every reader of the program's files and templates
// shares. ASCII rules only: the answers never depend on the process's locale, so a book,
// a template or a vCard reads the same under any language setting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace byte_text {

// One line of a text, by byte offsets.
struct Line {
    size_t start = 0;  // its first byte
    size_t end = 0;    // the first byte of its line end, or the end of the text
    size_t next = 0;   // the first byte of the following line
};

// Walks a text line by line, in one pass: CR LF, a lone LF and a lone CR each end a line
// (so LF then CR ends a line and then an empty one); a last line without a line end
// still counts; a line end at the very end adds no empty line.
class LineReader {
public:
    explicit LineReader(std::string_view text, size_t from = 0);
    bool next(Line& line);

private:
    size_t lineEnd();
    size_t nextOf(char c, size_t from, size_t& cached);

    static constexpr size_t kUnknown = static_cast<size_t>(-1);
    std::string_view text_;
    size_t pos_;
    size_t nextLf_ = kUnknown;
    size_t nextCr_ = kUnknown;
};

// The text without any of the `blanks` bytes at either end.
std::string_view trimmed(std::string_view s, std::string_view blanks);

// The text without one pair of outer quotes: the same byte at both ends, one of `quotes`.
std::string_view unquoted(std::string_view s, std::string_view quotes);

// ASCII letter case; every other byte stays as it is. Inline: searches call it for
// nearly every byte.
inline char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string asciiUpper(std::string_view s);
// Inline: a vCard's reading compares each line's name and parameters with a few names.
inline bool equalsAsciiNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    }
    return true;
}
bool containsAsciiNoCase(std::string_view haystack, std::string_view needle);

// Where the needle first stands in the haystack at or after `from`, ASCII letter case
// aside, or npos. Fast on long haystacks: many places are looked at in one step.
size_t findAsciiNoCase(std::string_view haystack, std::string_view needle, size_t from = 0);

// The value of a hexadecimal digit (either letter case), or -1 for any other byte.
int hexValue(char c);

} // namespace byte_text
