// penwick-book: Penwick's book from the command line. Lists, shows, adds and removes
// persons by the rules of Penwick's windows, exports the book as vCards, imports vCards,
// and answers address queries for mail programs. Its book is the dbase.htp beside the
// program (as Penwick's is), or the one given with --book.
#include "platform/files.h"
#include "store/ini_format.h"
#include "store/inifiles.h"
#include "platform/sysutils.h"
#include "platform/text.h"
#include "vcard/vcard.h"

#include <algorithm>
#include <optional>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const char* const kUsage =
    "usage: penwick-book [--book FILE] COMMAND [ARGUMENTS]\n"
    "\n"
    "commands:\n"
    "  list                    every name, one a line, in the book's order\n"
    "  show NAME               the person's e-mail address\n"
    "  add NAME ADDRESS        adds a person, as Penwick's Add Entry does\n"
    "  remove NAME             removes a person\n"
    "  export [FILE]           the whole book as vCard 3.0, to FILE or the output\n"
    "  import [--dry-run] FILE...\n"
    "                          adds the persons of vCard files (- for the input); with\n"
    "                          --dry-run, says what it would do and changes nothing\n"
    "  query TEXT              persons whose name or address holds TEXT, for mail\n"
    "                          programs: a count, then ADDRESS<TAB>NAME a line\n"
    "\n"
    "The book is the dbase.htp beside Penwick, unless --book names another.\n";

// Files to import larger than this are refused: a book of a million persons takes a
// small part of it.
constexpr size_t kLargestImport = size_t(256) << 20;

struct UsageError {};

void say(const std::string& message)
{
    std::fprintf(stderr, "penwick-book: %s\n", message.c_str());
}

void print(std::string_view line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

std::string defaultBook()
{
    return ExtractFilePath(GetModuleFileName()) + "dbase.htp";
}

// The first person whose name is `wanted` (any letter case, blanks around ignored).
std::optional<ini::Entry> findPerson(const TIniFile& book, const std::string& wanted)
{
    const std::string_view name = ini::trimBlanks(wanted);
    std::optional<ini::Entry> found;
    if (name.empty())
        return found;
    const text::FoldedName folded(name);
    book.ReadEntries("email", [&](std::string_view candidate, std::string_view value) {
        if (!found && folded.matches(candidate))
            found = ini::Entry{std::string(candidate), std::string(value)};
    });
    return found;
}

// Each name and address is printed as it is met: a large book is never copied whole.
int list(TIniFile& book)
{
    book.ReadEntries("email", [](std::string_view name, std::string_view) { print(text::asUtf8(name)); });
    return 0;
}

int show(TIniFile& book, const std::string& name)
{
    const auto person = findPerson(book, name);
    if (!person) {
        say("Unable to find person.");
        return 1;
    }
    print(text::asUtf8(person->value));
    return 0;
}

int add(TIniFile& book, const std::string& name, const std::string& address)
{
    if (name.empty() || address.empty()) {
        say("You must fill in both fields.");
        return 1;
    }
    if (!book.AddSection(name, "email", address)) {
        say("This entry aleady exists.");
        return 1;
    }
    return 0;
}

int remove(TIniFile& book, const std::string& name)
{
    const auto person = findPerson(book, name);
    if (!person) {
        say("Unable to find person.");
        return 1;
    }
    book.EraseSection(person->name);
    return 0;
}

// Writes the whole text to the file, or to the output for an empty path.
bool writeOut(const std::string& path, const std::string& content)
{
    FILE* out = path.empty() ? stdout : std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    const bool written = std::fwrite(content.data(), 1, content.size(), out) == content.size();
    const bool closed = path.empty() ? std::fflush(out) == 0 : std::fclose(out) == 0;
    return written && closed;
}

int exportCards(TIniFile& book, const std::string& path)
{
    std::vector<vcard::Person> persons;
    for (auto& entry : book.ReadEntries("email"))
        persons.push_back({text::asUtf8(entry.name), text::asUtf8(entry.value), 0});
    if (!writeOut(path, vcard::write(persons))) {
        say("Unable to write to " + path + ".");
        return 1;
    }
    return 0;
}

// The whole input of one import file ("-": the program's input), or a message.
std::optional<QByteArray> readImport(const std::string& path, std::string& problem)
{
    QByteArray bytes;
    if (path == "-") {
        char chunk[65536];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) {
            bytes.append(chunk, static_cast<qsizetype>(got));
            if (static_cast<size_t>(bytes.size()) > kLargestImport) {
                problem = "-: the input is larger than 256 MiB; import it in parts";
                return std::nullopt;
            }
        }
        return bytes;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && static_cast<size_t>(info.st_size) > kLargestImport) {
        problem = path + ": the file is larger than 256 MiB; import it in parts";
        return std::nullopt;
    }
    if (ReadRegularFile(path, bytes) != FileRead::Read) {
        problem = path + ": cannot be read";
        return std::nullopt;
    }
    return bytes;
}

