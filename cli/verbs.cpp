// The verbs of penwick-book over the book: each takes what its row in the table gives it
// and answers the exit status.
#include "cli/verbs.h"

#include "cli/files.h"
#include "cli/output.h"
#include "formats/format.h"
#include "mail/headers.h"
#include "platform/sysutils.h"
#include "platform/text.h"
#include "store/book.h"
#include "store/person_gate.h"
#include "sync/state.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <unistd.h>

namespace cli {

namespace {

// Said when the book was changed but the answer could not be written.
const std::string kChangedAllTheSame = "The book was changed all the same.";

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
    call.book.forEach([](std::string_view name, std::string_view) { print(name); });
    return 0;
}

int show(Call& call)
{
    const auto address = call.book.addressOf(call.args[0]);
    if (!address)
        fail(book::messageOf(book::Outcome::NotFound));
    print(*address);
    return 0;
}

// The person let in by the gate, or the command fails with the gate's reason.
book::Person admitted(const book::Admission& admission)
{
    if (!admission.why.empty())
        fail(WithFullStop(admission.why));
    return admission.person;
}

int add(Call& call)
{
    const book::Person person = admitted(book::admitted(call.args[0], call.args[1]));
    return finish(call.book.add(person.name, person.address));
}

int remove(Call& call)
{
    return finish(call.book.remove(call.args[0]));
}

// The book in the format, a person at a time, handed to `sink` in pieces of about
// kExportPiece bytes: a large book is never copied whole, nor is its export held whole.
// No format takes a control character other than tab as it stands, nor should a
// character that drives a terminal reach one from a file: each is written as U+FFFD
// (text::appendDisarmed), and its person named, as written.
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
    std::string name;
    std::string address;
    book.forEach([&](std::string_view storedName, std::string_view storedAddress) {
        // The book's own bytes where they need nothing, as most do: a long name is not
        // copied.
        if (!text::isDisarmed(storedName) || !text::isDisarmed(storedAddress)) {
            name.clear();
            address.clear();
            const bool replacedInName = text::appendDisarmed(name, storedName);
            if (text::appendDisarmed(address, storedAddress) || replacedInName)
                say(name + ": a control character in the name or address was exported as U+FFFD");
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
        writeFile(call.args[0], call.bookPath, [&](const Sink& sink) { exportBook(call.book, format, sink); });
    return 0;
}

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
                book::Admission admission = book::admitted(std::move(read.name), std::move(read.address));
                if (admission.why.empty())
                    persons.add(admission.person.name, admission.person.address);
                else
                    refused.push_back({read.line, std::move(admission.why)});
            });
        if (input.cutShort())
            fail(path + ": another program cut the file short while it was read; nothing was imported");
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
    const std::string counts = std::to_string(count) + " added, " + std::to_string(persons.size() - count)
                               + " already there, " + std::to_string(skipped) + " skipped";
    if (dryRun) {
        // The persons it would add, as add-email's dry run names them, before the counts.
        const book::Offer wouldAdd{book::Offer::Kind::Added, {}, {}};
        for (size_t k = 0; k < added.size(); ++k) {
            if (added[k]) {
                const ini::EntryView& entry = persons.entries()[k];
                print(book::messageOf(book::Person{std::string(entry.name), std::string(entry.value)}, wouldAdd, true));
            }
        }
        print(counts + " (dry run: the book was not changed)");
    }
    else
        printAfterChange(counts, count ? kChangedAllTheSame : "");
    return 0;
}

