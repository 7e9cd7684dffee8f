// One sync of a book with its address book on a CardDAV server, from the saved settings
// and state to the summary line.
//
// The order keeps everything whole when a sync is cut at any point: the server's changes
// are read; the merge is planned; the book's changes go in one write under the writers'
// lock (planned again if another program changed the book meanwhile; the lock is never
// held while the network is waited for); then the server's changes are made, each only
// if the card is still as it was seen; and only then is the state saved. A card someone
// changed meanwhile (412) is left for the next round, which this sync runs at once.
// Before its first write of the book, the book as it was is kept beside it, so that the
// sync can be undone.
#pragma once

#include "dav/dav.h"
#include "sync/merge.h"
#include "sync/state.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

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
    int syncMs = dav::kClientMs;  // for all the sync's requests together, from its first
    int passwordMs = 120000;  // for the password command: time to type a passphrase it asks
};

// The timeouts that the environment's PENWICK_SYNC_TIMEOUTS sets, read from its text:
// "silence=S,request=S,sync=S,password=S" in seconds (fractions too), each one optional
// and in any order; the others keep their defaults. Raises an Exception saying what is wrong with the text.
Timeouts timeoutsFrom(const std::string& text);

struct Request {
    std::string bookPath;
    Given given;
    bool dryRun = false;         // say what would be done; change nothing on either side
    bool force = false;          // allow a mass removal
    std::string create;          // the name of an address book to make where there is none of it
    Prefer prefer = Prefer::Server;
    Timeouts timeouts;
    // Asked once, when the first request needs it; `settings` are the ones in force.
    std::function<std::string(const Settings& settings)> password;
    // Told each line for the user's error output: conflicts, duplicates, cards left alone.
    std::function<void(const std::string& line)> notice;
};

struct Result {
    // The line that ends a sync: what was added, changed and removed on each side, and
    // the conflicts ("would" ones for a dry run).
    std::string summary;
    // What the sync could not do, one line each: a card the server refused or did not
    // keep, a card that cannot be read. Empty when the book and the server hold the same
    // persons.
    std::vector<std::string> undone;
};

// One sync. Raises an Exception saying why when the sync is refused (no settings, a
// removal that needs --force, a state of another book, several address books to choose
// from) or fails.
Result run(const Request& request);

// Undoes the last sync that changed anything, on both sides (see book_backup.h): the
// persons and cards it touched go back to what the book and the server held in common
// after the sync before it (after a first sync, to what each held before it), cards it
// changed or removed byte for byte from the copies kept; those changed since, in the book
// or by another client on the server, are kept and named in `undone`. A further undo goes
// one sync further back. Raises an Exception when there is nothing to undo, or the copy is
// not to be trusted.
Result undo(const Request& request);

} // namespace booksync
