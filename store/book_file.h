// The book on disk, as writers handle it: where it really lies, the writers' lock beside
// it, and the one-step replacement of its content. Paths are bytes, handed to the system
// unchanged.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>

namespace book_file {

// The file a write reaches: the path with every link resolved, or the path itself when
// nothing is there yet.
std::string realPath(const std::string& path);

// The writers' lock: "<book>.lock" beside the file actually written, locked with flock so
// that the system frees it when its holder ends, however it ends. Held for one
// read-modify-write; the lock file is removed when the lock is released.
class WriterLock {
public:
    explicit WriterLock(std::string bookPath);
    ~WriterLock();
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

    // Waits up to `waitMs` for a live writer to finish. Answers false at once when the
    // lock can never be taken (something other than a regular file at its place, or no
    // way to create it), and after the wait when a writer still holds it.
    bool acquire(int waitMs);

private:
    std::string lockPath_;
    int fd_ = -1;
};

// Replaces the file's content in one step (a new file written, flushed and renamed over
// it), or leaves the file as it was and answers false. An existing file keeps its owner,
// group and mode; one whose mode lets its owner not write is not written, as a read-only
// file is not.
bool replaceContent(const std::string& path, std::string_view content);

} // namespace book_file
