// The persons a mail message names in its headers, as a mail program hands the message
// on (mutt's pipe-message, aerc's :pipe): its sender (From:), and on request its
// recipients (To:, Cc:, the members of groups included). Pure: the message's bytes in,
// UTF-8 names and addresses out; what the book makes of them is the book's affair.
//
// Read as RFC 5322 has it, with what mail programs write beside it: folded header lines,
// names in quotes with \" escapes, comments "(...)" that are no part of a name, groups
// ("Team: a@x, b@y;"), encoded words (RFC 2047, Q and B, in any charset Qt decodes,
// several in one name, inside quotes too), raw UTF-8 or Windows-1252 bytes, lines ended
// by CR LF, LF or a CR alone. A mailbox without a name ("ann@example.org",
// "<ann@example.org>") is named by its address. An address holds one "@" and no blank: of
// a mailbox that names several without a comma between them, the first is taken; one that
// names none is passed over. Of several From: fields, the first counts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mail {

struct Mailbox {
    std::string name;
    std::string address;
};

enum class Whose {
    Sender,    // From:
    Everyone,  // From:, To: and Cc:
};

struct Reading {
    std::vector<Mailbox> mailboxes;  // From:'s first, then the others in the headers' order
    // Why the bytes are not a message (empty, binary, no header lines), or why it names
    // no one (no From:, no address in it); empty when `mailboxes` holds someone.
    std::string refused;
};

Reading mailboxesOf(std::string_view message, Whose whose);

// The text with each RFC 2047 encoded word decoded (a word whose charset Qt does not
// know is left as written), the blanks between two encoded words dropped. UTF-8 in and
// out.
std::string decodedWords(std::string_view text);

} // namespace mail
