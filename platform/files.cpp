#include "platform/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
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

// The mappings that a SIGBUS may come from: a file cut short under its mapping makes
// every read past the new end raise one. The handler puts a page of zeros where the
// fault was, notes the cut and lets the reading go on; the reader asks cutShort() when it
// is done. A fixed table, so that the handler reads it without locks or allocations.
struct GuardedMapping {
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};
    std::atomic<bool> cut{false};
};
constexpr int kGuardedMappings = 32;
GuardedMapping guardedMappings[kGuardedMappings];

void onBusError(int, siginfo_t* info, void*)
{
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (GuardedMapping& mapping : guardedMappings) {
        if (address < mapping.begin.load() || address >= mapping.end.load())
            continue;
        const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
        void* at = reinterpret_cast<void*>(address & ~(page - 1));
        if (::mmap(at, page, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED) {
            mapping.cut.store(true);
            return;
        }
        break;
    }
    // Not a fault this handler can mend: the fault comes again, with the default action.
    ::signal(SIGBUS, SIG_DFL);
}

// Takes a place in the table for the mapping, the handler installed with the first; -1
// when the table is full (the mapping is then unguarded, as every mapping once was).
int guard(const void* data, size_t size)
{
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGBUS, &action, nullptr) == 0;
    }();
    if (!installed)
        return -1;
    for (int k = 0; k < kGuardedMappings; ++k) {
        uintptr_t free = 0;
        GuardedMapping& mapping = guardedMappings[k];
        if (!mapping.begin.compare_exchange_strong(free, reinterpret_cast<uintptr_t>(data)))
            continue;
        mapping.cut.store(false);
        mapping.end.store(reinterpret_cast<uintptr_t>(data) + size);
        return k;
    }
    return -1;
}

void unguard(int place)
{
    if (place < 0)
        return;
    guardedMappings[place].end.store(0);
    guardedMappings[place].begin.store(0);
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
    unguard(guard_);
    if (data_)
        ::munmap(data_, size_);
    if (fd_ >= 0)
        ::close(fd_);
}

bool MappedFile::cutShort() const
{
    struct stat info {};
    const bool shorter = fd_ >= 0 && ::fstat(fd_, &info) == 0 && static_cast<size_t>(info.st_size) < size_;
    return shorter || (guard_ >= 0 && guardedMappings[guard_].cut.load());
}

FileRead MappedFile::map(const std::string& path)
{
    Descriptor file(::open(path.c_str(), kOpenToRead));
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
    guard_ = guard(data_, size_);
    fd_ = file.release();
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