std::string at(const std::string& path, size_t line)
{
    return (path == "-" ? std::string("(input)") : path) + ":" + std::to_string(line) + ": ";
}

int importCards(TIniFile& book, const std::vector<std::string>& paths, bool dryRun)
{
    std::vector<ini::Entry> entries;
    size_t skipped = 0;
    for (const auto& path : paths) {
        std::string problem;
        const auto bytes = readImport(path, problem);
        if (!bytes) {
            say(problem + "; nothing was imported");
            return 1;
        }
        const vcard::Cards cards = vcard::read(std::string_view(bytes->constData(), size_t(bytes->size())));
        if (cards.error) {
            say(at(path, cards.error->line) + cards.error->what + "; nothing was imported");
            return 1;
        }
        for (const auto& card : cards.skipped) {
            say(at(path, card.line) + "skipped: " + card.what);
            ++skipped;
        }
        entries.reserve(entries.size() + cards.persons.size());
        for (const auto& person : cards.persons) {
            const std::string why = ini::whyNotWritable(person.name, "email", person.address);
            if (!why.empty()) {
                say(at(path, person.line) + "skipped: " + why);
                ++skipped;
                continue;
            }
            entries.push_back({person.name, person.address});
        }
    }
    const std::vector<bool> added = dryRun ? book.WhichAreNew("email", entries) : book.AddSections("email", entries);
    const auto count = static_cast<size_t>(std::count(added.begin(), added.end(), true));
    std::printf("%zu added, %zu already there, %zu skipped%s\n", count, entries.size() - count, skipped,
                dryRun ? " (dry run: the book was not changed)" : "");
    return 0;
}

int query(TIniFile& book, const std::string& wanted)
{
    const text::FoldedNeedle needle(wanted);
    std::string out;
    size_t found = 0;
    book.ReadEntries("email", [&](std::string_view name, std::string_view address) {
        if (!needle.foundIn(name) && !needle.foundIn(address))
            return;
        ++found;
        out += text::asUtf8(address);
        out += '\t';
        out += text::asUtf8(name);
        out += '\n';
    });
    std::printf("%zu %s found\n", found, found == 1 ? "person" : "persons");
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

int run(std::vector<std::string> args)
{
    std::string bookPath;
    if (args.size() >= 2 && args[0] == "--book") {
        bookPath = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty())
        throw UsageError();
    const std::string verb = args[0];
    args.erase(args.begin());
    if (verb == "--help" || verb == "-h" || verb == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    TIniFile book(bookPath.empty() ? defaultBook() : bookPath);
    if (verb == "list" && args.empty())
        return list(book);
    if (verb == "show" && args.size() == 1)
        return show(book, args[0]);
    if (verb == "add" && args.size() == 2)
        return add(book, args[0], args[1]);
    if (verb == "remove" && args.size() == 1)
        return remove(book, args[0]);
    if (verb == "export" && args.size() <= 1)
        return exportCards(book, args.empty() ? std::string() : args[0]);
    if (verb == "import") {
        const bool dryRun = !args.empty() && args[0] == "--dry-run";
        if (dryRun)
            args.erase(args.begin());
        if (!args.empty())
            return importCards(book, args, dryRun);
    }
    if (verb == "query" && args.size() == 1)
        return query(book, args[0]);
    throw UsageError();
}

} // namespace

int main(int argc, char* argv[])
{
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError&) {
        std::fputs(kUsage, stderr);
        return 2;
    } catch (const std::bad_alloc&) {
        say("Out of memory.");
    } catch (const std::exception& error) {
        say(WithFullStop(error.what()));
    }
    return 1;
}
