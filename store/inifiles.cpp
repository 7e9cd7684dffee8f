#include "store/inifiles.h"

#include "store/book_encoding.h"
#include "store/book_file.h"
#include "platform/files.h"
#include "store/ini_format.h"
#include "platform/sysutils.h"
#include "platform/text.h"

#include <algorithm>
#include <optional>

namespace {

// How long a writer waits for another copy of the program to finish its own write.
constexpr int kLockWaitMs = 10000;

std::string_view viewOf(const book_encoding::Text& book)
{
    return std::string_view(book.text.constData(), static_cast<size_t>(book.text.size()));
}

// Reading never fails on the file's account: a file that cannot be read has no sections.
book_encoding::Text contentForReading(const std::string& path)
{
    QByteArray bytes;
    if (ReadRegularFile(path, bytes) != FileRead::Read)
        bytes.clear();
    return book_encoding::decode(std::move(bytes));
}

[[noreturn]] void failWrite(const std::string& path)
{
    throw Exception("Unable to write to " + path);
}

// Runs one read-modify-write of the file under the writers' lock. `change` gets the
// current text and answers the new one, or nothing to leave the file as it is. The new
// content replaces the old in one step, so the file is never seen half written, and it
// keeps the encoding the file had.
template <class Change>
void rewrite(const std::string& path, Change change)
{
    const std::string target = book_file::realPath(path);
    book_file::WriterLock lock(target);
    if (!lock.acquire(kLockWaitMs))
        failWrite(path);

    QByteArray bytes;
    // A file that exists but cannot be read whole must not be replaced by a part of it.
    if (ReadRegularFile(target, bytes) == FileRead::Unreadable)
        failWrite(path);
    const book_encoding::Text current = book_encoding::decode(std::move(bytes));
    if (!current.exact)
        throw Exception("Unable to write to " + path + ": its Unicode text is damaged, and writing it would change it");

    std::optional<std::string> updated = change(viewOf(current), current.encoding);
    if (!updated)
        return;
    if (!book_file::replaceContent(target, book_encoding::encode(current.encoding, std::move(*updated))))
        failWrite(path);
}

// The text as it goes into a book of that encoding: a UTF-16 book takes UTF-8 text.
std::string textFor(book_encoding::Encoding encoding, const std::string& value)
{
    return encoding == book_encoding::Encoding::Bytes ? value : text::asUtf8(value);
}

void checkWritable(const std::string& section, const std::string& key, const std::string& value)
{
    const std::string problem = ini::whyNotWritable(section, key, value);
    if (!problem.empty())
        throw Exception(problem);
}

} // namespace

void TIniFile::ReadSections(TStrings& names) const
{
    names.Assign(ini::sectionNames(viewOf(contentForReading(fileName_))));
}

void TIniFile::ReadSection(const std::string& section, TStrings& keys) const
{
    keys.Assign(ini::keyNames(viewOf(contentForReading(fileName_)), section));
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const
{
    auto value = ini::readValue(viewOf(contentForReading(fileName_)), section, key);
    return value ? std::move(*value) : defaultValue;
}

std::vector<ini::Entry> TIniFile::ReadEntries(const std::string& key) const
{
    return ini::entries(viewOf(contentForReading(fileName_)), key);
}

void TIniFile::ReadEntries(const std::string& key,
                           const std::function<void(std::string_view name, std::string_view value)>& visit) const
{
    ini::forEachEntry(viewOf(contentForReading(fileName_)), key, visit);
}

bool TIniFile::SectionExists(const std::string& section) const
{
    TStringList keys;
    ReadSection(section, keys);
    return keys.Count() > 0;
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    checkWritable(section, key, value);
    rewrite(fileName_, [&](std::string_view current, book_encoding::Encoding encoding) -> std::optional<std::string> {
        return ini::withValue(current, textFor(encoding, section), textFor(encoding, key), textFor(encoding, value));
    });
}

std::vector<bool> TIniFile::AddSections(const std::string& key, const std::vector<ini::Entry>& sections)
{
    for (const auto& section : sections)
        checkWritable(section.name, key, section.value);
    std::vector<bool> added;
    rewrite(fileName_, [&](std::string_view current, book_encoding::Encoding encoding) -> std::optional<std::string> {
        std::string result;
        if (encoding == book_encoding::Encoding::Bytes) {
            result = ini::withNewSections(current, key, sections, added);
        } else {
            std::vector<ini::Entry> converted;
            converted.reserve(sections.size());
            for (const auto& section : sections)
                converted.push_back({textFor(encoding, section.name), textFor(encoding, section.value)});
            result = ini::withNewSections(current, textFor(encoding, key), converted, added);
        }
        if (std::find(added.begin(), added.end(), true) == added.end())
            return std::nullopt;
        return result;
    });
    return added;
}

std::vector<bool> TIniFile::WhichAreNew(const std::string& key, const std::vector<ini::Entry>& sections) const
{
    std::vector<bool> added;
    ini::withNewSections(viewOf(contentForReading(fileName_)), key, sections, added);
    return added;
}

bool TIniFile::AddSection(const std::string& section, const std::string& key, const std::string& value)
{
    return AddSections(key, {{section, value}}).front();
}

void TIniFile::EraseSection(const std::string& section)
{
    rewrite(fileName_, [&](std::string_view current, book_encoding::Encoding encoding) {
        return ini::withoutSection(current, textFor(encoding, section));
    });
}
