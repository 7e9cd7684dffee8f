// penwick-book: Penwick's book from the command line. Lists, shows, adds and removes
// persons by the rules of Penwick's windows, exports the book and imports persons (vCard,
// LDIF, CSV, mutt aliases), answers address queries for mail programs, and syncs the book
// with an address book on a CardDAV server. Its book is Penwick's (store/book_location.h),
// or the one given with --book.
#include "cli/grammar.h"
#include "cli/output.h"
#include "cli/verbs.h"
#include "platform/sysutils.h"
#include "store/book.h"
#include "store/book_location.h"

#include <cstdio>
#include <new>
#include <stdexcept>

namespace {

// The book used when no --book names another: Penwick's.
std::string usersBook()
{
    return book_location::locate(GetModuleFileName()).book;
}

// The same, its folder made first where that is the user's own, for a verb to use.
std::string usersBookMade()
{
    const book_location::Location location = book_location::locate(GetModuleFileName());
    book_location::makeUserFolder(location);
    return location.book;
}

int run(std::vector<std::string> args, std::vector<std::string> commandLine)
{
    using namespace cli;
    std::optional<std::string> bookPath;
    size_t afterBook = 0;
    takeBook(args, afterBook, bookPath, nullptr);
    args.erase(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(afterBook));
    if (args.empty())
        throw UsageError{"no command given"};
    const std::string name = args[0];
    args.erase(args.begin());
    if (name == "--help" || name == "-h" || name == "help") {
        if (args.empty()) {
            put(usage(verbs(), usersBook()));
            return 0;
        }
        const Verb* verb = verbNamed(verbs(), args[0]);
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
    const Verb* verb = verbNamed(verbs(), name);
    if (!verb)
        throw UsageError{"unknown command " + name};
    Call call{{}, book::Book({}), {}, {}, {}, verb, std::move(commandLine)};
    takeOptions(*verb, args, bookPath, call);
    const std::string path = bookPath ? *bookPath : usersBookMade();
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
    using namespace cli;
    try {
        const int status = run(std::vector<std::string>(argv + 1, argv + argc), std::vector<std::string>(argv, argv + argc));
        flushOutput();
        return status;
    } catch (const UsageError& error) {
        say(error.what);
        std::fputs((error.verb ? usageOf(*error.verb) : usage(verbs(), usersBook())).c_str(), stderr);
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
