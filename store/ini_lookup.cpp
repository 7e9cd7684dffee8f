/*
 * Looks up and sets single values in INI text that is already in memory. readValue walks the lines
 * itself and stops at the answer, while keyNames and withValue take the whole section from
 * findSection. Setting a value builds a new text, in which the bytes outside the changed place are
 * copied as they were.
 */
#include "store/ini_lookup.h"

#include "store/ini_lines.h"

namespace ini {

std::vector<std::string> sectionNames(std::string_view file)
{
    std::vector<std::string> names;
    forEachSectionName(file, [&](std::string_view name) { names.emplace_back(name); });
    return names;
}

std::vector<std::string> keyNames(std::string_view file, const NameRule& names, std::string_view section)
{
    std::vector<std::string> keys;
    if (const auto found = findSection(file, names, section)) {
        for (const Line& line : found->body) {
            if (line.kind == Kind::Key)
                keys.emplace_back(line.name);
        }
    }
    return keys;
}

std::optional<std::string> readValue(std::string_view file, const NameRule& names, std::string_view section,
                                     std::string_view key)
{
    if (names.key(section).empty())
        return std::nullopt;
    const auto wanted = names.matcher(section);
    const text::FoldedName wantedKey(trimBlanks(key));
    Lines lines(file);
    Line line;
    bool inside = false;
    while (lines.next(line)) {
        if (line.kind == Kind::Header) {
            // The next header ends the search, so a later section of the same name is not looked
            // at.
            if (inside)
                return std::nullopt;
            inside = wanted(line.name);
        } else if (inside && line.kind == Kind::Key && wantedKey.matches(line.name)) {
            return std::string(line.value);
        }
    }
    return std::nullopt;
}

std::string withValue(std::string_view file, const NameRule& names, std::string_view section, std::string_view key,
                      std::string_view value)
{
    const std::string_view newKey = trimBlanks(key);
    const text::FoldedName wantedKey(newKey);
    const auto found = findSection(file, names, section);
    std::string result;
    result.reserve(file.size() + section.size() + key.size() + value.size() + 8);

    if (!found) {
        result.append(file);
        endLastLine(result);
        appendSection(result, trimBlanks(section), newKey, value);
        return result;
    }

    for (const Line& line : found->body) {
        // The first match is filled and later duplicates stay. A Bare line counts too: once it has
        // its "=", readValue finds it ahead of a key line below it.
        if ((line.kind == Kind::Key || line.kind == Kind::Bare) && wantedKey.matches(line.name)) {
            // The key keeps its spelling; only its value changes.
            result.append(file.substr(0, line.start));
            // Blanks around the old key and quotes around the old value are dropped; the old line
            // end stays, as copying resumes at contentEnd. " Ann = 'x'" set to y becomes "Ann=y".
            result.append(line.name);
            result += '=';
            result.append(value);
            result.append(file.substr(line.contentEnd));
            return result;
        }
    }

    // A new key goes after the section's last line that is not blank.
    const Line* last = &found->header;
    // When the section holds nothing but blank lines, the header stays the last line and the key
    // goes right below it.
    for (const Line& line : found->body) {
        if (line.kind != Kind::Blank)
            last = &line;
    }
    result.append(file.substr(0, last->next));
    // The two are equal only for a line without a line end, at the end of the file. In
    // "[A]\r\nk=1" both are 8, and the new key would otherwise run on from "k=1".
    if (last->next == last->contentEnd)
        result += "\r\n";
    appendKeyLine(result, newKey, value);
    result.append(file.substr(last->next));
    return result;
}

} // namespace ini
