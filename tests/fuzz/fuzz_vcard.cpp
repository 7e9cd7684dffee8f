// Fuzz target: arbitrary bytes as a vCard file. Whatever is read must be written as
// well-formed vCard (lines of 75 octets at most, UTF-8) and read back as the same persons.
// A file of one card, edited, must read as that card with the new address or name.
#include "platform/text.h"
#include "vcard/card_edit.h"
#include "vcard/vcard.h"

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

// Persons that are written as they are: no control character but tab, which writing
// replaces (and of which a book holds no line break or NUL at all).
bool writtenAsTheyAre(const vcard::Person& person)
{
    return !vcard::holdsControlCharacters(person.name) && !vcard::holdsControlCharacters(person.address);
}

// The one card, edited, reads as the same person but for what was changed.
void checkEdits(std::string_view card, const vcard::Person& person)
{
    const std::string address = "new,address;@example.org";
    const vcard::Cards readdressed = vcard::read(vcard::withAddress(card, address));
    check(!readdressed.error && readdressed.persons.size() == 1);
    check(readdressed.persons[0].name == person.name && readdressed.persons[0].address == address);

    const std::string name = "Zo\xC3\xAB, Anna-Maria \\ Newname";
    const vcard::Cards renamed = vcard::read(vcard::withName(card, name));
    check(!renamed.error && renamed.persons.size() == 1);
    check(renamed.persons[0].name == name && renamed.persons[0].address == person.address);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const vcard::Cards cards = vcard::read(input);
    if (cards.error)
        return 0;
    if (cards.persons.size() == 1 && cards.skipped.empty())
        checkEdits(input, cards.persons[0]);
    std::vector<vcard::Person> persons;
    for (const auto& person : cards.persons) {
        check(!person.name.empty());
        check(text::isValidUtf8(person.name) && text::isValidUtf8(person.address));
        check(!person.address.empty());
        if (writtenAsTheyAre(person))
            persons.push_back(person);
    }
    const std::string written = vcard::write(persons);
    size_t start = 0;
    while (start < written.size()) {
        const size_t end = written.find("\r\n", start);
        check(end != std::string::npos && end - start <= 75);
        start = end + 2;
    }
    check(text::isValidUtf8(written));

    const vcard::Cards back = vcard::read(written);
    check(!back.error && back.skipped.empty() && back.persons.size() == persons.size());
    for (size_t i = 0; i < persons.size(); ++i)
        check(back.persons[i].name == persons[i].name && back.persons[i].address == persons[i].address);
    return 0;
}
