// vCard, as vcard/ reads and writes it.
#include "formats/format.h"

#include "platform/byte_text.h"
#include "vcard/vcard.h"

namespace formats {
namespace {

bool recognises(std::string_view opening)
{
    // Only the first 11 characters count, the length of "BEGIN:VCARD", so "begin:vcard" matches in
    // lower case and with text after it.
    return byte_text::equalsAsciiNoCase(byte_text::trimmed(firstLineOf(opening), " \t").substr(0, 11), "BEGIN:VCARD");
}

Reading readCards(std::string_view bytes, const Passed& passed, const Take& take)
{
    vcard::Cards cards = vcard::read(bytes, passed, take);
    // The people have already gone out through `take`; only the skipped entries and the error are
    // left to hand on.
    return {std::move(cards.skipped), std::move(cards.error)};
}

Reading read(std::string_view bytes, const Passed& passed, const Take& take)
{
    return readAsUtf8(bytes, passed, take, readCards);
}

class CardWriter : public Writer {
public:
    void append(std::string& out, std::string_view name, std::string_view address) override
    {
        // The inner writer has a `spill` of its own, so it is set before each append to match this
        // object's.
        writer_.spill = spill;
        writer_.append(out, name, address);
    }

private:
    vcard::CardWriter writer_;
};

std::unique_ptr<Writer> writer()
{
    return std::make_unique<CardWriter>();
}

} // namespace

extern const Format vcardFormat{"vcard", recognises, read, writer};

} // namespace formats
