// Fuzz target: arbitrary bytes as a page template, a name and an address; the page
// built from them keeps the line rules and lets no markup of the values through.
#include "view/entry_page.h"

#include <algorithm>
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

bool holdsMarkup(std::string_view s)
{
    return s.find_first_of("<>\"'") != std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const size_t nameLength = std::min<size_t>(data[0] % 32, size - 2);
    const size_t addressLength = std::min<size_t>(data[1] % 32, size - 2 - nameLength);
    const std::string_view name = all.substr(2, nameLength);
    const std::string_view address = all.substr(2 + nameLength, addressLength);
    const std::string_view templ = all.substr(2 + nameLength + addressLength);

    auto lines = entry_page::templateLines(templ);
    for (const auto& line : lines)
        check(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
    const size_t count = lines.size();

    check(!holdsMarkup(entry_page::htmlEscape(name)));
    check(!holdsMarkup(entry_page::htmlEscape(address)));

    entry_page::fillPlaceholders(lines, name, address);
    check(lines.size() == count);
    const std::string page = entry_page::pageText(lines);
    check(page.empty() == (count == 0));
    check(page.empty() || page.compare(page.size() - 2, 2, "\r\n") == 0);
    check(entry_page::pageUrl(page) == "about:" + page);
    return 0;
}
