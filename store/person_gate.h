// The one way in for a person who enters the book from the command tool or a sync: a
// verb's arguments, an import file's entries, a mail's mailboxes, a server's card. The
// readers hand over the values as they read them; the gate decides what a name and an
// address may hold, the same way whatever the way in. It decodes the text (bytes that are
// not UTF-8 read as Windows-1252, as the book reads names), takes off the blanks around
// it, refuses what the book cannot hold as a person (nothing, blanks alone, a line
// break, a NUL) and writes each character that would drive a terminal or turn a line
// around as U+FFFD (text::appendDisarmed), so that no stranger's mail or file puts an
// escape sequence into the book.
//
// The windows' Add Entry takes the name and the address exactly as typed (Book::add and
// its rule, whyRefused): the gate is the tool's and the sync's.
#pragma once

#include "store/book.h"

#include <string>
#include <string_view>

namespace book {

// A person let in, or why not.
struct Admission {
    Person person;    // the name and the address as the book is to hold them (UTF-8)
    std::string why;  // why the person is refused; empty when let in
};

// The texts are taken over: an import hands 100,000 of them, nearly all let in as they are.
Admission admitted(std::string name, std::string address);

// A name alone (a rename) and an address alone (a new address): `why` says why it is
// refused, and the person's other part is left empty.
Admission admittedName(std::string_view name);
Admission admittedAddress(std::string_view address);

} // namespace book
