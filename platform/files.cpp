#include "files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

FileRead ReadRegularFile(const std::string& path, std::string& content)
{
    content.clear();
    // O_NONBLOCK: opening a FIFO must not wait for a writer. It is never read from.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0)
        return (errno == ENOENT || errno == ENOTDIR) ? FileRead::Missing : FileRead::Unreadable;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return FileRead::Unreadable;
    // One read in the usual case: room for the size the file has now, and one byte more
    // to see the end at once; a file that grows meanwhile is read to its new end.
    content.resize(static_cast<size_t>(info.st_size) + 1);
    size_t used = 0;
    for (;;) {
        if (used == content.size())
            content.resize(content.size() * 2);
        const ssize_t got = ::read(file.get(), &content[used], content.size() - used);
        if (got == 0) {
            content.resize(used);
            return FileRead::Read;
        }
        if (got < 0) {
            if (errno == EINTR)
                continue;
            content.clear();
            return FileRead::Unreadable;
        }
        used += static_cast<size_t>(got);
    }
}
