// A card another program made, changed in one respect with every other line kept byte for
// byte: a server's card holds much that the book does not (phones, postal addresses,
// photos, lines of other programs), and a sync must never lose it. Pure.
#pragma once

#include <string>
#include <string_view>

namespace vcard {

// The card with the address that read() takes from it (the preferred non-empty EMAIL,
// else the first non-empty one) set to `address`: that EMAIL line's value replaced, its
// group and parameters kept; a card without one gets an EMAIL line before END:VCARD.
std::string withAddress(std::string_view card, std::string_view address);

// The card with its FN and N set for `name` (N as the writer makes it from a name, with
// the honorific prefix and suffix of the card's N that `name` still begins or ends with:
// "Dr." and "PhD" stay where "Dr. Ann Smith PhD" becomes "Dr. Ann Jones PhD"), each line's
// group and parameters kept; a missing FN or N is added before END:VCARD.
std::string withName(std::string_view card, std::string_view name);

// The UID the writer gives the person of that name.
std::string uidOf(std::string_view name);

} // namespace vcard
