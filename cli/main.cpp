// penwick-book: Penwick's book from the command line. Lists, shows, adds and removes
// persons by the rules of Penwick's windows, exports the book and imports persons (vCard,
// LDIF, CSV, mutt aliases), answers address queries for mail programs, and syncs the book with an address book on a
// CardDAV server. Its book is the dbase.htp beside the
// program (as Penwick's is), or the one given with --book.
//
// The verbs are one table: each row gives the verb's name, its arguments, its handler and
// its lines in the usage; the usage and the checks of the arguments both come from it.
#include "formats/format.h"
#include "platform/files.h"
#include "platform/sysutils.h"
#include "platform/text.h"
#include "store/book.h"
#include "store/book_file.h"
#include "mail/headers.h"
#include "sync/state.h"
#include "vcard/vcard.h"
#ifdef PENWICK_SYNC
#include "sync/runner.h"

#include <QCoreApplication>
#include <QFileInfo>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Files to import larger than this are refused: a book of a million persons takes a
// small part of it.
constexpr size_t kLargestImport = size_t(256) << 20;

struct Verb;

// The verb or its arguments are wrong: what is wrong is said, then the usage is shown (the
// verb's own, when the verb is known).
struct UsageError {
    std::string what;
    const Verb* verb = nullptr;
};

// The command failed; the message says why.
struct Failure {
    std::string message;
};

// The program's command line, as it was given: the sync verb hands it on.
std::vector<std::string> wholeCommandLine;

[[noreturn]] void fail(std::string message)
{
    throw Failure{std::move(message)};
}

void say(const std::string& message)
{
    std::fprintf(stderr, "penwick-book: %s\n", message.c_str());
}

// A script must never take a cut output for the whole: a write to the output that fails
// ends the command with a failure.
[[noreturn]] void failOutput()
{
    fail(std::string("Unable to write to the output: ") + std::strerror(errno) + ".");
}

// Writes to the output, stopping at the first write that fails.
void put(std::string_view text)
{
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
        failOutput();
}

void print(std::string_view line)
{
    put(line);
    put("\n");
}

// Sends out what the output still holds; a write that failed earlier fails here too.
void flushOutput()
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        failOutput();
}

// What a verb was given: the book, the options it takes that were given, the other arguments.
struct Call {
    std::string bookPath;
    book::Book book;
    std::vector<std::string> options;
    std::vector<std::string> args;
    std::map<std::string, std::string> values;  // the options given with a value
    const Verb* verb = nullptr;

