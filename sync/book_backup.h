// What a sync changed, kept beside the book so that `sync --undo` can reverse it on both
// sides: the last five syncs that changed anything ("<book>.before-sync-1", newest, to
// "-5"), each the persons it left in the book and what they go back to, and the cards it
// left on the server with a copy of each card it changed or removed, as the card was. The
// copies hold persons and cards: they are the user's alone (0600, as the state), and
// one that is not the user's own, or that others may write, is never used.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace booksync {

constexpr int kBackupsKept = 5;

// A person the sync changed in the book, or whose change it carried to the server:
// `now` is the person as the sync left them, `back` as the undo makes them again. An
// empty name is no one (the sync added them, or they go).
struct PersonBack {
    std::string nowName;
    std::string nowAddress;
    std::string backName;
    std::string backAddress;
};

// A card the sync changed, made or removed, or whose person it changed in the book.
// `etag` is the card's after the sync (empty: no card there); `etagBefore` the card's
// before it. The undo puts `copy` back where there is one, else a card of `backName`
// (edited from the card there, or made), or removes the card when `backName` is empty.
struct CardBack {
    std::string href;
    std::string etag;
    std::string etagBefore;
    std::optional<std::string> copy;
    std::string backName;
    std::string backAddress;
};

struct SyncBack {
    bool firstSync = false;  // a union: undone, the book and the server are strangers again
    std::vector<PersonBack> persons;
    std::vector<CardBack> cards;
};

// Where the n-th newest copy for the book at `bookPath` is kept (1 to kBackupsKept).
std::string backupPath(const std::string& bookPath, int n);

// Keeps `back` as the newest, the older ones moved one place back and the oldest dropped.
// Raises an Exception saying why when it cannot be written.
void keepBackup(const std::string& bookPath, const SyncBack& back);

// The newest copy; none when there is none. Raises an Exception saying why, and how to
// mend it, when it cannot be read or trusted: not the user's own, others may write it,
// not such a copy.
std::optional<SyncBack> newestBackup(const std::string& bookPath);

// A card an undo put back as it was before the newest copy's sync: the older copies know
// it at `etagBefore`, which the server now gives as `etag`.
struct PutBack {
    std::string href;
    std::string etagBefore;
    std::string etag;
};
// Notes them in the older copies, so that a further undo finds those cards as it left them.
void renewOlderBackups(const std::string& bookPath, const std::vector<PutBack>& putBack);

// Drops the newest copy, the older ones moved one place forward.
void dropNewestBackup(const std::string& bookPath);

} // namespace booksync
