/*
 * Serves each operation on an INI file by going to the file afresh and leaving the finding and
 * changing to functions that work on its text. Reads fill a list or return a string. Changes hand
 * book_file a callback that makes the new content from the current one, and WriteString checks its
 * texts before that.
 */
#include "store/inifiles.h"

#include "store/book.h"
#include "store/book_file.h"
#include "store/ini_format.h"
#include "store/ini_lookup.h"
#include "platform/sysutils.h"

namespace {

using book_encoding::Encoding;
using book_file::textFor;

void checkWritable(const std::string& section, const std::string& key, const std::string& value)
{
    // The format's objection comes first; the book's own rule is asked only when the format has
    // none.
    std::string problem = ini::whyNotWritable(section, key, value);
    if (problem.empty())
        problem = book::whyRefused({section, value});
    if (!problem.empty())
        throw Exception(problem);
}

} // namespace

void TIniFile::ReadSections(TStrings& names) const
{
    names.Assign(ini::sectionNames(book_file::viewOf(book_file::readText(fileName_))));
}

void TIniFile::ReadSection(const std::string& section, TStrings& keys) const
{
    keys.Assign(ini::keyNames(book_file::viewOf(book_file::readText(fileName_)), book::nameRule(), section));
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const
{
    // The text read here lives only to the end of this statement; readValue returns a string of
    // its own, so the value can be used after it.
    auto value = ini::readValue(book_file::viewOf(book_file::readText(fileName_)), book::nameRule(), section, key);
    return value ? std::move(*value) : defaultValue;
}

bool TIniFile::SectionExists(const std::string& section) const
{
    // Only key lines count: a section of comments or of lines without "=" answers false, like an
    // absent one.
    TStringList keys;
    ReadSection(section, keys);
    return keys.Count() > 0;
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    checkWritable(section, key, value);
    // The texts are converted inside the callback, because the file's encoding is known only
    // there.
    book_file::rewrite(fileName_, [&](std::string_view current, Encoding encoding) -> std::optional<std::string> {
        return ini::withValue(current, book::nameRule(), textFor(encoding, section), textFor(encoding, key), textFor(encoding, value));
    });
}

void TIniFile::EraseSection(const std::string& section)
{
    book_file::rewriteInPieces(fileName_, [&](std::string_view current, Encoding encoding, const book_file::Pieces& out) {
        return ini::withoutSection(current, book::nameRule(), textFor(encoding, section), out);
    });
}