    bool has(const std::string& option) const
    {
        return std::find(options.begin(), options.end(), option) != options.end();
    }
    std::string value(const std::string& option) const
    {
        return given(option).value_or(std::string());
    }
    // The value, empty too, when the option was given.
    std::optional<std::string> given(const std::string& option) const
    {
        const auto found = values.find(option);
        return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
};

// Ends a verb whose outcome the user is told of when it did not happen.
int finish(book::Outcome outcome)
{
    if (outcome != book::Outcome::Done)
        fail(book::messageOf(outcome));
    return 0;
}

// Each name and address is printed as it is met: a large book is never copied whole.
int list(Call& call)
{
    call.book.forEach([](std::string_view name, std::string_view) { print(text::asUtf8(name)); });
    return 0;
}

int show(Call& call)
{
    const auto address = call.book.addressOf(call.args[0]);
    if (!address)
        fail(book::messageOf(book::Outcome::NotFound));
    print(text::asUtf8(*address));
    return 0;
}

int add(Call& call)
{
    return finish(call.book.add(call.args[0], call.args[1]));
}

int remove(Call& call)
{
    return finish(call.book.remove(call.args[0]));
}

bool sameFile(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Takes an export's text a piece at a time; fails the command when a piece cannot be
// written.
using Sink = std::function<void(std::string_view text)>;

// The book in the format, a person at a time, handed to `sink` in pieces of about
// kExportPiece bytes: a large book is never copied whole, nor is its export held whole.
// No format takes a control character other than tab as it stands: each is written as
// U+FFFD, and its person named, as written: the character itself could play havoc with a
// terminal.
void exportBook(const book::Book& book, const formats::Format& format, const Sink& sink)
{
    constexpr size_t kExportPiece = size_t(64) << 10;
    std::string piece;
    piece.reserve(2 * kExportPiece);
    const std::unique_ptr<formats::Writer> writer = format.writer();
    writer->spill = [&](std::string& written) {
        if (written.size() >= kExportPiece) {
            sink(written);
            written.clear();
        }
    };
    writer->begin(piece);
    book.forEach([&](std::string_view storedName, std::string_view storedAddress) {
        // The book's own bytes where they are UTF-8 without control characters, as most
        // are: a long name is not copied.
        std::string name, address;
        const auto plain = [](std::string_view text) {
            return text::isValidUtf8(text) && !vcard::holdsControlCharacters(text);
        };
        if (!plain(storedName) || !plain(storedAddress)) {
            name = text::asUtf8(storedName);
            address = text::asUtf8(storedAddress);
            if (vcard::holdsControlCharacters(name) || vcard::holdsControlCharacters(address)) {
                name = vcard::withControlCharactersReplaced(name);
                address = vcard::withControlCharactersReplaced(address);
                say(name + ": a control character in the name or address was exported as U+FFFD");
            }
            storedName = name;
            storedAddress = address;
        }
        writer->append(piece, storedName, storedAddress);
        if (piece.size() >= kExportPiece) {
            sink(piece);
            piece.clear();
        }
    });
    sink(piece);
}

// Writes an export to the file as the book is written: beside it, then renamed over it in
// one step, so that an export cut short leaves the file as it was. A FIFO or a device
// (a pipe to another program, say) takes the text as it comes.
void exportTo(const std::string& path, const std::string& bookPath, const book::Book& book,
              const formats::Format& format)
{
    const std::string target = book_file::realPath(path);
    struct stat there {};
    struct stat bookInfo {};
    const bool exists = ::stat(target.c_str(), &there) == 0;
    if (exists && ::stat(bookPath.c_str(), &bookInfo) == 0 && sameFile(there, bookInfo))
        fail("Unable to write to " + path + ": it is the book itself.");
    if (exists && !S_ISREG(there.st_mode) && !S_ISDIR(there.st_mode)) {
        std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(path.c_str(), "wb"), std::fclose);
        if (!out)
            fail("Unable to write to " + path + ".");
        exportBook(book, format, [&](std::string_view text) {
            if (std::fwrite(text.data(), 1, text.size(), out.get()) != text.size())
                fail("Unable to write to " + path + ".");
        });
        if (std::fclose(out.release()) != 0)
            fail("Unable to write to " + path + ".");
        return;
    }
    book_file::Replacement replacement(target);
    exportBook(book, format, [&](std::string_view text) {
        if (!replacement.write(text))
            fail("Unable to write to " + path + ".");
    });
    if (!replacement.commit())
        fail("Unable to write to " + path + ".");
}

// The format --format names, or none when it was not given.
const formats::Format* formatGiven(const Call& call)
{
    const std::optional<std::string> name = call.given("--format");
    if (!name)
        return nullptr;
    const formats::Format* format = formats::named(*name);
    if (!format) {
        std::string choices = formats::names();
        std::replace(choices.begin(), choices.end(), '|', ' ');
        throw UsageError{"--format takes one of " + choices + ", not " + *name, call.verb};
    }
    return format;
}

int exportPersons(Call& call)
{
    const formats::Format* given = formatGiven(call);
    const formats::Format& format = given ? *given : *formats::named("vcard");
    if (call.args.empty())
        exportBook(call.book, format, put);
    else
        exportTo(call.args[0], call.bookPath, call.book, format);
    return 0;
}

// The whole of a stream: the program's input, a FIFO, or a command's output given as
// `<(command)`. `shown` names it in messages.
// `tooLarge` and `unreadable` are what the user is told when the stream holds more than
// kLargestImport bytes or cannot be read.
QByteArray readStream(FILE* in, const std::string& tooLarge, const std::string& unreadable)
{
    QByteArray bytes;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
        bytes.append(chunk, static_cast<qsizetype>(got));
        if (static_cast<size_t>(bytes.size()) > kLargestImport)
            fail(tooLarge);
    }
    if (std::ferror(in))
        fail(unreadable);
    return bytes;
}

QByteArray readStream(FILE* in, const std::string& shown)
{
    return readStream(in, shown + ": the input is larger than 256 MiB; import it in parts; nothing was imported",
                      shown + ": cannot be read; nothing was imported");
}

// The whole input of one import file: a stream's bytes as read, a regular file's mapped
// (not copied).
class ImportInput {
public:
    std::string_view bytes() const
    {
        return mapped_ ? mapped_->bytes() : std::string_view(read_.constData(), size_t(read_.size()));
    }
    // Gives back the memory of the first `count` bytes, read for good.
    void release(size_t count)
    {
        if (mapped_)
            mapped_->release(count);
        else
            ReleaseRead(read_, count);
    }

