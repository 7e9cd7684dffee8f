// Fuzz target: arbitrary bytes as an address file, then every operation on it (a search
// by the name among them), then a write followed by reads that must give back what was
// written, then an erase.
#include "store/ini_format.h"
#include "store/ini_lookup.h"
#include "store/book.h"
#include "platform/byte_text.h"
#include "platform/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

std::string_view trimmedBlanks(std::string_view s)
{
    return ini::trimBlanks(s);
}

// A value reads back exactly when nothing around it is dropped: outer blanks, or one
// pair of matching outer quotes.
bool readsBackExactly(std::string_view value)
{
    if (trimmedBlanks(value) != value)
        return false;
    return !(value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front());
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const size_t nameLength = std::min<size_t>(data[0] % 24, size - 2);
    const size_t valueLength = std::min<size_t>(data[1] % 24, size - 2 - nameLength);
    const std::string_view name = all.substr(2, nameLength);
    const std::string_view value = all.substr(2 + nameLength, valueLength);
    const std::string_view file = all.substr(2 + nameLength + valueLength);

    const auto before = ini::sectionNames(file);
    ini::keyNames(file, book::nameRule(), name);
    ini::readValue(file, book::nameRule(), name, "email");

    // A search by the name reads only the sections near its places, and finds what a
    // reading of every section finds; whatever it finds holds its literal bytes.
    const text::FoldedNeedle needle(name);
    using Found = std::vector<std::pair<std::string_view, std::string_view>>;
    const auto collect = [&](Found& found) {
        return [&](std::string_view n, std::string_view v) {
            if (needle.foundIn(n) || needle.foundIn(v))
                found.emplace_back(n, v);
        };
    };
    Found everyone;
    Found searched;
    ini::forEachEntry(file, "email", collect(everyone));
    ini::forEachEntryHolding(file, "email", needle, collect(searched));
    check(everyone == searched);
    for (const auto& [n, v] : everyone)
        check(byte_text::containsAsciiNoCase(n, needle.literal()) || byte_text::containsAsciiNoCase(v, needle.literal()));

    if (!book::whyRefused({std::string(name), std::string(value)}).empty())
        return 0;

    const text::FoldedName wanted(trimmedBlanks(name));
    const auto first = std::find_if(before.begin(), before.end(), [&](const std::string& n) { return wanted.matches(n); });
    const bool existed = first != before.end();

    const std::string after = ini::withValue(file, book::nameRule(), name, "email", value);
    auto expected = before;
    if (!existed)
        expected.emplace_back(trimmedBlanks(name));
    check(ini::sectionNames(after) == expected);
    const auto read = ini::readValue(after, book::nameRule(), name, "email");
    check(read.has_value());
    if (readsBackExactly(value))
        check(*read == value);
    check(!ini::keyNames(after, book::nameRule(), name).empty());

    // The same by the one-pass edits: a new value read back, a removal as withoutSection.
    const std::string_view keptName = existed ? std::string_view(*first) : name;
    const auto readdressed = ini::withEdits(file, book::nameRule(), "email", {{name, keptName, value, false}}, {});
    if (existed) {
        const std::string_view edited = readdressed ? std::string_view(*readdressed) : file;
        check(ini::sectionNames(edited) == before);
        // A section without the key has the empty value already, and keeps its lines.
        const std::string got = ini::readValue(edited, book::nameRule(), name, "email").value_or("");
        if (readsBackExactly(value))
            check(text::asUtf8(got) == text::asUtf8(value));
    } else {
        check(!readdressed);
    }
    check(ini::withEdits(file, book::nameRule(), "email", {{name, {}, {}, true}}, {}) == ini::withoutSection(file, book::nameRule(), name));

    const auto erased = ini::withoutSection(after, book::nameRule(), name);
    check(erased.has_value());
    auto remaining = ini::sectionNames(after);
    remaining.erase(std::find_if(remaining.begin(), remaining.end(), [&](const std::string& n) { return wanted.matches(n); }));
    check(ini::sectionNames(*erased) == remaining);
    return 0;
}
