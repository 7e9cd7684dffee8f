#include "store/book_file.h"

#include "platform/files.h"
#include "platform/sysutils.h"
#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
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

bool allDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `end` is "<pid>.<n>.new", the end of a temporary's name after the book's.
bool isTemporaryEnd(std::string_view end)
{
    constexpr std::string_view suffix = ".new";
    if (end.size() <= suffix.size() || end.substr(end.size() - suffix.size()) != suffix)
        return false;
    end.remove_suffix(suffix.size());
    const size_t dot = end.find('.');
    return dot != std::string_view::npos && allDigits(end.substr(0, dot)) && allDigits(end.substr(dot + 1));
}

// A new file beside `path`, created by this process alone; its name goes to `tempPath`.
// The name is the one removeLeftovers looks for.
int createTemporary(const std::string& path, std::string& tempPath, mode_t mode)
{
    const std::string folder = ExtractFilePath(path);
    const std::string base = path.substr(folder.size());
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        tempPath = folder + "." + base + "." + std::to_string(::getpid()) + "." + std::to_string(attempt) + ".new";
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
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

// The temporary files of writers killed mid-write: ".NAME.<pid>.<n>.new" beside the book
// NAME. Called under the lock, when no writer of this book is mid-write; other files,
// those of other books among them, are left alone.
void removeLeftovers(const std::string& path)
{
    const std::string folder = ExtractFilePath(path);
    const std::string prefix = "." + path.substr(folder.size()) + ".";
    DIR* entries = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!entries)
        return;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view name = entry->d_name;
        if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix || !isTemporaryEnd(name.substr(prefix.size())))
            continue;
        const std::string leftover = folder + std::string(name);
        struct stat info {};
        if (::lstat(leftover.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            ::unlink(leftover.c_str());
    }
    ::closedir(entries);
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

bool same(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

Stamp Stamp::of(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? of(info) : Stamp();
}

Stamp Stamp::of(const struct stat& info)
{
    Stamp stamp;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modified = info.st_mtim;
    stamp.changed = info.st_ctim;
    return stamp;
}

bool Stamp::operator==(const Stamp& other) const
{
    return device == other.device && inode == other.inode && size == other.size && same(modified, other.modified)
        && same(changed, other.changed);
}

std::string realPath(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return path;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

std::string lockPathOf(const std::string& realBookPath)
{
    return realBookPath + ".lock";
}

WriterLock::WriterLock(std::string bookPath) : lockPath_(lockPathOf(bookPath)) {}

WriterLock::~WriterLock()
{
    if (fd_ < 0)
        return;
    // Removed while still held, so that no other writer can be holding this very file;
    // one that opened it meanwhile sees it gone and makes a new one.
    ::unlink(lockPath_.c_str());
    ::close(fd_);
}

WriterLock::Result WriterLock::acquire(int waitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        int fd = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
        if (fd < 0 && (errno == EACCES || errno == EPERM))
            fd = ::open(lockPath_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // left by another user
        if (fd < 0)
            return Result::Impossible;
        struct stat held {};
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            ::close(fd);
            return Result::Impossible;
        }
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const bool busy = errno == EWOULDBLOCK || errno == EINTR;
            if (!busy || std::chrono::steady_clock::now() >= deadline) {
                ::close(fd);
                return busy ? Result::Busy : Result::Impossible;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The file locked must still be the one at the lock's place: its holder may have
        // removed it just before it was locked here.
        struct stat there {};
        if (::stat(lockPath_.c_str(), &there) == 0 && there.st_dev == held.st_dev && there.st_ino == held.st_ino) {
            fd_ = fd;
            return Result::Taken;
        }
        ::close(fd);
    }
}

Replacement::Replacement(std::string path, std::optional<mode_t> mode) : path_(std::move(path)), mode_(mode)
{
    exists_ = ::stat(path_.c_str(), &old_) == 0;
    if (exists_ && (!S_ISREG(old_.st_mode) || !(old_.st_mode & S_IWUSR)))
        return;
    fd_ = createTemporary(path_, tempPath_, mode_.value_or(0666));
    ok_ = fd_ >= 0;
}

Replacement::~Replacement()
{
    if (fd_ < 0)
        return;
    ::close(fd_);
    ::unlink(tempPath_.c_str());
}

bool Replacement::write(std::string_view content)
{
    ok_ = ok_ && writeAll(fd_, content);
    return ok_;
}

bool Replacement::copy(int fd, off_t offset, std::string_view bytes)
{
    loff_t from = offset;
    size_t left = bytes.size();
    while (ok_ && left > 0) {
        const ssize_t copied = ::copy_file_range(fd, &from, fd_, nullptr, left, 0);
        if (copied < 0 && errno == EINTR)
            continue;
        if (copied < 0 && left == bytes.size()
            && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
            return write(bytes);  // no copy between these two files: from memory, as before
        // Nothing copied before the end: the file was cut short meanwhile.
        ok_ = copied > 0;
        left -= ok_ ? static_cast<size_t>(copied) : 0;
    }
    return ok_;
}

bool Replacement::commit()
{
    if (fd_ < 0)
        return false;
    const bool modeSet = mode_ ? ::fchmod(fd_, *mode_) == 0 : (!exists_ || keepOwnerAndMode(fd_, old_));
    bool ok = ok_ && modeSet && ::fsync(fd_) == 0;
    ok = (::close(fd_) == 0) && ok;
    fd_ = -1;
    if (!ok || ::rename(tempPath_.c_str(), path_.c_str()) != 0) {
        ::unlink(tempPath_.c_str());
        return false;
    }
    syncFolder(path_);
    return true;
}

bool replaceContent(const std::string& path, std::string_view content)
{
    Replacement replacement(path);
    return replacement.write(content) && replacement.commit();
}

bool replacePrivate(const std::string& path, std::string_view content)
{
    const std::string target = realPath(path);
    WriterLock lock(target);
    if (lock.acquire(kLockWaitMs) != WriterLock::Result::Taken)
        return false;
    removeLeftovers(target);
    Replacement replacement(target, S_IRUSR | S_IWUSR);
    return replacement.write(content) && replacement.commit();
}

std::string whyUnreadable(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int why = errno;
        if (why == ENOENT) {
            const std::string folder = ExtractFilePath(path);
            struct stat info {};
            if (::stat(folder.empty() ? "." : folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
                return {};
        }
        return std::strerror(why);
    }
    struct stat info {};
    const int statResult = ::fstat(fd, &info);
    const int why = errno;
    ::close(fd);
    if (statResult != 0)
        return std::strerror(why);
    if (S_ISDIR(info.st_mode))
        return std::strerror(EISDIR);
    return S_ISREG(info.st_mode) ? std::string() : std::string("Not a regular file");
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

void rewriteInPieces(const std::string& path, const PieceChange& change, Stamps* stamps)
{
    const std::string target = realPath(path);
    WriterLock lock(target);
    switch (lock.acquire(kLockWaitMs)) {
    case WriterLock::Result::Taken:
        break;
    case WriterLock::Result::Busy:
        throw Exception("the book is being changed by another program; try again");
    case WriterLock::Result::Impossible:
        failWrite(path);
    }
    removeLeftovers(target);

    // The book is mapped, not copied: a copy of a book of a million persons cost the
    // kernel more than the whole rest of a change. Every writer replaces the book by a
    // rename under this lock, which leaves the mapped file as it was.
    MappedFile mapped;
    // A file that exists but cannot be read whole must not be replaced by a part of it.
    if (mapped.map(target) == FileRead::Unreadable)
        failWrite(path);
    const std::string_view bytes = mapped.bytes();
    struct stat found {};
    const Stamp before = mapped.fd() >= 0 && ::fstat(mapped.fd(), &found) == 0 ? Stamp::of(found) : Stamp::of(target);
    const book_encoding::Text current =
        book_encoding::decode(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (!current.exact)
        throw Exception("Unable to write to " + path + ": its Unicode text is damaged, and writing it would change it");

    // A UTF-16 book's text is encoded whole, at the end.
    const bool whole = current.encoding != book_encoding::Encoding::Bytes;
    std::string text;
    std::optional<Replacement> replacement;
    const auto made = [&]() -> Replacement& {
        if (!replacement)
            replacement.emplace(target);
        return *replacement;
    };
    const bool changed = change(viewOf(current), current.encoding, [&](std::string_view piece) {
        if (whole)
            text.append(piece);
        else if (!piece.empty() && piece.data() >= bytes.data() && piece.data() + piece.size() <= bytes.data() + bytes.size())
            made().copy(mapped.fd(), piece.data() - bytes.data(), piece);
        else
            made().write(piece);
    });
    // What was read past a cut made meanwhile reads as zeros: never write that back.
    if (mapped.cutShort())
        throw Exception("Unable to write to " + path + ": another program cut the book short while it was read; "
                        "nothing was changed");
    if (!changed)
        return;
    if (whole)
        made().write(book_encoding::encode(current.encoding, std::move(text)));
    if (!made().commit())
        failWrite(path);
    if (stamps)
        *stamps = {before, Stamp::of(target)};
}

void rewrite(const std::string& path, const Change& change, Stamps* stamps)
{
    rewriteInPieces(path, [&](std::string_view text, book_encoding::Encoding encoding, const Pieces& out) {
        const std::optional<std::string> updated = change(text, encoding);
        if (updated)
            out(*updated);
        return updated.has_value();
    }, stamps);
}

} // namespace book_file
