#include "store/book.h"

#include "store/book_file.h"
#include "store/ini_format.h"
#include "platform/sysutils.h"
#include "platform/text.h"

#include <algorithm>

namespace book {
namespace {

using book_encoding::Encoding;
using book_file::textFor;

// A name as the user typed it, compared with stored names by the rule of the book.
class TypedName {
public:
    explicit TypedName(std::string_view typed) : trimmed_(ini::trimBlanks(typed)), folded_(trimmed_) {}

    bool matches(std::string_view name) const { return !trimmed_.empty() && folded_.matches(name); }

private:
    std::string_view trimmed_;
    text::FoldedName folded_;
};

// The persons as the sections of a book of that encoding. The texts are the persons'
// own, unless the book needs them otherwise: those are kept in `converted`.
std::vector<ini::EntryView> entriesOf(const std::vector<Person>& persons, Encoding encoding,
                                      std::vector<Person>& converted)
{
    if (encoding != Encoding::Bytes) {
        converted.reserve(persons.size());
        for (const Person& person : persons)
            converted.push_back({textFor(encoding, person.name), textFor(encoding, person.address)});
    }
    const std::vector<Person>& texts = encoding == Encoding::Bytes ? persons : converted;
    std::vector<ini::EntryView> entries;
    entries.reserve(texts.size());
    for (const Person& person : texts)
        entries.push_back({person.name, person.address});
    return entries;
}

} // namespace

std::string pathBeside(const std::string& programFile)
{
    return ExtractFilePath(programFile) + "dbase.htp";
}

std::string messageOf(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Done:
        break;
    case Outcome::FieldEmpty:
        return "You must fill in both fields.";
    case Outcome::AlreadyThere:
        return "This entry aleady exists.";
    case Outcome::NotFound:
        return "Unable to find person.";
    }
    return {};
}

int indexOf(const std::vector<std::string>& names, std::string_view typed)
{
    const TypedName wanted(typed);
    const auto found = std::find_if(names.begin(), names.end(), [&](const std::string& name) { return wanted.matches(name); });
    return found == names.end() ? -1 : static_cast<int>(found - names.begin());
}

std::string whyRefused(const Person& person)
{
    return ini::whyNotWritable(person.name, kAddressKey, person.address);
}

std::vector<std::string> Book::names() const
{
    return ini::sectionNames(book_file::viewOf(book_file::readText(path_)));
}

void Book::forEach(const std::function<void(std::string_view name, std::string_view address)>& visit) const
{
    ini::forEachEntry(book_file::viewOf(book_file::readText(path_)), kAddressKey, visit);
}

std::optional<std::string> Book::addressOf(std::string_view name) const
{
    const book_encoding::Text book = book_file::readText(path_);
    const std::string_view file = book_file::viewOf(book);
    // Read as the address file reads a key, which stops at the person's section.
    if (auto address = ini::readValue(file, name, kAddressKey))
        return address;
    // A person whose section lacks the key has no address.
    const TypedName wanted(name);
    bool found = false;
    ini::forEachEntry(file, kAddressKey, [&](std::string_view candidate, std::string_view) {
        found = found || wanted.matches(candidate);
    });
    return found ? std::optional<std::string>(std::string()) : std::nullopt;
}

Outcome Book::add(const std::string& name, const std::string& address)
{
    if (name.empty() || address.empty())
        return Outcome::FieldEmpty;
    return addMany({{name, address}}).front() ? Outcome::Done : Outcome::AlreadyThere;
}

Outcome Book::remove(const std::string& name)
{
    bool found = false;
    book_file::rewrite(path_, [&](std::string_view current, Encoding encoding) {
        auto result = ini::withoutSection(current, textFor(encoding, name));
        found = result.has_value();
        return result;
    });
    return found ? Outcome::Done : Outcome::NotFound;
}

std::vector<bool> Book::addMany(const std::vector<Person>& persons)
{
    for (const Person& person : persons) {
        const std::string why = whyRefused(person);
        if (!why.empty())
            throw Exception(why);
    }
    std::vector<bool> added;
    book_file::rewrite(path_, [&](std::string_view current, Encoding encoding) -> std::optional<std::string> {
        std::vector<Person> converted;
        std::string result = ini::withNewSections(current, textFor(encoding, kAddressKey),
                                                  entriesOf(persons, encoding, converted), added);
        if (std::find(added.begin(), added.end(), true) == added.end())
            return std::nullopt;
        return result;
    });
    return added;
}

std::vector<bool> Book::whichAreNew(const std::vector<Person>& persons) const
{
    std::vector<bool> added;
    std::vector<Person> converted;
    ini::withNewSections(book_file::viewOf(book_file::readText(path_)), kAddressKey,
                         entriesOf(persons, Encoding::Bytes, converted), added);
    return added;
}

} // namespace book