    // "-": the program's input. A FIFO is read as a stream, waiting for its writer as any
    // reader of one does; other files that are not regular (devices, folders) are refused.
    explicit ImportInput(const std::string& path)
    {
        if (path == "-") {
            read_ = readStream(stdin, path);
            return;
        }
        struct stat info {};
        const bool found = ::stat(path.c_str(), &info) == 0;
        if (found && S_ISFIFO(info.st_mode)) {
            const std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(path.c_str(), "rb"), std::fclose);
            if (!in)
                fail(path + ": cannot be read; nothing was imported");
            read_ = readStream(in.get(), path);
            return;
        }
        if (found && S_ISREG(info.st_mode) && static_cast<size_t>(info.st_size) > kLargestImport)
            fail(path + ": the file is larger than 256 MiB; import it in parts; nothing was imported");
        mapped_.emplace();
        if (mapped_->map(path) != FileRead::Read)
            fail(path + ": cannot be read; nothing was imported");
    }

private:
    QByteArray read_;
    std::optional<MappedFile> mapped_;
};

std::string at(const std::string& path, size_t line)
{
    return (path == "-" ? std::string("(input)") : path) + ":" + std::to_string(line) + ": ";
}

int importPersons(Call& call)
{
    const bool dryRun = call.has("--dry-run");
    const formats::Format* forced = formatGiven(call);
    book::PersonList persons;
    size_t skipped = 0;
    for (const auto& path : call.args) {
        ImportInput input(path);
        const formats::Format* format = forced ? forced : formats::foundIn(input.bytes());
        if (!format)
            fail(at(path, 1) + "not a file of persons that import reads (vCard, LDIF, CSV with a header row, mutt "
                 "aliases); name its format with --format " + formats::names() + "; nothing was imported");
        // Room for a person in every 40 bytes, more than any format's file holds.
        persons.reserve(input.bytes().size() / 40);
        // The room of the entries read is given back as they are read, a step at a time,
        // so that a large file is never held whole beside its persons.
        constexpr size_t kReleaseStep = size_t(1) << 20;
        size_t released = 0;
        // Told after the entries that the reading leaves out, as the file is read.
        std::vector<formats::Problem> refused;
        const formats::Reading reading = format->read(
            input.bytes(),
            [&](size_t passed) {
                if (passed - released < kReleaseStep)
                    return;
                input.release(passed);
                released = passed;
            },
            [&](formats::Person& read) {
                const book::Person person{std::move(read.name), std::move(read.address)};
                std::string why = book::whyRefused(person);
                if (why.empty())
                    persons.add(person.name, person.address);
                else
                    refused.push_back({read.line, std::move(why)});
            });
        if (reading.error)
            fail(at(path, reading.error->line) + reading.error->what + "; nothing was imported");
        for (const auto& entry : reading.skipped) {
            say(at(path, entry.line) + "skipped: " + entry.what);
            ++skipped;
        }
        for (const auto& entry : refused) {
            say(at(path, entry.line) + "skipped: " + entry.what);
            ++skipped;
        }
    }
    const std::vector<bool> added = dryRun ? call.book.whichAreNew(persons) : call.book.addMany(persons);
    const auto count = static_cast<size_t>(std::count(added.begin(), added.end(), true));
    std::printf("%zu added, %zu already there, %zu skipped%s\n", count, persons.size() - count, skipped,
                dryRun ? " (dry run: the book was not changed)" : "");
    return 0;
}

// The persons of the mail on the input: its sender, with --all its recipients too. The
// quiet form, for a mail program's macro, says it all in one line.
int addEmail(Call& call)
{
    const bool dryRun = call.has("--dry-run");
    const QByteArray message = readStream(stdin, "not a message: the input is larger than 256 MiB; nothing was added",
                                          "the input cannot be read; nothing was added");
    const mail::Reading reading =
        mail::mailboxesOf(std::string_view(message.constData(), size_t(message.size())),
                          call.has("--all") ? mail::Whose::Everyone : mail::Whose::Sender);
    if (!reading.refused.empty())
        fail(reading.refused + "; nothing was added");
    std::vector<book::Person> persons;
    for (const mail::Mailbox& mailbox : reading.mailboxes)
        persons.push_back({mailbox.name, mailbox.address});
    const std::vector<book::Offer> offers = call.book.addNew(persons, dryRun);
    std::string lines;
    const char* const between = call.has("--quiet") ? "; " : "\n";
    for (size_t k = 0; k < persons.size(); ++k)
        lines += (k ? between : "") + vcard::withControlCharactersReplaced(book::messageOf(persons[k], offers[k], dryRun));
    if (dryRun && !call.has("--quiet"))
        lines += "\n(dry run: the book was not changed)";
    print(lines);
    const bool usable = std::any_of(offers.begin(), offers.end(),
                                    [](const book::Offer& offer) { return offer.kind != book::Offer::Kind::Refused; });
    return usable ? 0 : 1;
}

