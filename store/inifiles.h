// The accessor of an INI file: it holds nothing but the file's path, keeps nothing open
// and caches nothing; every operation goes to the file.
#pragma once

#include "platform/classes.h"
#include "store/ini_format.h"

#include <string>
#include <vector>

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
    // Every section with the key's value in it ("" when it has none), in file order.
    std::vector<ini::Entry> ReadEntries(const std::string& key) const;
    // The same, handed one by one to `visit`, without building the list.
    void ReadEntries(const std::string& key,
                     const std::function<void(std::string_view name, std::string_view value)>& visit) const;
    // Whether the section exists and holds at least one key.
    bool SectionExists(const std::string& section) const;

    // Sets the key's value, creating the file, the section and the key as needed.
    // Raises Exception("Unable to write to <path>") when the file cannot be written, and
    // an Exception that says why when the texts cannot be stored as single lines.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    // Adds the section with the key, unless a section of that name (in any letter case)
    // already holds a key: the test and the write are one step under the writers' lock,
    // so two writers adding one name never both succeed. Answers whether it was added.
    // Fails as WriteString does.
    bool AddSection(const std::string& section, const std::string& key, const std::string& value);
    // The same for many sections in one write: all that were not there yet go in at once,
    // or none. Answers, for each, whether it was added.
    std::vector<bool> AddSections(const std::string& key, const std::vector<ini::Entry>& sections);
    // Which of the sections AddSections would add now, writing nothing.
    std::vector<bool> WhichAreNew(const std::string& key, const std::vector<ini::Entry>& sections) const;
    // Removes the section with all its lines; an absent section changes nothing.
    void EraseSection(const std::string& section);

private:
    std::string fileName_;
};
