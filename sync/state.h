// What penwick-book remembers of syncing a book, in a file beside it ("<book>.sync"): the
// settings a bare `penwick-book sync` reuses (never the password), and the state of the
// last sync that the next one compares both sides with. Written by replacing the file in
// one step, only after what it records is done.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace booksync {

// What the user gave the first time.
struct Settings {
    std::string url;
    std::string user;
    std::string addressBook;      // the name chosen with --addressbook, when the server has several
    std::string caFile;
    std::string passwordCommand;
};

// A person as last synced: the card holding them and its ETag then, and the name and
// address the book and the card both had (UTF-8).
struct Record {
    std::string href;
    std::string etag;
    std::string name;
    std::string address;
};

struct State {
    Settings settings;
    std::string collection;       // the address book's URL, once found
    std::string token;            // the server's sync token after the last sync; empty: none
    bool synced = false;          // a sync has completed: a first sync is a union
    std::vector<Record> records;
};

// Where the state of the book at `bookPath` is kept.
std::string statePathFor(const std::string& bookPath);

// The state as the file holds it, and back. Every text may hold any byte. The file is
// lines of text: "penwick-sync 1" (the format and its version), a "key value" line for
// each setting, the collection, the token and `synced` (0 or 1), then a line a record,
// its four fields separated by tabs; backslash escapes (\\, \t, \n, \r, \0) keep tabs
// and line ends out of the texts.
std::string format(const State& state);
// Raises an Exception saying what is wrong when the text is not such a file.
State parse(std::string_view text);

// The state in the file: an empty State when there is no file yet. Raises an Exception
// when the file cannot be read or is not sound, and when it is not the user's own or
// others may write it (it names a command that runs as the user), saying how to mend it.
State load(const std::string& path);
// Replaces the file, owner-only, as the book is replaced (temporary files of a save
// that was killed are removed first). Raises an Exception("Unable to write to <path>.")
// when the file cannot be replaced.
void save(const std::string& path, const State& state);

} // namespace booksync