// A rename in the book is noted for the next sync too, so that the sync renames the very
// card of the person, even where others share the address and a removal and an addition
// could not be told from a rename.
void noteRenameForSync(const std::string& bookPath, const std::string& from, const std::string& to)
{
    const std::string statePath = booksync::statePathFor(bookPath);
    if (::access(statePath.c_str(), F_OK) != 0)
        return;
    try {
        booksync::State state = booksync::load(statePath);
        if (booksync::noteRename(state, from, to))
            booksync::save(statePath, state);
    } catch (const Exception& error) {
        say("Renamed, but not noted for the next sync: " + WithFullStop(error.Message())
            + " The sync may take the rename for a removal and an addition.");
    }
}

int rename(Call& call)
{
    finish(call.book.rename(call.args[0], call.args[1]));
    noteRenameForSync(call.bookPath, call.args[0], call.args[1]);
    return 0;
}

int readdress(Call& call)
{
    return finish(call.book.readdress(call.args[0], call.args[1]));
}

// The persons who share an address, a group a block of lines; for scripts, the status
// says whether there are any.
int duplicates(Call& call)
{
    const auto groups = call.book.sharedAddresses();
    for (size_t g = 0; g < groups.size(); ++g) {
        if (g)
            print("");
        for (const book::Person& person : groups[g])
            print(vcard::withControlCharactersReplaced(person.name + " <" + person.address + ">"));
    }
    return groups.empty() ? 0 : 1;
}

// How many bytes a tab or a line break at the start of the UTF-8 text takes (0 for
// neither). The line breaks are Unicode's: LF, VT, FF, CR, NEL, LS and PS.
size_t tabOrLineBreakAt(std::string_view utf8)
{
    if (utf8[0] == '\t' || (utf8[0] >= '\n' && utf8[0] <= '\r'))
        return 1;
    for (const std::string_view lineBreak : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
        if (utf8.substr(0, lineBreak.size()) == lineBreak)
            return lineBreak.size();
    }
    return 0;
}

// Appends the bytes as UTF-8, each tab and line break written as a blank: mail programs
// read the answer a person a line, its fields parted by tabs.
void appendQueryField(std::string& out, std::string_view bytes)
{
    // Valid UTF-8, nearly every name, is written from its own bytes, without a copy.
    std::string decoded;
    const std::string_view rest = text::isValidUtf8(bytes) ? bytes : std::string_view(decoded = text::fromWindows1252(bytes));
    // A byte above CR and below 0xC2 starts no tab nor line break: runs of them, most
    // of every field, are appended at once.
    const auto startsNone = [](char c) {
        return static_cast<unsigned char>(c) > '\r' && static_cast<unsigned char>(c) < 0xC2;
    };
    for (size_t i = 0; i < rest.size();) {
        const size_t run = static_cast<size_t>(std::find_if_not(rest.begin() + i, rest.end(), startsNone) - rest.begin());
        out.append(rest, i, run - i);
        i = run;
        if (i == rest.size())
            break;
        const size_t blanked = tabOrLineBreakAt(rest.substr(i));
        out += blanked ? ' ' : rest[i];
        i += blanked ? blanked : 1;
    }
}

int query(Call& call)
{
    const text::FoldedNeedle needle(call.args[0]);
    // The answer is held until the count before it is known, in blocks of a fixed size:
    // one string growing to megabytes was copied whole at each doubling, into new pages.
    constexpr size_t kBlock = size_t(1) << 20;
    std::vector<std::string> held;
    std::string out;
    out.reserve(kBlock);
    size_t found = 0;
    // Only the persons whose lines hold the needle's places (its bytes, or characters that
    // fold to them) can match: the others are passed over unread.
    call.book.forEachHolding(needle, [&](std::string_view name, std::string_view address) {
        if (!needle.foundIn(name) && !needle.foundIn(address))
            return;
        ++found;
        appendQueryField(out, address);
        out += '\t';
        appendQueryField(out, name);
        out += '\n';
        if (out.size() >= kBlock - 4096) {
            held.push_back(std::move(out));
            out = std::string();
            out.reserve(kBlock);
        }
    });
    if (!call.has("--no-count"))
        std::printf("%zu %s found\n", found, found == 1 ? "person" : "persons");
    held.push_back(std::move(out));
    for (const std::string& block : held)
        std::fwrite(block.data(), 1, block.size(), stdout);
    return 0;
}

