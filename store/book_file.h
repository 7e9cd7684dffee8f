// The book on disk: its text as read, and as writers handle it: where it really lies, the
// writers' lock beside it, and the one-step replacement of its content. Paths are bytes,
// handed to the system unchanged.
#pragma once

#include "store/book_encoding.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

namespace book_file {

// What tells one state of a file from another: a replacement by rename gives a new file,
// a write in place a new size or time.
struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};
    timespec changed{};

    // The file at `path` as it is now (links followed); all zero when it is not there.
    static Stamp of(const std::string& path);
    static Stamp of(const struct stat& info);
    bool operator==(const Stamp& other) const;
    bool operator!=(const Stamp& other) const { return !(*this == other); }
};

// The book as one write found it under the lock, and as the write left it: a window that
// shows the first knows that it shows the second once it makes that write's change.
struct Stamps {
    Stamp before;
    Stamp after;
};

// The book's text. Reading never fails on the file's account: a file that cannot be read
// has no text.
book_encoding::Text readText(const std::string& path);

// The text's bytes, for the INI format to read.
std::string_view viewOf(const book_encoding::Text& book);

// The text as it goes into a book of that encoding: a UTF-16 book takes UTF-8 text.
std::string textFor(book_encoding::Encoding encoding, const std::string& text);

// One read-modify-write of the book under the writers' lock. `change` gets the current
// text and its encoding and answers the new text, or nothing to leave the file as it is.
// The new text replaces the old in one step, so the file is never seen half written, and
// it keeps the encoding the file had. Raises Exception("Unable to write to <path>") when
// the lock can never be taken or the file cannot be read whole or written, and
// Exception("the book is being changed by another program; try again") when another
// writer still holds the lock after the wait. Holding the lock, it first removes the
// temporary files that writers killed mid-write left beside the book. `stamps`, when
// given, gets the book before and after a write that changed it.
using Change = std::function<std::optional<std::string>(std::string_view text, book_encoding::Encoding encoding)>;
void rewrite(const std::string& path, const Change& change, Stamps* stamps = nullptr);

// The same, for a new text given piece by piece: `change` hands the pieces to `out` in
// order, and answers whether the file is to change at all (nothing is made beside it
// before the first piece). An 8-bit book's new text goes to the file as it comes, never
// held whole: an import of 100,000 persons would hold the whole book twice. A piece that
// is a part of `text` itself is copied by the kernel from the book to the new file, never
// through this process: a change of one person in a book of a million copies 60 MB, at
// a third of the cost of writing them from memory, and on file systems that share blocks
// between files (Btrfs, XFS) the blocks are shared instead of copied.
using Pieces = std::function<void(std::string_view piece)>;
using PieceChange = std::function<bool(std::string_view text, book_encoding::Encoding encoding, const Pieces& out)>;
void rewriteInPieces(const std::string& path, const PieceChange& change, Stamps* stamps = nullptr);

// Why the book at `path` cannot be read (the system's reason), or an empty string when
// it can be, or when nothing is there yet in a folder that is: that is an empty book.
std::string whyUnreadable(const std::string& path);

// The file a write reaches: the path with every link resolved, or the path itself when
// nothing is there yet.
std::string realPath(const std::string& path);

// Where the writers' lock of the book actually written (its real path) lies.
std::string lockPathOf(const std::string& realBookPath);

// The writers' lock: "<book>.lock" beside the file actually written, locked with flock so
// that the system frees it when its holder ends, however it ends. Held for one
// read-modify-write; the lock file is removed when the lock is released.
class WriterLock {
public:
    explicit WriterLock(std::string bookPath);
    ~WriterLock();
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

    enum class Result { Taken, Busy, Impossible };
    // Waits up to `waitMs` for a live writer to finish. Answers Impossible at once when
    // the lock can never be taken (something other than a regular file at its place, or
    // no way to create it), and Busy after the wait when a writer still holds it.
    Result acquire(int waitMs);

private:
    std::string lockPath_;
    int fd_ = -1;
};

// Replaces the file's content in one step (a new file written, flushed and renamed over
// it), or leaves the file as it was and answers false. An existing file keeps its owner,
// group and mode; one whose mode lets its owner not write is not written, as a read-only
// file is not.
bool replaceContent(const std::string& path, std::string_view content);

// A file only its owner may read and write, replaced in one step under its writers'
// lock, as a book is: first the temporary files that writers killed mid-write left
// beside it are removed; the file is made, and stays, owner-only (mode 0600). False
// when it could not be replaced (it is then as it was).
bool replacePrivate(const std::string& path, std::string_view content);

// The same as replaceContent, for content written piece by piece: a large content need
// not be held whole. The file changes only at commit(); a replacement that is not
// committed (a write failed, an exception ended the writing) leaves it as it was and
// removes the new file. A `mode` given is the new file's, instead of the old one's.
class Replacement {
public:
    explicit Replacement(std::string path, std::optional<mode_t> mode = std::nullopt);
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // Appends to the new content; false once a write has failed (or the new file could
    // not be made), and from then on.
    bool write(std::string_view content);
    // Appends `length` bytes of the open file `fd` from `offset`, copied by the kernel file
    // to file (`bytes` are the same bytes in memory, written instead where the kernel
    // cannot copy between the two files); false as write() is, and also when the file
    // holds fewer bytes there.
    bool copy(int fd, off_t offset, std::string_view bytes);
    // Puts the new content in the file's place; false when it could not.
    bool commit();

private:
    std::string path_;
    std::string tempPath_;
    std::optional<mode_t> mode_;
    struct stat old_ {};
    bool exists_ = false;
    int fd_ = -1;
    bool ok_ = false;
};

} // namespace book_file
