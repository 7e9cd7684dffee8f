// One sync of a book with its address book on a CardDAV server, from the saved settings
// and state to the summary line.
//
// The order keeps everything whole when a sync is cut at any point: the server's changes
// are read; the merge is planned; the book's changes go in one write under the writers'
// lock (planned again if another program changed the book meanwhile; the lock is never
// held while the network is waited for); then the server's changes are made, each only
// if the card is still as it was seen; and only then is the state saved. A card someone
// changed meanwhile (412) is left for the next round, which this sync runs at once.
#pragma once

#include "sync/dav.h"
#include "sync/merge.h"
#include "sync/state.h"

#include <functional>
#include <optional>
#include <string>

namespace booksync {

// The settings the command line gives: what is given replaces what was saved, and an
// empty text clears a saved setting (an empty URL is refused).
struct Given {
    std::optional<std::string> url;
    std::optional<std::string> user;
    std::optional<std::string> addressBook;
    std::optional<std::string> caFile;
    std::optional<std::string> passwordCommand;
};

// How long a sync waits on what it does not control. Tests shorten them.
struct Timeouts {
    int silenceMs = dav::kSilenceMs;
    int requestMs = dav::kRequestMs;
    int passwordMs = 120000;  // for the password command: time to type a passphrase it asks
};

// The timeouts that the environment's PENWICK_SYNC_TIMEOUTS sets, read from its text:
// "silence=S,request=S,password=S" in seconds (fractions too), each one optional; the
// others keep their defaults. Raises an Exception saying what is wrong with the text.
Timeouts timeoutsFrom(const std::string& text);

struct Request {
    std::string bookPath;
    Given given;
    bool dryRun = false;         // say what would be done; change nothing on either side
    bool force = false;          // allow a mass removal
    Prefer prefer = Prefer::Server;
    Timeouts timeouts;
    // Asked once, when the first request needs it; `settings` are the ones in force.
    std::function<std::string(const Settings& settings)> password;
    // Told each line for the user's error output: conflicts, duplicates, cards left alone.
    std::function<void(const std::string& line)> notice;
};

// The line that ends a sync: what was added, changed and removed on each side, and the
// conflicts ("would" ones for a dry run). Raises an Exception saying why when the sync is
// refused (no settings, a mass removal, several address books to choose from) or fails.
std::string run(const Request& request);

} // namespace booksync
