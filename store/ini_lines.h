// The lines of the address file as its INI format reads them: for the format itself and
// for the accessor of single values that tests and benchmarks use (store/ini_lookup.h).
#pragma once

#include "store/ini_format.h"

#include "platform/byte_text.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ini {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The blanks that the Windows functions trim: space, tab, the line ends, vertical tab,
// form feed and ^Z (which ends DOS-era files). The no-break space is no blank here.
constexpr std::string_view kBlanks = " \t\r\n\v\f\x1A";

// A Bare line is text without "=": no key for reading, but the line that a write of the
// key of that name fills, as the Windows functions fill it.
enum class Kind { Blank, Header, Key, Bare, Other };

// One line of the file: where it lies, and what it says.
struct Line {
    size_t start = 0;       // first byte of the line
    size_t contentEnd = 0;  // first byte of its line end (or the end of the file)
    size_t next = 0;        // first byte of the following line
    Kind kind = Kind::Blank;
    std::string_view name;  // a header's section name, or a key line's key
    std::string_view value; // a key line's value, quotes removed
};

inline void classify(std::string_view content, Line& line)
{
    const std::string_view t = trimBlanks(content);
    line.name = {};
    line.value = {};
    if (t.empty()) {
        line.kind = Kind::Blank;
        return;
    }
    if (t.front() == '[') {
        const size_t close = t.rfind(']');
        if (close != std::string_view::npos) {
            line.kind = Kind::Header;
            line.name = trimBlanks(t.substr(1, close - 1));
            return;
        }
    }
    const size_t eq = t.find('=');
    if (t.front() == ';') {
        line.kind = Kind::Other;
    } else if (eq == std::string_view::npos) {
        line.kind = Kind::Bare;
        line.name = t;
    } else if (const std::string_view key = trimBlanks(t.substr(0, eq)); key.empty()) {
        line.kind = Kind::Other;  // "=value": no key at all
    } else {
        line.kind = Kind::Key;
        line.name = key;
        line.value = byte_text::unquoted(trimBlanks(t.substr(eq + 1)), "\"'");
    }
}

// Walks the file line by line, in one pass.
class Lines {
public:
    explicit Lines(std::string_view file) : file_(file), lines_(file, file.substr(0, 3) == kUtf8Bom ? 3 : 0) {}

    // Goes on from the line that starts at `start`.
    void moveTo(size_t start) { lines_ = byte_text::LineReader(file_, start); }

    bool next(Line& line)
    {
        byte_text::Line at;
        if (!lines_.next(at))
            return false;
        line.start = at.start;
        line.contentEnd = at.end;
        line.next = at.next;
        classify(file_.substr(line.start, line.contentEnd - line.start), line);
        return true;
    }

private:
    std::string_view file_;
    byte_text::LineReader lines_;
};

// Where the first section of that name lies.
struct Section {
    Line header;
    size_t end = 0;             // start of the next header, or the end of the file
    std::vector<Line> body;     // its lines after the header
};

// The first section of that name, by the rule.
std::optional<Section> findSection(std::string_view file, const NameRule& names, std::string_view name);

// A new key line, with the line end the program writes.
void appendKeyLine(std::string& out, std::string_view key, std::string_view value);

// Ends the content's last line, so that a new line can follow; a lone byte-order mark
// is no line.
void endLastLine(std::string& out);

// A new section of one key, at the end of the content.
void appendSection(std::string& out, std::string_view name, std::string_view key, std::string_view value);

} // namespace ini
