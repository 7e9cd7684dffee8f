// Fuzz target: arbitrary bytes as a file of each format, and as one whose format is to be
// found. Whatever a reader reads is UTF-8 and lies on a line of the input; what the writer
// of its format writes of plain persons is found to be that format again and reads back as
// the same number of persons.
#include "formats/format.h"
#include "platform/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// A name or address that every format writes as it stands: letters, digits and blanks
// inside, as most are.
bool isPlain(std::string_view text)
{
    if (text.empty() || text.front() == ' ' || text.back() == ' ')
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const size_t lines = size_t(std::count(bytes.begin(), bytes.end(), '\n') + std::count(bytes.begin(), bytes.end(), '\r')) + 1;
    formats::foundIn(bytes);
    for (const formats::Format* format : formats::all()) {
        std::vector<formats::Person> persons;
        size_t passed = 0;
        const formats::Reading reading = format->read(
            bytes, [&](size_t at) { check(at >= passed && at <= size); passed = at; },
            [&](formats::Person& person) {
                check(text::isValidUtf8(person.name) && text::isValidUtf8(person.address));
                check(person.line >= 1 && person.line <= lines);
                persons.push_back(person);
            });
        for (const formats::Problem& entry : reading.skipped)
            check(entry.line >= 1 && entry.line <= lines);
        std::string written;
        const auto writer = format->writer();
        writer->begin(written);
        size_t plain = 0;
        for (const formats::Person& person : persons) {
            if (!isPlain(person.name) || person.address.find('@') == std::string::npos
                || !isPlain(person.address.substr(0, person.address.find('@'))))
                continue;
            writer->append(written, person.name, person.address.substr(0, person.address.find('@')) + "@x.org");
            ++plain;
        }
        if (plain == 0)
            continue;
        check(formats::foundIn(written) == format);
        size_t back = 0;
        const formats::Reading again = format->read(written, {}, [&](formats::Person&) { ++back; });
        check(!again.error && again.skipped.empty() && back == plain);
    }
    return 0;
}
