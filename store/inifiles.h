// The accessor of an INI file: it holds nothing but the file's path, keeps nothing open
// and caches nothing; every operation goes to the file.
#pragma once

#include "platform/classes.h"

#include <string>

class TIniFile {
public:
    explicit TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

    const std::string& FileName() const { return fileName_; }

    // Empties `names`, then adds every section name in file order.
    void ReadSections(TStrings& names) const;
    // Empties `keys`, then adds the key names of the section.
    void ReadSection(const std::string& section, TStrings& keys) const;
    // The key's value, or `defaultValue` when the file, the section or the key is missing.
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;
    // Whether the section exists and holds at least one key.
    bool SectionExists(const std::string& section) const;

    // Sets the key's value, creating the file, the section and the key as needed.
    // Raises Exception("Unable to write to <path>") when the file cannot be written, and
    // an Exception that says why when the texts cannot be stored as single lines.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    // Removes the section with all its lines; an absent section changes nothing.
    void EraseSection(const std::string& section);

private:
    std::string fileName_;
};