#ifdef PENWICK_SYNC
// The terminal's foreground, handed to a command in a process group of its own while it
// runs, as a shell hands it to a job: the command may ask a passphrase there, and the
// whole group can be stopped. Nothing is handed when this program is not in the
// terminal's foreground (or has no terminal).
class TerminalHandedTo {
public:
    explicit TerminalHandedTo(pid_t group) : tty_(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY))
    {
        handed_ = tty_.fd() >= 0 && ::tcgetpgrp(tty_.fd()) == ::getpgrp() && ::tcsetpgrp(tty_.fd(), group) == 0;
    }
    ~TerminalHandedTo()
    {
        if (!handed_)
            return;
        // Taking it back from the background would stop this program without this.
        struct sigaction ignore {}, saved {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGTTOU, &ignore, &saved);
        ::tcsetpgrp(tty_.fd(), ::getpgrp());
        ::sigaction(SIGTTOU, &saved, nullptr);
    }
    TerminalHandedTo(const TerminalHandedTo&) = delete;
    TerminalHandedTo& operator=(const TerminalHandedTo&) = delete;

private:
    Descriptor tty_;
    bool handed_ = false;
};

// The first line of the user's password command's output, without its line end: a
// password store's first line. The command is run by the shell, with the terminal for a
// passphrase prompt; one that does not end within `timeoutMs` is stopped, with all it
// started.
std::string passwordFromCommand(const std::string& command, int timeoutMs)
{
    // A command that pours out output without end is read on, but only this much kept.
    constexpr size_t kKept = 64 * 1024;
    std::fflush(stdout);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        fail("Unable to run the password command: " + std::string(std::strerror(errno)) + ".");
    const Descriptor reading(out[0]);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        ::dup2(out[1], STDOUT_FILENO);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const int forkError = errno;
    ::close(out[1]);
    if (child < 0)
        fail("Unable to run the password command: " + std::string(std::strerror(forkError)) + ".");
    ::setpgid(child, child);  // as the child does: whichever comes first
    std::string output;
    int status = 0;
    bool ended = false;
    {
        const TerminalHandedTo terminal(child);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        const auto left = [&deadline] {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline
                                                                                 - std::chrono::steady_clock::now());
            return static_cast<int>(std::max<long long>(0, ms.count()));
        };
        bool open = true;
        while (open && left() > 0) {
            pollfd ready{reading.fd(), POLLIN, 0};
            if (::poll(&ready, 1, left()) <= 0)
                continue;
            char chunk[4096];
            const ssize_t got = ::read(reading.fd(), chunk, sizeof chunk);
            if (got > 0)
                output.append(chunk, std::min(static_cast<size_t>(got), kKept - std::min(kKept, output.size())));
            else if (got == 0 || errno != EINTR)
                open = false;
        }
        while (!ended && left() > 0) {
            ended = ::waitpid(child, &status, WNOHANG) == child;
            if (!ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            ::kill(-child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
    }
    if (!ended)
        fail("The password command did not end within " + std::to_string((timeoutMs + 999) / 1000)
             + " s and was stopped: " + command);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("The password command failed: " + command);
    const size_t lineEnd = output.find('\n');
    if (lineEnd != std::string::npos)
        output.resize(lineEnd);
    if (!output.empty() && output.back() == '\r')
        output.pop_back();
    return output;
}

// The password typed on the terminal, not echoed.
std::string passwordFromTerminal(const std::string& prompt)
{
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0)
        fail("No terminal to ask the password on: give --password-command CMD.");
    const Descriptor guard(tty);
    termios saved {};
    const bool isTerminal = ::tcgetattr(tty, &saved) == 0;
    if (isTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    [[maybe_unused]] const auto shown = ::write(tty, prompt.data(), prompt.size());
    std::string password;
    char c;
    while (::read(tty, &c, 1) == 1 && c != '\n')
        password += c;
    if (isTerminal)
        ::tcsetattr(tty, TCSAFLUSH, &saved);
    return password;
}

std::string askPassword(const booksync::Settings& settings, int commandTimeoutMs)
{
    if (!settings.passwordCommand.empty())
        return passwordFromCommand(settings.passwordCommand, commandTimeoutMs);
    return passwordFromTerminal("Password for " + settings.user + " at " + settings.url + ": ");
}

// A file named on the command line, remembered for later syncs from any folder.
std::string absolute(const std::string& path)
{
    return path.empty() ? path : QFileInfo(QString::fromStdString(path)).absoluteFilePath().toStdString();
}

int syncBook(Call& call)
{
    // The network needs an event loop, and so an application object; the other verbs
    // start without one.
    int argc = 1;
    char program[] = "penwick-book";
    char* argv[] = {program, nullptr};
    const QCoreApplication application(argc, argv);

    if (call.has("--undo")) {
        print(booksync::undo(call.bookPath));
        return 0;
    }
    booksync::Request request;
    request.bookPath = call.bookPath;
    std::optional<std::string> caFile = call.given("--ca-file");
    if (caFile)
        caFile = absolute(*caFile);
    request.given = {call.given("--url"), call.given("--user"), call.given("--addressbook"), caFile,
                     call.given("--password-command")};
    if (const char* timeouts = std::getenv("PENWICK_SYNC_TIMEOUTS"))
        request.timeouts = booksync::timeoutsFrom(timeouts);
    request.dryRun = call.has("--dry-run");
    request.force = call.has("--force");
    request.create = call.value("--create");
    const std::string prefer = call.value("--prefer");
    if (prefer != "" && prefer != "server" && prefer != "local")
        throw UsageError{"--prefer takes server or local, not " + prefer, call.verb};
    request.prefer = prefer == "local" ? booksync::Prefer::Local : booksync::Prefer::Server;
    request.password = [commandTimeoutMs = request.timeouts.passwordMs](const booksync::Settings& settings) {
        return askPassword(settings, commandTimeoutMs);
    };
    request.notice = say;
    const booksync::Result result = booksync::run(request);
    print(result.summary);
    for (const std::string& line : result.undone)
        say("Not done: " + line);
    if (result.undone.empty())
        return 0;
    say("The book and the server do not hold the same persons until " + std::string(result.undone.size() == 1 ? "this is" : "these are")
        + " mended; the next sync tries again.");
    return 1;
}

#else
// Syncing needs Qt Network, and loading it (and what it loads) would slow every other
// verb: a query runs at each address a mail program completes. So the sync is a second
// build of this program, penwick-book-sync beside it, to which the verb hands the whole
// command line.
int syncBook(Call&)
{
    const std::string helper = ExtractFilePath(GetModuleFileName()) + "penwick-book-sync";
    std::vector<char*> argv;
    for (std::string& word : wholeCommandLine)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    flushOutput();
    ::execv(helper.c_str(), argv.data());
    fail("Unable to run " + helper + ": " + std::strerror(errno) + ".");
}
#endif

struct Verb {
    const char* name;
    // As the usage shows them: "[--OPTION]" an option, which comes first, and
    // "[--OPTION VALUE]" one that takes a value; "[WORD]" an argument that may be left
    // out; "WORD..." one or more; "WORD" exactly one. A line break continues the list on
    // the usage's next line.
    const char* arguments;
    int (*run)(Call& call);
    // Its lines in the usage, beside the name and arguments.
    const char* what;
};

const Verb kVerbs[] = {
    {"list", "", list, "every name, one a line, in the book's order"},
    {"show", "NAME", show, "the person's e-mail address"},
    {"add", "NAME ADDRESS", add, "adds a person, as Penwick's Add Entry does"},
    {"add-email", "[--all] [--dry-run] [--quiet]", addEmail,
     "adds the sender of the mail on the input, as mail\n"
     "programs pipe it (--all: the recipients too), unless\n"
     "the name or the address is in the book; --quiet says\n"
     "it in one line"},
    {"rename", "NAME NEW-NAME", rename,
     "gives the person a name no other person has; a sync\n"
     "renames the person's card in place"},
    {"readdress", "NAME ADDRESS", readdress, "gives the person another e-mail address"},
    {"remove", "NAME", remove, "removes a person"},
    {"duplicates", "", duplicates,
     "the persons who share an address (letter case\n"
     "aside), a group a block of lines; exit status 1 when\n"
     "there are some"},
    {"export", "[--format vcard|ldif|mutt|csv] [FILE]", exportPersons,
     "the whole book, to FILE or the output: vCard 3.0, or\n"
     "mutt aliases, LDIF or CSV as Thunderbird reads them"},
    {"import", "[--dry-run] [--format vcard|ldif|mutt|csv] FILE...", importPersons,
     "adds the persons of vCard, LDIF, CSV or mutt alias\n"
     "files (- for the input), the format found from each\n"
     "file's content unless --format names it; with\n"
     "--dry-run, says what it would do and changes nothing"},
    {"query", "[--no-count] TEXT", query,
     "persons whose name or address holds TEXT in any letter\n"
     "case, for mail programs: a count (not with --no-count),\n"
     "then ADDRESS<TAB>NAME a line"},
    {"sync",
     "[--url URL] [--user NAME] [--addressbook NAME] [--create NAME]\n[--password-command CMD] [--ca-file FILE]\n"
     "[--prefer server|local] [--dry-run] [--force] [--undo]",
     syncBook,
     "syncs the book both ways with an address book on a\n"
     "CardDAV server; the settings are kept beside the book\n"
     "for a bare sync later; --undo puts back the book as it\n"
     "was before the last sync that changed it"},
};

// Where the verbs' descriptions start in the usage.
constexpr size_t kWhatColumn = 26;

// The verb's lines in the usage: its name and arguments, then what it does.
std::string usageLinesOf(const Verb& verb)
{
    std::string text;
    std::string head = std::string("  ") + verb.name;
    if (*verb.arguments)
        head += std::string(" ") + verb.arguments;
    // Continued lines of arguments are set under the first.
    const std::string indent(std::string("  ").size() + std::strlen(verb.name) + 1, ' ');
    for (size_t lineBreak; (lineBreak = head.find('\n')) != std::string::npos;) {
        text += head.substr(0, lineBreak + 1);
        head = indent + head.substr(lineBreak + 1);
    }
    text += head;
    text += head.size() < kWhatColumn ? std::string(kWhatColumn - head.size(), ' ')
                                      : "\n" + std::string(kWhatColumn, ' ');
    for (const char* c = verb.what; *c; ++c) {
        text += *c;
        if (*c == '\n')
            text.append(kWhatColumn, ' ');
    }
    return text + '\n';
}

std::string usage()
{
    std::string text = "usage: penwick-book [--book FILE] COMMAND [ARGUMENTS]\n"
                       "       penwick-book --help | --version | help COMMAND\n\ncommands:\n";
    for (const Verb& verb : kVerbs)
        text += usageLinesOf(verb);
    return text + "\nThe book is the dbase.htp beside Penwick, unless --book FILE (or --book=FILE),\n"
                  "before or after the command, names another. -- ends the options.\n";
}

// One verb's usage, for `help COMMAND` and a wrong use of it: its whole synopsis on the
// first line (the manual page's synopsis has the same), then what it does.
std::string usageOf(const Verb& verb)
{
    std::string synopsis = std::string("usage: penwick-book [--book FILE] ") + verb.name;
    if (*verb.arguments)
        synopsis += std::string(" ") + verb.arguments;
    std::replace(synopsis.begin(), synopsis.end(), '\n', ' ');
    std::string text = synopsis + "\n\n  ";
    for (const char* c = verb.what; *c; ++c) {
        text += *c;
        if (*c == '\n')
            text += "  ";
    }
    return text + '\n';
}

// "a NAME", "an ADDRESS", "a URL".
std::string withArticle(const std::string& word)
{
    return (std::strchr("AEIO", word[0]) ? "an " : "a ") + word;
}

// Takes "--book FILE" or "--book=FILE" from the front of `args`; answers whether it did.
// An empty FILE or a second --book is a wrong use: a script's unset variable must not
// turn into the book beside the program.
bool takeBook(std::vector<std::string>& args, std::optional<std::string>& book, const Verb* verb)
{
    const std::string option = "--book";
    if (args.empty() || args[0].compare(0, option.size(), option) != 0)
        return false;
    std::string value;
    if (args[0] == option) {
        if (args.size() < 2)
            throw UsageError{"--book needs a file", verb};
        value = args[1];
        args.erase(args.begin(), args.begin() + 2);
    } else if (args[0][option.size()] == '=') {
        value = args[0].substr(option.size() + 1);
        args.erase(args.begin());
    } else {
        return false;
    }
    if (value.empty())
        throw UsageError{"--book needs a file, not an empty text", verb};
    if (book)
        throw UsageError{"--book is given twice", verb};
    book = std::move(value);
    return true;
}

// The options a verb takes, and its other arguments, read from its row.
struct Grammar {
    std::vector<std::string> flags;
    std::vector<std::pair<std::string, std::string>> valued;  // options that take a value, with its name
    std::vector<std::string> required;                        // the arguments that must be given
    size_t most = 0;
};

Grammar grammarOf(const Verb& verb)
{
    Grammar grammar;
    std::string_view rest = verb.arguments;
    const auto nextWord = [&rest] {
        const size_t gap = rest.find_first_of(" \n");
        const std::string_view word = rest.substr(0, gap);
        rest = gap == std::string_view::npos ? std::string_view() : rest.substr(gap + 1);
        return word;
    };
    while (!rest.empty()) {
        const std::string_view word = nextWord();
        if (word.substr(0, 3) == "[--" && word.back() != ']') {
            const std::string_view value = nextWord();
            grammar.valued.emplace_back(word.substr(1), value.substr(0, value.size() - 1));
        } else if (word.substr(0, 3) == "[--") {
            grammar.flags.emplace_back(word.substr(1, word.size() - 2));
        } else if (word.front() == '[') {
            ++grammar.most;
        } else if (word.size() > 3 && word.substr(word.size() - 3) == "...") {
            grammar.required.emplace_back(word.substr(0, word.size() - 3));
            grammar.most = std::numeric_limits<size_t>::max();
        } else {
            grammar.required.emplace_back(word);
            ++grammar.most;
        }
    }
    return grammar;
}

bool isIn(const std::vector<std::string>& words, const std::string& word)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

// What a valued option needs: "a URL", "server or local".
std::string valueNeeded(const std::string& value)
{
    if (value.find('|') == std::string::npos)
        return withArticle(value);
    std::string choices = value;
    for (size_t bar; (bar = choices.find('|')) != std::string::npos;)
        choices.replace(bar, 1, " or ");
    return choices;
}

// Takes the options from the front of `args`, the verb's own ("--OPTION VALUE" or
// "--OPTION=VALUE" for one that takes a value) and --book in any order, up to "--" or
// the first other word; then checks that what is left fits the verb's arguments. Raises
// UsageError, saying what is wrong, when it does not.
void takeOptions(const Verb& verb, std::vector<std::string>& args, std::optional<std::string>& book, Call& call)
{
    const Grammar grammar = grammarOf(verb);
    bool ended = false;
    while (!args.empty()) {
        if (takeBook(args, book, &verb))
            continue;
        const std::string word = args.front();
        if (word == "--") {
            args.erase(args.begin());
            ended = true;
            break;
        }
        const size_t equals = word.find('=');
        const std::string option = word.substr(0, equals);
        const auto valued = std::find_if(grammar.valued.begin(), grammar.valued.end(),
                                         [&](const auto& known) { return known.first == option; });
        if (word.compare(0, 2, "--") == 0 && valued != grammar.valued.end()) {
            const bool joined = equals != std::string::npos;
            if (!joined && args.size() < 2)
                throw UsageError{option + " needs " + valueNeeded(valued->second), &verb};
            if (call.values.count(option))
                throw UsageError{option + " is given twice", &verb};
            call.values[option] = joined ? word.substr(equals + 1) : args[1];
            args.erase(args.begin(), args.begin() + (joined ? 1 : 2));
            continue;
        }
        if (!isIn(grammar.flags, word))
            break;
        call.options.push_back(word);
        args.erase(args.begin());
    }
    if (!ended && !args.empty() && args[0].size() > 2 && args[0].compare(0, 2, "--") == 0)
        throw UsageError{std::string("unknown option ") + args[0] + " for " + verb.name, &verb};
    if (args.size() < grammar.required.size()) {
        std::string missing;
        for (size_t k = args.size(); k < grammar.required.size(); ++k)
            missing += (missing.empty() ? "" : " and ") + withArticle(grammar.required[k]);
        throw UsageError{verb.name + (" needs " + missing), &verb};
    }
    if (args.size() > grammar.most)
        throw UsageError{std::string("unexpected argument for ") + verb.name + ": " + args[grammar.most], &verb};
}

const Verb* verbNamed(const std::string& name)
{
    const auto verb = std::find_if(std::begin(kVerbs), std::end(kVerbs), [&](const Verb& v) { return name == v.name; });
    return verb == std::end(kVerbs) ? nullptr : verb;
}

int run(std::vector<std::string> args)
{
    std::optional<std::string> bookPath;
    takeBook(args, bookPath, nullptr);
    if (args.empty())
        throw UsageError{"no command given"};
    const std::string name = args[0];
    args.erase(args.begin());
    if (name == "--help" || name == "-h" || name == "help") {
        if (args.empty()) {
            put(usage());
            return 0;
        }
        const Verb* verb = verbNamed(args[0]);
        if (!verb)
            throw UsageError{"unknown command " + args[0]};
        if (args.size() > 1)
            throw UsageError{"unexpected argument for help: " + args[1]};
        put(usageOf(*verb));
        return 0;
    }
    if (name == "--version") {
        print("penwick-book " PENWICK_VERSION);
        return 0;
    }
    const Verb* verb = verbNamed(name);
    if (!verb)
        throw UsageError{"unknown command " + name};
    Call call{{}, book::Book({}), {}, {}, {}, verb};
    takeOptions(*verb, args, bookPath, call);
    const std::string path = bookPath ? *bookPath : book::pathBeside(GetModuleFileName());
    // A book that is there but cannot be read is not an empty book.
    if (const std::string unreadable = book::unreadableMessage(path); !unreadable.empty())
        fail(unreadable);
    call.bookPath = path;
    call.book = book::Book(path);
    call.args = std::move(args);
    return verb->run(call);
}

} // namespace

int main(int argc, char* argv[])
{
    try {
        wholeCommandLine.assign(argv, argv + argc);
        const int status = run(std::vector<std::string>(argv + 1, argv + argc));
        flushOutput();
        return status;
    } catch (const UsageError& error) {
        say(error.what);
        std::fputs((error.verb ? usageOf(*error.verb) : usage()).c_str(), stderr);
        return 2;
    } catch (const Failure& failure) {
        say(failure.message);
    } catch (const std::bad_alloc&) {
        say("Out of memory.");
    } catch (const std::exception& error) {
        say(WithFullStop(error.what()));
    }
    return 1;
}
