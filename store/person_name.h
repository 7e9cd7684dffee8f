// The rule by which two names are one person's, for the book, the windows, the tool and
// the sync alike: the blanks around a name are no part of it (as the address file reads
// names), and neither letter case (Unicode folding) nor how its characters are composed
// ("é" as one character or as "e" and a combining accent, which phones write) tells two
// persons apart. A name of blanks alone is no name. The rule only compares: a name's bytes
// stay as they were written.
#pragma once

#include "platform/text.h"
#include "store/ini_format.h"

#include <cstdint>
#include <string_view>

namespace book {

// The name without the blanks around it: what the rule compares.
std::string_view nameKey(std::string_view name);

// Whether the name is none: empty, or blanks alone.
bool isNoName(std::string_view name);

// Whether the two names are one person's; a name that is none is no one's.
bool sameName(std::string_view a, std::string_view b);

// Whether the two names are written alike: letter case counts, how the characters are
// composed does not.
bool sameSpelling(std::string_view a, std::string_view b);

// A hash of the name, equal for two names of one person.
std::uint64_t nameHash(std::string_view name);

// The rule as the address file's functions take it, to find a person's section.
const ini::NameRule& nameRule();

// The rule as an index of texts takes it (store/text_index.h).
struct ByName {
    std::string_view key(std::string_view name) const { return nameKey(name); }
    std::uint64_t hash(std::string_view key) const { return nameHash(key); }
    bool same(std::string_view a, std::string_view b) const { return sameName(a, b); }
};

// One name compared with many, its own part of the work done once.
class NameMatcher {
public:
    explicit NameMatcher(std::string_view name);
    // Whether the candidate is the same person's name.
    bool matches(std::string_view candidate) const;

private:
    std::string_view key_;
    text::FoldedName folded_;
};

} // namespace book
