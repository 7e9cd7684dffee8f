// Fuzz target: arbitrary bytes as a vCard file. Whatever is read must be written as
// well-formed vCard (lines of 75 octets at most, UTF-8) and read back as the same persons.
#include "platform/text.h"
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const vcard::Cards cards = vcard::read(std::string_view(reinterpret_cast<const char*>(data), size));
    if (cards.error)
        return 0;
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
