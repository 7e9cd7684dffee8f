// Fuzz target: arbitrary bytes as a mail message, its sender and all its persons read.
// Every mailbox read is UTF-8, its address one "@" with text on either side and no blank,
// its name not empty; a message is refused exactly when it names no one, and the sender
// alone comes first among all. The text of a name decoded again is UTF-8 too.
#include "mail/headers.h"
#include "platform/text.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void checkReading(const mail::Reading& reading)
{
    check(reading.refused.empty() != reading.mailboxes.empty());
    for (const mail::Mailbox& mailbox : reading.mailboxes) {
        check(text::isValidUtf8(mailbox.name) && text::isValidUtf8(mailbox.address));
        check(!mailbox.name.empty());
        const size_t at = mailbox.address.find('@');
        check(at != std::string::npos && at > 0 && at + 1 < mailbox.address.size());
        check(mailbox.address.find('@', at + 1) == std::string::npos);
        check(mailbox.address.find_first_of(" \t") == std::string::npos);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const mail::Reading sender = mail::mailboxesOf(bytes, mail::Whose::Sender);
    const mail::Reading everyone = mail::mailboxesOf(bytes, mail::Whose::Everyone);
    checkReading(sender);
    checkReading(everyone);
    check(everyone.mailboxes.size() >= sender.mailboxes.size());
    for (size_t k = 0; k < sender.mailboxes.size(); ++k) {
        check(everyone.mailboxes[k].name == sender.mailboxes[k].name);
        check(everyone.mailboxes[k].address == sender.mailboxes[k].address);
    }
    check(text::isValidUtf8(mail::decodedWords(text::asUtf8(bytes))));
    return 0;
}
