// The address file's INI format, on its bytes: how lines are read, and the new content
// after a change. Plain values in and out; no file is touched here.
//
// Reading follows the Windows private-profile functions, so that books made there mean
// the same here: CR LF, LF and CR end lines; blanks (space, tab, vertical tab, form feed,
// ^Z) around names, keys and values are ignored; a header without a name is no person;
// a line without a key before its "=" is no key; a header's name runs from the first "[" to the last "]"; ";" starts a
// comment; one pair of outer quotes around a value is dropped; a leading UTF-8 BOM is
// skipped; where two sections share a name, the first one counts. Keys match without
// regard to letter case (Unicode folding), names by the rule the caller hands in
// (NameRule: the book's, store/person_name.h).
//
// Writing changes only the lines it must and keeps every other byte.
#pragma once

#include "platform/text.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ini {

// The text without the blanks around it, as names, keys and values are read.
std::string_view trimBlanks(std::string_view s);

// Where the line that holds the byte at `from` ends (its CR or LF, or the end of the text).
size_t lineEndFrom(std::string_view file, size_t from);

// When two section names are one: the rule of whoever keeps the file (the book's, for
// persons), handed to each function that finds sections by name.
struct NameRule {
    std::string_view (*key)(std::string_view name);  // the part compared; empty for a name that is none
    std::uint64_t (*hash)(std::string_view name);     // equal for two names that are one
    bool (*same)(std::string_view a, std::string_view b);
    // One name compared with many, its own part of the work done once; the name's bytes
    // must outlive it.
    std::function<bool(std::string_view candidate)> (*matcher)(std::string_view name);
};

// A section's name and the value of its key: a person and the address.
struct Entry {
    std::string name;
    std::string value;
};

// Calls `visit` with every section name, in file order (duplicates too).
void forEachSectionName(std::string_view file, const std::function<void(std::string_view name)>& visit);

// Calls `visit` with every section's name and the value of `key` in it ("" when it has
// none), in file order, building nothing.
void forEachEntry(std::string_view file, std::string_view key,
                  const std::function<void(std::string_view name, std::string_view value)>& visit);

// The same for the sections whose lines may hold the needle (its places, as
// FoldedNeedle::nextPlace finds them, found as grep finds lines); of the others only a
// few near them are read too, so the caller checks each section it is given.
void forEachEntryHolding(std::string_view file, std::string_view key, const text::FoldedNeedle& needle,
                         const std::function<void(std::string_view name, std::string_view value)>& visit);

// The same, as a list.
std::vector<Entry> entries(std::string_view file, std::string_view key);

// The content after adding each section that the file does not hold yet: one whose name
// (in any letter case) has no section holding a key, nor came earlier in `sections`.
// It gets `key` with its value: a header without keys gets the key line, any other name
// a new section at the end of the file. `added` answers, for each section, whether it
// was added. The caller has checked the texts (whyNotWritable).
// The sections' texts are not copied: an import hands over 100,000 of them. Nor is the
// new content held whole: it is handed to `out` in pieces, in order, and nothing at all
// when no section is added.
struct EntryView {
    std::string_view name;
    std::string_view value;
};
void withNewSections(std::string_view file, const NameRule& names, std::string_view key, const std::vector<EntryView>& sections,
                     std::vector<bool>& added, const std::function<void(std::string_view piece)>& out);

// A change of the first section of a name, for withEdits.
struct SectionChange {
    std::string_view section;  // the name it is found by
    std::string_view name;     // its name afterwards
    std::string_view value;    // the value of the key afterwards
    bool remove = false;       // the section goes instead, with all its lines
};

// The content after all the changes and additions, made in one pass over the file; nothing
// when no byte changes. A section changed keeps its place and its other lines: the header
// takes the new name and the key's line (as it is found when a single value is set, or a new line at the
// section's end) the new value, each only when it differs from what is read there (the
// file's text read as UTF-8 too, so that a Windows-1252 name is not written again). A
// section removed goes as withoutSection takes it. A change of a section not there is left
// out; of two changes of one name the first counts. The additions go in as withNewSections
// adds them, to the file as the changes leave it: a name removed or renamed is free, a
// section changed holds its key. The caller has checked the texts (whyNotWritable).
std::optional<std::string> withEdits(std::string_view file, const NameRule& names, std::string_view key,
                                     const std::vector<SectionChange>& changes, const std::vector<EntryView>& additions);

// The content without the first section called `section` (header and every line up to
// the next header), or nothing when there is no such section.
std::optional<std::string> withoutSection(std::string_view file, const NameRule& names, std::string_view section);
// The same, handed to `out` in pieces (the text before the section, the text after it),
// never held whole; false, handing nothing, when there is no such section.
bool withoutSection(std::string_view file, const NameRule& names, std::string_view section,
                    const std::function<void(std::string_view piece)>& out);

// Why the texts cannot be stored as one line each (a line break, a NUL), or an empty
// string when they can. Which names are persons is the caller's rule: a header of blanks
// alone is read as no section at all.
std::string whyNotWritable(std::string_view section, std::string_view key, std::string_view value);

} // namespace ini
