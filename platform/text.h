// 8-bit text as the program keeps it (bytes in std::string) and as the widgets show it.
//
// Books made on Windows hold names in the western 8-bit code page (Windows-1252), books
// made here hold UTF-8. Bytes that form valid UTF-8 are read as UTF-8; anything else is
// read as Windows-1252, so both kinds of name show readably. The bytes themselves are
// never rewritten: the store is always handed back what it gave.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text {

// True when the bytes are well-formed UTF-8 (plain ASCII included).
bool isValidUtf8(std::string_view bytes);

// The bytes as readable text: UTF-8 when valid, Windows-1252 otherwise.
QString decode(std::string_view bytes);

// What the user typed, as the bytes the program stores (UTF-8).
std::string encode(const QString& text);

// Windows-1252 bytes (ISO-8859-1 read as browsers read it) as UTF-8.
std::string fromWindows1252(std::string_view bytes);

// The bytes re-encoded as UTF-8 by the rule of decode(); valid UTF-8 comes back unchanged.
std::string asUtf8(std::string_view bytes);

// True when the text holds no character but blanks of any kind (Unicode white space,
// the no-break space among them), or nothing at all.
bool isBlankText(std::string_view bytes);

// The bytes composed (Unicode's NFC: "é" one character, not "e" and a combining
// accent) when they are UTF-8; Windows-1252 text, which holds nothing to compose, as it is.
std::string composedText(std::string_view bytes);

// Puts into `out` the name's characters, decoded by the rule of decode(), composed (NFC)
// and case-folded: equal for two names that match without regard to letter case or to
// how their characters are composed. `out` is reused from name to name, so that keying
// many names allocates nothing (names that need composing aside).
void foldInto(std::u32string& out, std::string_view name);

// A hash of the name's characters as foldInto composes and folds them: equal for two
// names that FoldedName matches, without the memory of a folded copy.
std::uint64_t foldedHash(std::string_view name);

// What stands for a character that is not written as it is: U+FFFD.
constexpr const char* kReplacementCharacter = "\xEF\xBF\xBD";

// How appendDisarmed writes a tab and a line break.
enum class Breaks {
    Kept,     // a tab and a line feed as they are; any other line end is a control like the rest
    Blanked,  // each tab and line break (LF, VT, FF, CR, NEL, LS, PS) as a blank, for output a record a line
};

// Appends the bytes as UTF-8, read by the rule of decode(), each character that drives a
// terminal or turns the text around it written as U+FFFD: the C0 controls (but tab and
// line feed, as `breaks` says), DEL, the C1 controls (U+0080 to U+009F, U+009B an 8-bit
// CSI among them; the Windows-1252 bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D read as them)
// and the bidirectional overrides and isolates (U+202A to U+202E, U+2066 to U+2069). So a
// text that anyone wrote (a mail, a file, a book edited by hand) never moves a cursor,
// changes a colour, sets a window's title or shows a line reordered. Runs of plain bytes
// are copied whole, without decoding. Answers whether any character was replaced.
bool appendDisarmed(std::string& out, std::string_view bytes, Breaks breaks = Breaks::Kept);

// The same, as a new text.
std::string disarmed(std::string_view bytes);

// Whether appendDisarmed would write the bytes as they are (breaks kept): valid UTF-8
// that holds none of the characters it replaces. Most texts are: they need no copy.
bool isDisarmed(std::string_view bytes);

// A name or an address longer than this many characters is shown cut, followed by an
// ellipsis, on the page and in the list: laying out megabytes of one line would hold up
// the window. The bytes themselves stay whole everywhere else.
constexpr size_t kLongestShown = 4095;
constexpr const char* kEllipsis = "\xE2\x80\xA6";

// How many of the bytes the first kLongestShown characters take (all of them for a
// shorter text), characters read by the rule of decode().
size_t shownLength(std::string_view bytes);

// The bytes as the list shows them: decoded, and cut with an ellipsis past
// kLongestShown characters.
QString shownText(std::string_view bytes);

// One name, compared with stored names without regard to letter case nor to how its
// characters are composed: each side is decoded by the rule of decode(), composed (NFC)
// and its letters folded as Unicode folds them, one character at a time, so that a name
// of any length costs nothing until it is compared, and most comparisons end at the
// first letters. Only a text holding characters from U+0300 on (combining marks and up)
// is composed first, into a copy: ASCII and Latin-1 names are compared on their bytes.
// The name's bytes must outlive it.
class FoldedName {
public:
    explicit FoldedName(std::string_view name);
    bool matches(std::string_view candidate) const;

private:
    std::string_view bytes_;
    std::optional<std::string> composed_;  // the name composed, when that differs from its bytes
    bool utf8_;  // how the name's bytes are decoded
};

// A piece of text looked for inside others without regard to letter case, as a user
// types it: both sides read as FoldedName reads them, but folded by Unicode's full case
// folding, so that "strasse" is found in "Straße" and "istanbul" in "İstanbul"
// (names are matched one character for one, as the windows match them). Reuses its
// memory from text to text.
class FoldedNeedle {
public:
    explicit FoldedNeedle(std::string_view needle);
    bool foundIn(std::string_view text) const;

    // ASCII bytes that every text holding the needle holds as they stand, ASCII letter
    // case aside: the longest run of the needle's characters that no character beyond
    // ASCII folds to where they stand. Empty when there is none ("ß", "s"). A text
    // without them is passed over unread, and a search of many texts may look for them
    // first, as grep looks for its words.
    std::string_view literal() const { return literal_; }

    // Where, at or after `from`, the next place lies that a text holding the needle holds
    // (npos when there is none): for a needle that folds to ASCII alone, its own bytes
    // (ASCII letter case aside) or a character beyond ASCII from which a folding gives
    // ASCII (a long s, a ligature, a sharp s...); for another, its literal. A search of
    // many texts reads only the texts around these places: for "smith" the persons who
    // hold "smith", not all those whose address holds its literal "m".
    size_t nextPlace(std::string_view text, size_t from) const;

private:
    std::u32string needle_;
    std::optional<std::string> asciiNeedle_;  // the folded needle's bytes, when all are ASCII
    std::string literal_;
    mutable std::u32string text_;
};

} // namespace text
