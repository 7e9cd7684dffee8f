// vCard content lines: the syntax of a vCard file, apart from what a card means.
//
// Physical lines end with LF or CR LF, and a lone CR is a byte of its line; but in a file
// without any LF (as old Mac programs write them) CR ends each. A line that a
// blank or a tab begins continues the one before, without that blank; so does any line
// after a quoted-printable line that ends in "=" (vCard 2.1's soft break), without the
// "=". Each content line reads "[group.]NAME[;PARAM...]:VALUE"; parameter values may
// hold ";", ":" and "," inside double quotes. A UTF-8 byte-order mark at the start is
// skipped, and so are empty lines. Windows programs write vCards in UTF-16 with a
// byte-order mark: such a file is made UTF-8 first (asUtf8FromUtf16).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vcard {

struct Parameter {
    // Blanks around dropped. Empty where vCard 2.1 gives a value alone ("PREF",
    // "QUOTED-PRINTABLE").
    std::string_view name;
    // Blanks around dropped, and for a named parameter one pair of outer double quotes.
    std::string_view value;
};

// One content line, unfolded. Its texts point into the input or into the reader, and
// stay valid until the reader's next line.
struct ContentLine {
    size_t line = 0;                    // the physical line it begins at, counted from 1
    std::string_view group;             // "item1" of "item1.EMAIL"; empty without one
    std::string_view name;              // as written
    std::vector<Parameter> parameters;  // in order
    std::string_view value;             // as written
    std::string_view head;              // all before the ":" (group, name, parameters), as written
};

// Reads the content lines of vCard bytes one at a time, in one pass; a content line on one
// physical line is not copied.
class ContentLineReader {
public:
    explicit ContentLineReader(std::string_view bytes);

    enum class Result { Line, NoColon, End };
    // The next content line. NoColon: the one beginning at `line.line` has no ":" outside
    // quotes, and nothing else of `line` is set.
    Result next(ContentLine& line);
    // How many bytes of the input the lines so far took, from its start.
    size_t taken() const;
    // Where the last content line begins in the input: up to taken(), its physical lines
    // with their line ends, folds and all.
    size_t lineStart() const;

private:
    bool nextPhysical(std::string_view& physical);

    std::string_view bytes_;  // without a byte-order mark
    size_t markSize_ = 0;
    char lineEnd_ = '\n';
    size_t pos_ = 0;
    size_t number_ = 0;
    size_t start_ = 0;
    // The end of the physical line last found and where it began: each content line
    // looks at the line after it for a fold, and that line is then read again.
    size_t foundFrom_ = std::string_view::npos;
    size_t foundEnd_ = 0;
    std::string joined_;
};

// The values of a parameter that lists them ("TYPE=home,pref"), each without the quotes
// and blanks around it.
std::vector<std::string_view> listedValues(std::string_view value);

// The character set the line names (CHARSET=, the last one), or an empty text.
std::string_view charsetOf(const ContentLine& line);

// The line's head without the parameters that say how its value is encoded (ENCODING,
// CHARSET, and 2.1's QUOTED-PRINTABLE, BASE64 or 8BIT alone): what the line keeps when its
// value is written anew as plain UTF-8 text. The other parameters stay as written.
std::string plainTextHead(const ContentLine& line);

// UTF-16 text, either byte order, marked by its byte-order mark.
bool isUtf16(std::string_view bytes);

// UTF-16 text with its byte-order mark as UTF-8, line ends and all. False when a
// character is broken (a surrogate alone, an odd byte at the end); then `badLine` is the
// line it is on, counted from 1.
bool asUtf8FromUtf16(std::string_view bytes, std::string& out, size_t& badLine);

// The same for UTF-16 text without a byte-order mark, in the byte order given.
bool asUtf8FromUnmarkedUtf16(std::string_view bytes, bool bigEndian, std::string& out, size_t& badLine);

enum class Decoded { Ok, BadQuotedPrintable, BadBase64, BadUtf8, BadText, UnknownCharset };

// How a value that names no character set is read: vCard 3.0 and 4.0 are UTF-8; a 2.1
// card holds what its writer's system used (Outlook: Windows-1252), so it is read as the
// book reads a name, UTF-8 when it is valid UTF-8 and Windows-1252 when not.
enum class Unlabelled { Utf8, Utf8OrWindows1252 };

// The line's value as UTF-8 text, its transfer encoding (quoted-printable, base64) and
// character set undone: UTF-8 and US-ASCII checked as UTF-8, ISO-8859-1 and Windows-1252
// read as Windows-1252, and any other that Qt can decode (ISO-8859-2, KOI8-R, Shift_JIS,
// Big5...) decoded by Qt: BadText when the value is not text of that set.
Decoded decodeValue(const ContentLine& line, Unlabelled unlabelled, std::string& out);

// A text value with its backslash escapes undone: \\ \, \; \: and \n (or \N) for a line
// break; any other backslash stays.
std::string unescaped(std::string_view value);

// The parts of a structured value ("Smith;Ann;;;"), split at each ";" that no backslash
// escapes; the parts keep their escapes.
std::vector<std::string_view> structuredParts(std::string_view value);

} // namespace vcard
