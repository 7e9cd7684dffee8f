#include "store/book_file.h"

#include "platform/files.h"
#include "platform/sysutils.h"
#include "platform/text.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace book_file {
namespace {

// How long a writer waits for another copy of the program to finish its own write.
constexpr int kLockWaitMs = 10000;

[[noreturn]] void failWrite(const std::string& path)
{
    throw Exception("Unable to write to " + path);
}

bool writeAll(int fd, std::string_view content)
{
    while (!content.empty()) {
        const ssize_t put = ::write(fd, content.data(), content.size());
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        content.remove_prefix(static_cast<size_t>(put));
    }
    return true;
}

// A new file beside `path`, created by this process alone; its name goes to `tempPath`.
int createTemporary(const std::string& path, std::string& tempPath)
{
    const std::string folder = ExtractFilePath(path);
    const std::string base = path.substr(folder.size());
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        tempPath = folder + "." + base + "." + std::to_string(::getpid()) + "." + std::to_string(attempt) + ".new";
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Gives the new file the old one's owner, group and mode.
bool keepOwnerAndMode(int fd, const struct stat& old)
{
    if (::fchmod(fd, old.st_mode & 07777) != 0)
        return false;
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        return false;
    if (now.st_uid == old.st_uid && now.st_gid == old.st_gid)
        return true;
    // Changing the owner may clear the set-id bits, so the mode is set again after it.
    return ::fchown(fd, old.st_uid, old.st_gid) == 0 && ::fchmod(fd, old.st_mode & 07777) == 0;
}

void syncFolder(const std::string& path)
{
    const std::string name = ExtractFilePath(path);
    const int folder = ::open(name.empty() ? "." : name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

} // namespace

std::string realPath(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return path;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

WriterLock::WriterLock(std::string bookPath) : lockPath_(std::move(bookPath) + ".lock") {}

WriterLock::~WriterLock()
{
    if (fd_ < 0)
        return;
    // Removed while still held, so that no other writer can be holding this very file;
    // one that opened it meanwhile sees it gone and makes a new one.
    ::unlink(lockPath_.c_str());
    ::close(fd_);
}

bool WriterLock::acquire(int waitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        int fd = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
        if (fd < 0 && (errno == EACCES || errno == EPERM))
            fd = ::open(lockPath_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // left by another user
        if (fd < 0)
            return false;
        struct stat held {};
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            ::close(fd);
            return false;
        }
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
                ::close(fd);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The file locked must still be the one at the lock's place: its holder may have
        // removed it just before it was locked here.
        struct stat there {};
        if (::stat(lockPath_.c_str(), &there) == 0 && there.st_dev == held.st_dev && there.st_ino == held.st_ino) {
            fd_ = fd;
            return true;
        }
        ::close(fd);
    }
}

bool replaceContent(const std::string& path, std::string_view content)
{
    struct stat old {};
    const bool exists = ::stat(path.c_str(), &old) == 0;
    if (exists && (!S_ISREG(old.st_mode) || !(old.st_mode & S_IWUSR)))
        return false;

    std::string tempPath;
    const int fd = createTemporary(path, tempPath);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, content) && (!exists || keepOwnerAndMode(fd, old)) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(tempPath.c_str(), path.c_str()) != 0) {
        ::unlink(tempPath.c_str());
        return false;
    }
    syncFolder(path);
    return true;
}

book_encoding::Text readText(const std::string& path)
{
    QByteArray bytes;
    if (ReadRegularFile(path, bytes) != FileRead::Read)
        bytes.clear();
    return book_encoding::decode(std::move(bytes));
}

std::string_view viewOf(const book_encoding::Text& book)
{
    return std::string_view(book.text.constData(), static_cast<size_t>(book.text.size()));
}

std::string textFor(book_encoding::Encoding encoding, const std::string& text)
{
    return encoding == book_encoding::Encoding::Bytes ? text : text::asUtf8(text);
}

void rewrite(const std::string& path, const Change& change)
{
    const std::string target = realPath(path);
    WriterLock lock(target);
    if (!lock.acquire(kLockWaitMs))
        failWrite(path);

    QByteArray bytes;
    // A file that exists but cannot be read whole must not be replaced by a part of it.
    if (ReadRegularFile(target, bytes) == FileRead::Unreadable)
        failWrite(path);
    const book_encoding::Text current = book_encoding::decode(std::move(bytes));
    if (!current.exact)
        throw Exception("Unable to write to " + path + ": its Unicode text is damaged, and writing it would change it");

    std::optional<std::string> updated = change(viewOf(current), current.encoding);
    if (!updated)
        return;
    if (!replaceContent(target, book_encoding::encode(current.encoding, std::move(*updated))))
        failWrite(path);
}

} // namespace book_file
