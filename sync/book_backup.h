// The book as it was before a sync changed it, kept beside it so that a bad sync can be
// undone: the last five such copies ("<book>.before-sync-1", newest, to "-5"), each with
// the book's owner, group and mode, as private as the book itself.
#pragma once

#include <string>

namespace booksync {

constexpr int kBackupsKept = 5;

// Where the n-th newest copy of the book at `bookPath` is kept (1 to kBackupsKept).
std::string backupPath(const std::string& bookPath, int n);

// Keeps the book's bytes as they are now as the newest copy, the older ones moved one
// place back and the oldest dropped. Nothing is kept of a book not there yet. Raises an
// Exception saying why when the copy cannot be written.
void keepBackup(const std::string& bookPath);

// Puts the newest copy back in the book's place, in one step under the writers' lock, and
// moves the older copies one place forward. Answers false, changing nothing, when there
// is no copy.
bool restoreBackup(const std::string& bookPath);

} // namespace booksync
