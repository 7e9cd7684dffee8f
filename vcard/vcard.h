// vCards, read and written: bytes in, persons out, and back. Pure; nothing here touches a
// file or the book.
//
// Reading takes vCard 2.1, 3.0 and 4.0 as phones and mail programs write them: folded
// lines (a blank or tab after a line break, and 2.1's quoted-printable soft breaks),
// quoted-printable and base64 values with a CHARSET (any that Qt can decode), 8-bit 2.1
// values with none (UTF-8, else Windows-1252), backslash escapes, property
// groups ("item1.EMAIL"), names in any letter case, CR LF, LF or CR alone, a UTF-8
// byte-order mark, UTF-16 with its byte-order mark. Of each card it takes the name (FN,
// else N, else ORG for a company) and one address: of the EMAILs that are not empty, the
// first marked preferred (PREF=1 in 4.0; TYPE=PREF, a bare PREF or "pref" among the TYPE
// values in 2.1 and 3.0), else the first. A card without an address is left out: the
// book is a directory of e-mail addresses. A value is judged only where the card needs
// it: a card whose name or address cannot be decoded is left out, with the line and the
// reason, while an ORG beside an FN, or an EMAIL after the one taken, may hold anything. The name and the
// address are handed over as the card holds them, control characters and all: what the
// book may hold is the book's to say (store/person_gate.h).
//
// The content lines themselves (folding, groups, parameters, value decoding) are read by
// vcard/content_line.h; here is what they mean for a card.
//
// Writing gives vCard 3.0: UTF-8, CR LF, text escaped, lines folded at 75 octets
// without cutting a character. Each card carries a UID, a name-based UUID (version 5)
// of the person's name folded as the book matches names: the same person gets the same
// UID in every export, and servers (CardDAV) that key cards by UID take them. A control
// character other than tab, which no vCard 3.0 value may hold, is written as U+FFFD.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vcard {

// One person: UTF-8 text.
struct Person {
    std::string name;
    std::string address;
    size_t line = 0;      // where the person's card begins, when read
};

// Something wrong at a line of the input.
struct Problem {
    size_t line = 0;
    std::string what;
};

struct Cards {
    std::vector<Person> persons;   // the cards that give a person, in order
    // Cards left out (no name, no address, a value it needs that cannot be decoded, a line
    // without ":"), and why, at the card's line or at the line that cannot be read.
    std::vector<Problem> skipped;
    // Set when the input's structure cannot be read (not vCard, a card without END:VCARD,
    // broken UTF-16): then none of it is to be taken.
    std::optional<Problem> error;
};

// Told, as reading goes on, how many bytes from the input's start are read for good:
// nothing read() answers points into them, and they are not looked at again. The input
// of a large file can be given back as it is read.
using Passed = std::function<void(size_t bytes)>;

Cards read(std::string_view bytes, const Passed& passed = {});

// Takes each person as the card that gives it ends, in order; its texts may be moved
// from. What was taken is not to be used when the input turns out unsound later on
// (Cards::error).
using Take = std::function<void(Person& person)>;

// Reads as read() does, but hands each person to `take` instead of keeping it in
// Cards::persons: a large file's persons need not all be held at once as strings.
Cards read(std::string_view bytes, const Passed& passed, const Take& take);

// The persons as vCard 3.0. Their name and address are UTF-8.
std::string write(const std::vector<Person>& persons);

// Writes cards one at a time, as write() does, so that a large book can be exported a
// card at a time without a copy of the whole. It keeps its working room from card to
// card: one writer serves a whole export.
class CardWriter {
public:
    // Appends the person's card to `out`. The name and address are UTF-8.
    void append(std::string& out, std::string_view name, std::string_view address);
    // Appends the UID of the person's card.
    void appendUid(std::string& out, std::string_view name);

    // Given what append() has written so far, while it writes a long value: a caller may
    // send it on and clear it, so that a card is never held whole.
    std::function<void(std::string& out)> spill;

private:
    void appendValue(std::string& out, std::string_view value);
    void endLine(std::string& out);

    std::u32string folded_;
    std::string key_;
    std::string line_;  // the content line being written, as far as it is not yet folded
    size_t room_ = 75;  // the room in the physical line that line_ begins
};

// Where read() finds what it takes from a card: the physical line (counted from 1) at
// which each content line begins, 0 for none. For an editor of another program's card,
// so that it changes the very lines that reading takes.
struct CardLines {
    size_t fn = 0;     // the FN the name is read from (the first)
    size_t n = 0;      // the N (the first)
    size_t email = 0;  // the EMAIL the address is read from
    size_t end = 0;    // END:VCARD
};
CardLines linesOf(std::string_view card);

// The pieces of write(), for an editor of cards: a text value escaped (control
// characters replaced), N's value made from a name, and a content line folded and ended
// with `lineEnd`.
void appendEscaped(std::string& out, std::string_view value);
// The family-name part and the given-name part of a name, as N takes them: those before
// and after the comma of "Smith, John", or the second and the first word of a name of two
// words; otherwise the whole name is the family name, and the given part is empty.
struct NameParts {
    std::string_view family;
    std::string_view given;
};
NameParts partsOfName(std::string_view name);
// A part of N's value (escaped) as a name read from N shows it: unescaped, a list's commas
// as blanks, blanks around dropped.
std::string shownPartOfN(std::string_view part);
// N's value for the name; `prefixes` and `suffixes` (N's honorific parts, escaped as a
// card writes them) go in as they are.
void appendStructuredName(std::string& out, std::string_view name, std::string_view prefixes = {},
                          std::string_view suffixes = {});
void appendFolded(std::string& out, std::string_view line, std::string_view lineEnd);

// Whether the text holds a character that write() replaces.
bool holdsControlCharacters(std::string_view text);

} // namespace vcard
