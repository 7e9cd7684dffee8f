// The sync verb as penwick-book-sync runs it: the network needs an event loop, and so an
// application object, which the other verbs start without.
#include "cli/output.h"
#include "cli/password.h"
#include "cli/verbs.h"
#include "sync/runner.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdlib>

namespace cli {

namespace {

// A file named on the command line, remembered for later syncs from any folder.
std::string absolute(const std::string& path)
{
    return path.empty() ? path : QFileInfo(QString::fromStdString(path)).absoluteFilePath().toStdString();
}

} // namespace

int syncBook(Call& call)
{
    int argc = 1;
    char program[] = "penwick-book";
    char* argv[] = {program, nullptr};
    const QCoreApplication application(argc, argv);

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
    // An undo is made or refused whole: a dry run of it would have to be told from one
    // made, and taken for one, so the two together are a wrong use that changes nothing.
    if (call.has("--undo") && request.dryRun)
        throw UsageError{"--undo has no dry run; nothing was changed", call.verb};
    request.password = [commandTimeoutMs = request.timeouts.passwordMs](const booksync::Settings& settings) {
        return askPassword(settings, commandTimeoutMs);
    };
    request.notice = say;
    if (call.has("--undo")) {
        const booksync::Result result = booksync::undo(request);
        printAfterChange(result.summary, "The undo was made all the same.");
        for (const std::string& line : result.undone)
            say("Not undone: " + line);
        return result.undone.empty() ? 0 : 1;
    }
    const booksync::Result result = booksync::run(request);
    printAfterChange(result.summary, request.dryRun ? "" : "The sync was made all the same.");
    for (const std::string& line : result.undone)
        say("Not done: " + line);
    if (result.undone.empty())
        return 0;
    say("The book and the server do not hold the same persons until " + std::string(result.undone.size() == 1 ? "this is" : "these are")
        + " mended; the next sync tries again.");
    return 1;
}

} // namespace cli