// The persons of the mail on the input: its sender, with --all its recipients too. The
// quiet form, for a mail program's macro, says it all in one line.
int addEmail(Call& call)
{
    const bool dryRun = call.has("--dry-run");
    const QByteArray message = readStream(stdin, "not a message: the input is larger than 256 MiB; nothing was added",
                                          "the input cannot be read; nothing was added");
    mail::Reading reading = mail::mailboxesOf(std::string_view(message.constData(), size_t(message.size())),
                                              call.has("--all") ? mail::Whose::Everyone : mail::Whose::Sender);
    if (!reading.refused.empty())
        fail(reading.refused + "; nothing was added");
    // The persons the gate lets in are offered to the book; the others are told of as
    // refused, each in its place, as the mail gives them.
    std::vector<book::Person> persons;
    std::vector<std::string> refusals;  // why each is refused; empty when let in
    persons.reserve(reading.mailboxes.size());
    refusals.reserve(reading.mailboxes.size());
    for (mail::Mailbox& mailbox : reading.mailboxes) {
        book::Admission admission = book::admitted(mailbox.name, mailbox.address);
        refusals.push_back(std::move(admission.why));
        persons.push_back(refusals.back().empty() ? std::move(admission.person)
                                                  : book::Person{std::move(mailbox.name), std::move(mailbox.address)});
    }
    reading.mailboxes = {};
    std::vector<book::Offer> offers;
    if (std::all_of(refusals.begin(), refusals.end(), [](const std::string& why) { return why.empty(); })) {
        offers = call.book.addNew(persons, dryRun);
    } else {
        std::vector<book::Person> admitted;
        for (size_t k = 0; k < persons.size(); ++k) {
            if (refusals[k].empty())
                admitted.push_back(persons[k]);
        }
        const std::vector<book::Offer> made = call.book.addNew(admitted, dryRun);
        for (size_t k = 0, a = 0; k < persons.size(); ++k)
            offers.push_back(refusals[k].empty() ? made[a++] : book::Offer{book::Offer::Kind::Refused, {}, refusals[k]});
    }
    std::string lines;
    const char* const between = call.has("--quiet") ? "; " : "\n";
    for (size_t k = 0; k < persons.size(); ++k)
        lines += (k ? between : "") + book::messageOf(persons[k], offers[k], dryRun);
    if (dryRun && !call.has("--quiet"))
        lines += "\n(dry run: the book was not changed)";
    const bool changed = !dryRun && std::any_of(offers.begin(), offers.end(), [](const book::Offer& offer) {
        return offer.kind == book::Offer::Kind::Added;
    });
    printAfterChange(lines, changed ? kChangedAllTheSame : "");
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
    const std::string newName = admitted(book::admittedName(call.args[1])).name;
    finish(call.book.rename(call.args[0], newName));
    noteRenameForSync(call.bookPath, call.args[0], newName);
    return 0;
}

int readdress(Call& call)
{
    return finish(call.book.readdress(call.args[0], admitted(book::admittedAddress(call.args[1])).address));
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
            print(person.name + " <" + person.address + ">");
    }
    return groups.empty() ? 0 : 1;
}

// A query's answer, held until the count before it is known. Memory new to the process
// costs a page fault for each of its pages, far more than the kernel's copy of the same
// bytes: so one block is filled again and again, each time full going to a file in
// memory, and the file goes to the output at the end (at a million persons, `query smith`
// answers 4 MB: 1,000 faults less). Where no such file can be made, the blocks are kept.
class HeldAnswer {
public:
    HeldAnswer() { block_.reserve(kBlock); }
    ~HeldAnswer()
    {
        if (spill_)
            std::fclose(spill_);
    }
    HeldAnswer(const HeldAnswer&) = delete;
    HeldAnswer& operator=(const HeldAnswer&) = delete;

    // Where the answer is appended; moveOnWhenFull() after each line.
    std::string& text() { return block_; }
    void moveOnWhenFull()
    {
        if (block_.size() < kBlock - 4096)
            return;
        if (held_.empty() && !spill_) {
            const int fd = ::memfd_create("penwick-answer", MFD_CLOEXEC);
            spill_ = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
            if (spill_)
                std::setvbuf(spill_, nullptr, _IONBF, 0);  // what fwrite took is in the file
            else if (fd >= 0)
                ::close(fd);
        }
        if (held_.empty() && spill_ && std::fwrite(block_.data(), 1, block_.size(), spill_) == block_.size()) {
            spilled_ += block_.size();
            block_.clear();
            return;
        }
        held_.push_back(std::move(block_));
        block_ = std::string();
        block_.reserve(kBlock);
    }
    // Writes the whole answer to the standard output, after what is printed there.
    void print()
    {
        std::fflush(stdout);
        const int spilled = spill_ ? ::fileno(spill_) : -1;
        off_t from = 0;
        while (from < spilled_) {
            if (::sendfile(STDOUT_FILENO, spilled, &from, static_cast<size_t>(spilled_ - from)) <= 0)
                break;
        }
        // An output that sendfile cannot reach gets the rest the plain way.
        for (std::string rest(kBlock, '\0'); from < spilled_;) {
            const ssize_t got = ::pread(spilled, rest.data(), std::min<off_t>(kBlock, spilled_ - from), from);
            if (got <= 0)
                break;
            std::fwrite(rest.data(), 1, static_cast<size_t>(got), stdout);
            from += got;
        }
        for (const std::string& block : held_)
            std::fwrite(block.data(), 1, block.size(), stdout);
        std::fwrite(block_.data(), 1, block_.size(), stdout);
    }

private:
    static constexpr size_t kBlock = size_t(256) << 10;

