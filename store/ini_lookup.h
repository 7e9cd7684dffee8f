// Single values of an INI file, found and set one at a time: what the accessor of tests
// and benchmarks (TIniFile) reads and writes. The book itself reads and writes through
// store/ini_format.h, many persons in one pass.
#pragma once

#include "store/ini_format.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ini {

// Every section name, in file order (duplicates too).
std::vector<std::string> sectionNames(std::string_view file);

// The key names of the first section called `section`, in file order.
std::vector<std::string> keyNames(std::string_view file, const NameRule& names, std::string_view section);

// The value of `key` in the first section called `section`, if both exist.
std::optional<std::string> readValue(std::string_view file, const NameRule& names, std::string_view section,
                                     std::string_view key);

// The content after setting `key` to `value` in `section`: the key's line replaced (a
// line that is only the key's name, without "=", counts as that line), or a
// key line added at the end of the section, or a new section appended at the end of the
// file. New lines end with CR LF. The caller has checked the texts (whyNotWritable).
std::string withValue(std::string_view file, const NameRule& names, std::string_view section, std::string_view key,
                      std::string_view value);

} // namespace ini
