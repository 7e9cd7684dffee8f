// The address file's INI format, on its bytes: how lines are read, and the new content
// after a change. Plain values in and out; no file is touched here.
//
// Reading follows the Windows private-profile functions, so that books made there mean
// the same here: CR LF, LF and CR end lines; blanks around names, keys and values are
// ignored; a header's name runs from the first "[" to the last "]"; ";" starts a
// comment; one pair of outer quotes around a value is dropped; a leading UTF-8 BOM is
// skipped; where two sections share a name, the first one counts. Names and keys match
// without regard to letter case (Unicode folding).
//
// Writing changes only the lines it must and keeps every other byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ini {

// Every section name, in file order (duplicates too).
std::vector<std::string> sectionNames(std::string_view file);

// The key names of the first section called `section`, in file order.
std::vector<std::string> keyNames(std::string_view file, std::string_view section);

// The value of `key` in the first section called `section`, if both exist.
std::optional<std::string> readValue(std::string_view file, std::string_view section, std::string_view key);

// The content after setting `key` to `value` in `section`: the key's line replaced, or a
// key line added at the end of the section, or a new section appended at the end of the
// file. New lines end with CR LF. The caller has checked the texts (checkWritable).
std::string withValue(std::string_view file, std::string_view section, std::string_view key,
                      std::string_view value);

// The content without the first section called `section` (header and every line up to
// the next header), or nothing when there is no such section.
std::optional<std::string> withoutSection(std::string_view file, std::string_view section);

// Why the texts cannot be stored as one line each, or an empty string when they can.
std::string whyNotWritable(std::string_view section, std::string_view key, std::string_view value);

} // namespace ini
