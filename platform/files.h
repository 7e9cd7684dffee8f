// Reading whole files by the bytes of their paths. A path is handed to the system exactly
// as it came from /proc/self/exe, so folders whose names are not UTF-8 work too.
#pragma once

#include <QByteArray>
#include <string>
#include <string_view>
#include <sys/stat.h>

// An open file descriptor, closed when it goes out of scope (-1: none).
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor();
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd() const { return fd_; }
    // Hands the descriptor over: it is no longer closed here.
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

enum class FileRead {
    Read,        // the content was read whole
    Missing,     // nothing is there
    Unreadable,  // something is there, but not a regular file, or it could not be read
};

// Reads the whole file into `content` when `path` names a regular file (links followed).
// A FIFO, a device or a folder is never opened for reading, so it can neither block nor
// pour out data without end. `status`, when given, gets the status of the very file read
// (its owner and mode), which a later look at the path may not see.
FileRead ReadRegularFile(const std::string& path, QByteArray& content, struct stat* status = nullptr);

// Gives the memory of the buffer's first `count` bytes back to the system, for a large
// file taken in one pass that is read for good up to there: it is then never held whole
// beside what is made of it. Those bytes read as zeros afterwards.
void ReleaseRead(QByteArray& buffer, size_t count);

// A regular file's bytes mapped into memory, read-only: nothing is copied, and the pages
// read for good can be given back as reading goes on, so that a large file is never held
// whole. Another program may cut the file short while it is mapped: the pages past its new
// end then read as zeros instead of ending the process with SIGBUS, and cutShort() says
// so; whoever reads a mapped file asks it before trusting what was read.
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Maps the file when `path` names a regular file (links followed), as ReadRegularFile
    // reads one: a FIFO, a device or a folder is never opened for reading.
    FileRead map(const std::string& path);
    std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }
    // The file mapped, open for reading; -1 when none is (nothing mapped, or an empty file).
    int fd() const { return fd_; }
    // Gives the memory of the first `count` bytes back to the system; they are read
    // again from the file if looked at.
    void release(size_t count);
    // Whether the file was cut short since it was mapped, so that what was read of it may
    // hold zeros in place of its end.
    bool cutShort() const;

private:
    void* data_ = nullptr;
    size_t size_ = 0;
    int guard_ = -1;  // its place among the mappings the SIGBUS handler knows
    int fd_ = -1;     // kept open to see the file's size later: a cut within the last page raises no fault
};
