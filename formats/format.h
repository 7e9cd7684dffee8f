// The formats persons come in and go out in: vCard, LDIF, CSV with a header row, mutt
// alias files. Each is one reader and one writer behind the small interface below, in a
// file of its own, and one row of the table (formats.cpp): the command tool imports and
// exports through the table alone, and the book's rules apply after the reader, once,
// whatever the format. Pure: bytes in, persons out, and back.
#pragma once

#include "vcard/vcard.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace formats {

// One person read, its texts as the file holds them, and the line (counted from 1) where
// its entry begins; and something wrong at a line of the input. A vCard reading gives
// the same.
using Person = vcard::Person;
using Problem = vcard::Problem;

// What a reading gives besides its persons.
struct Reading {
    std::vector<Problem> skipped;  // entries left out, and why
    // Set when the input's structure cannot be read: then none of it is to be taken.
    std::optional<Problem> error;
};

// Takes each person as its entry ends, in order; its texts may be moved from.
using Take = std::function<void(Person& person)>;

// Told, as reading goes on, how many bytes from the input's start are read for good, so
// that the input of a large file can be given back as it is read.
using Passed = std::function<void(size_t bytes)>;

// Writes persons one at a time, so that a large book is exported without a copy of the
// whole. Texts are UTF-8 without control characters other than tab.
class Writer {
public:
    virtual ~Writer() = default;
    // What comes before the first person (a header row, say).
    virtual void begin(std::string& out) { (void)out; }
    virtual void append(std::string& out, std::string_view name, std::string_view address) = 0;

    // Given what append() has written so far, between the pieces of a long person: a
    // caller may send it on and clear it, so that a name of megabytes is not held again
    // whole in the output.
    std::function<void(std::string& out)> spill;
};

struct Format {
    std::string_view name;  // as --format names it
    // Whether the opening of a file, as UTF-8 (openingOf), is this format's.
    bool (*recognises)(std::string_view opening);
    Reading (*read)(std::string_view bytes, const Passed& passed, const Take& take);
    std::unique_ptr<Writer> (*writer)();
};

// Every format, in the order they are tried on a file's content: vCard first, CSV (which
// takes any header row) last.
const std::vector<const Format*>& all();

// The format of that name, or none.
const Format* named(std::string_view name);

// The format found from the content: the first whose recogniser takes the input's
// opening; vCard for an input of blank lines alone (it reads as nothing in any format);
// none when no format takes it.
const Format* foundIn(std::string_view bytes);

// The names, "vcard|ldif|mutt|csv".
std::string names();

// The first kilobytes of the input as UTF-8 text, without a byte-order mark (UTF-16
// decoded, with its mark or without), for the recognisers.
std::string openingOf(std::string_view bytes);

// The first line that is neither empty, blank nor a "#" comment, without its line end.
std::string_view firstLineOf(std::string_view opening);

// Reads the input with `readUtf8`, after making UTF-16 input UTF-8 (known by its
// byte-order mark, or without one by the NUL bytes of its ASCII characters) and dropping
// a UTF-8 byte-order mark: line numbers stay those of the input.
Reading readAsUtf8(std::string_view bytes, const Passed& passed, const Take& take,
                   Reading (*readUtf8)(std::string_view text, const Passed& passed, const Take& take));

} // namespace formats
