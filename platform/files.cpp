#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <cstdint>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

Descriptor::~Descriptor()
{
    if (fd_ >= 0)
        ::close(fd_);
}

namespace {

struct Pages {
    uintptr_t begin;
    uintptr_t end;
    size_t size() const { return end > begin ? end - begin : 0; }
    void* start() const { return reinterpret_cast<void*>(begin); }
};

// The whole pages among the first `count` bytes of the buffer: the pages it shares with
// other memory at either end are left out.
Pages pagesWithin(const void* buffer, size_t count)
{
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto data = reinterpret_cast<uintptr_t>(buffer);
    return {(data + page - 1) & ~(page - 1), (data + count) & ~(page - 1)};
}

// Makes the buffer's memory present in one step. A large fresh buffer would otherwise be
// faulted in a page at a time as the read fills it, and on virtual machines each fault
// costs microseconds: for a book of 100,000 persons, more than the reading itself.
void prefault(QByteArray& buffer)
{
#ifdef MADV_POPULATE_WRITE
    const Pages pages = pagesWithin(buffer.data(), static_cast<size_t>(buffer.size()));
    if (pages.size() > 16 * static_cast<size_t>(::sysconf(_SC_PAGESIZE)))
        ::madvise(pages.start(), pages.size(), MADV_POPULATE_WRITE);  // a hint: failure is harmless
#else
    (void)buffer;
#endif
}

// O_NONBLOCK: opening a FIFO must not wait for a writer. It is never read from.
constexpr int kOpenToRead = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

// Whether the file just opened (errno telling why it was not) is a regular file to read:
// Read when it is, with its status in `info`.
FileRead regularFileOpened(const Descriptor& file, struct stat& info)
{
    if (file.fd() < 0)
        return (errno == ENOENT || errno == ENOTDIR) ? FileRead::Missing : FileRead::Unreadable;
    if (::fstat(file.fd(), &info) != 0 || !S_ISREG(info.st_mode))
        return FileRead::Unreadable;
    return FileRead::Read;
}

} // namespace

FileRead ReadRegularFile(const std::string& path, QByteArray& content, struct stat* status)
{
    content.clear();
    const Descriptor file(::open(path.c_str(), kOpenToRead));
    struct stat info {};
    const FileRead opened = regularFileOpened(file, info);
    if (opened != FileRead::Read)
        return opened;
    if (status)
        *status = info;
    // One read in the usual case: room for the size the file has now, and one byte more
    // to see the end at once; a file that grows meanwhile is read to its new end. The
    // room is not cleared first: on a large book that would be one more pass over it.
    QByteArray buffer(static_cast<qsizetype>(info.st_size) + 1, Qt::Uninitialized);
    prefault(buffer);
    qsizetype used = 0;
    for (;;) {
        if (used == buffer.size())
            buffer.resize(buffer.size() * 2);
        const ssize_t got = ::read(file.fd(), buffer.data() + used, static_cast<size_t>(buffer.size() - used));
        if (got == 0) {
            buffer.truncate(used);
            content = std::move(buffer);
            return FileRead::Read;
        }
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return FileRead::Unreadable;
        }
        used += got;
    }
}

void ReleaseRead(QByteArray& buffer, size_t count)
{
    const Pages pages = pagesWithin(buffer.data(), std::min(count, static_cast<size_t>(buffer.size())));
    if (pages.size() > 0)
        ::madvise(pages.start(), pages.size(), MADV_DONTNEED);  // a hint: failure is harmless
}

MappedFile::~MappedFile()
{
    if (data_)
        ::munmap(data_, size_);
}

FileRead MappedFile::map(const std::string& path)
{
    const Descriptor file(::open(path.c_str(), kOpenToRead));
    struct stat info {};
    const FileRead opened = regularFileOpened(file, info);
    if (opened != FileRead::Read)
        return opened;
    if (info.st_size == 0)
        return FileRead::Read;  // nothing to map
    void* data = ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, file.fd(), 0);
    if (data == MAP_FAILED)
        return FileRead::Unreadable;
    data_ = data;
    size_ = static_cast<size_t>(info.st_size);
    // Read from start to end once: the system reads ahead the more.
    ::madvise(data_, size_, MADV_SEQUENTIAL);  // a hint: failure is harmless
    return FileRead::Read;
}

void MappedFile::release(size_t count)
{
    const Pages pages = pagesWithin(data_, std::min(count, size_));
    if (pages.size() > 0)
        ::madvise(pages.start(), pages.size(), MADV_DONTNEED);  // a hint: failure is harmless
}