    std::string block_;
    std::FILE* spill_ = nullptr;
    off_t spilled_ = 0;
    std::vector<std::string> held_;  // blocks after the file's, when it could not take them
};

int query(Call& call)
{
    const text::FoldedNeedle needle(call.args[0]);
    HeldAnswer answer;
    size_t found = 0;
    // Only the persons whose lines hold the needle's places (its bytes, or characters that
    // fold to them) can match: the others are passed over unread.
    call.book.forEachHolding(needle, [&](std::string_view name, std::string_view address) {
        if (!needle.foundIn(name) && !needle.foundIn(address))
            return;
        ++found;
        // Mail programs read the answer a person a line, its fields parted by tabs.
        std::string& out = answer.text();
        text::appendDisarmed(out, address, text::Breaks::Blanked);
        out += '\t';
        text::appendDisarmed(out, name, text::Breaks::Blanked);
        out += '\n';
        answer.moveOnWhenFull();
    });
    if (!call.has("--no-count"))
        std::printf("%zu %s found\n", found, found == 1 ? "person" : "persons");
    answer.print();
    return 0;
}

} // namespace

const std::vector<Verb>& verbs()
{
    static const std::vector<Verb> table = {
        {"list", {}, {}, list, "every name, one a line, in the book's order"},
        {"show", {}, {"NAME"}, show, "the person's e-mail address"},
        {"add", {}, {"NAME", "ADDRESS"}, add, "adds a person, as Penwick's Add Entry does"},
        {"add-email", {{"--all", ""}, {"--dry-run", ""}, {"--quiet", ""}}, {}, addEmail,
         "adds the sender of the mail on the input, as mail\n"
         "programs pipe it (--all: the recipients too), unless\n"
         "the name or the address is in the book; --quiet says\n"
         "it in one line"},
        {"rename", {}, {"NAME", "NEW-NAME"}, rename,
         "gives the person a name no other person has; a sync\n"
         "renames the person's card in place"},
        {"readdress", {}, {"NAME", "ADDRESS"}, readdress, "gives the person another e-mail address"},
        {"remove", {}, {"NAME"}, remove, "removes a person"},
        {"duplicates", {}, {}, duplicates,
         "the persons who share an address (letter case\n"
         "aside), a group a block of lines; exit status 1 when\n"
         "there are some"},
        {"export", {{"--format", formats::names()}}, {"[FILE]"}, exportPersons,
         "the whole book, to FILE or the output: vCard 3.0, or\n"
         "mutt aliases, LDIF or CSV as Thunderbird reads them"},
        {"import", {{"--dry-run", ""}, {"--format", formats::names()}}, {"FILE..."}, importPersons,
         "adds the persons of vCard, LDIF, CSV or mutt alias\n"
         "files (- for the input), the format found from each\n"
         "file's content unless --format names it; with\n"
         "--dry-run, says what it would do and changes nothing"},
        {"query", {{"--no-count", ""}}, {"TEXT"}, query,
         "persons whose name or address holds TEXT in any letter\n"
         "case, for mail programs: a count (not with --no-count),\n"
         "then ADDRESS<TAB>NAME a line"},
        {"sync",
         {{"--url", "URL"},
          {"--user", "NAME"},
          {"--addressbook", "NAME"},
          {"--create", "NAME"},
          {"--password-command", "CMD"},
          {"--ca-file", "FILE"},
          {"--prefer", "server|local"},
          {"--dry-run", ""},
          {"--force", ""},
          {"--undo", ""}},
         {},
         syncBook,
         "syncs the book both ways with an address book on a\n"
         "CardDAV server; the settings are kept beside the book\n"
         "for a bare sync later; --undo undoes the last sync that\n"
         "changed anything, on both sides"},
    };
    return table;
}

} // namespace cli
