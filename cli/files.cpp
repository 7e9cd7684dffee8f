#include "cli/files.h"

#include "cli/output.h"
#include "platform/sysutils.h"
#include "store/book_file.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace cli {

QByteArray readStream(FILE* in, const std::string& tooLarge, const std::string& unreadable)
{
    QByteArray bytes;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
        bytes.append(chunk, static_cast<qsizetype>(got));
        if (static_cast<size_t>(bytes.size()) > kLargestImport)
            fail(tooLarge);
    }
    if (std::ferror(in))
        fail(unreadable);
    return bytes;
}

namespace {

QByteArray readImportStream(FILE* in, const std::string& shown)
{
    return readStream(in, shown + ": the input is larger than 256 MiB; import it in parts; nothing was imported",
                      shown + ": cannot be read; nothing was imported");
}

// Why an import file could not be read, as the system says it: a missing file, a folder,
// a device, or what opening it answered.
std::string whyNotRead(const std::string& path)
{
    const std::string why = book_file::whyUnreadable(path);
    return why.empty() ? std::strerror(ENOENT) : why;
}

[[noreturn]] void failUnread(const std::string& path)
{
    fail(path + ": cannot be read: " + whyNotRead(path) + "; nothing was imported");
}

// Why a file could not be written at `path`: the folder it would go in is missing or is
// none, the path names a folder, or what the system answered (`error`, the errno of the
// step that failed).
std::string whyNotWritten(const std::string& path, int error)
{
    std::string folder = ExtractFilePath(path);
    if (folder.size() > 1)
        folder.pop_back();  // "/root/mail", not "/root/mail/", as the user names a folder
    struct stat info {};
    if (!folder.empty() && ::stat(folder.c_str(), &info) != 0)
        return errno == ENOENT ? "there is no folder " + folder : folder + ": " + std::strerror(errno);
    if (!folder.empty() && !S_ISDIR(info.st_mode))
        return folder + " is not a folder";
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return "it is a folder";
    return std::strerror(error ? error : EIO);
}

[[noreturn]] void failUnwritten(const std::string& path, int error)
{
    fail("Unable to write to " + path + ": " + whyNotWritten(path, error) + ".");
}

bool sameFile(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Where a file is or would be: its real path, or, when nothing is there, its name in its
// folder's real path, so that two ways to name one place compare alike.
std::string placeOf(const std::string& path)
{
    const std::string real = book_file::realPath(path);
    if (real != path || path.empty())
        return real;
    const std::string folder = ExtractFilePath(path);
    return book_file::realPath(folder.empty() ? "." : folder) + "/" + path.substr(folder.size());
}

} // namespace

ImportInput::ImportInput(const std::string& path)
{
    if (path == "-") {
        read_ = readImportStream(stdin, path);
        return;
    }
    struct stat info {};
    const bool found = ::stat(path.c_str(), &info) == 0;
    if (found && S_ISFIFO(info.st_mode)) {
        const std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(path.c_str(), "rb"), std::fclose);
        if (!in)
            failUnread(path);
        read_ = readImportStream(in.get(), path);
        return;
    }
    if (found && S_ISREG(info.st_mode) && static_cast<size_t>(info.st_size) > kLargestImport)
        fail(path + ": the file is larger than 256 MiB; import it in parts; nothing was imported");
    mapped_.emplace();
    if (mapped_->map(path) != FileRead::Read)
        failUnread(path);
}

std::string_view ImportInput::bytes() const
{
    return mapped_ ? mapped_->bytes() : std::string_view(read_.constData(), size_t(read_.size()));
}

void ImportInput::release(size_t count)
{
    if (mapped_)
        mapped_->release(count);
    else
        ReleaseRead(read_, count);
}

void writeFile(const std::string& path, const std::string& bookPath, const std::function<void(const Sink&)>& produce)
{
    const std::string target = book_file::realPath(path);
    struct stat there {};
    struct stat bookInfo {};
    const bool exists = ::stat(target.c_str(), &there) == 0;
    if (exists && ::stat(bookPath.c_str(), &bookInfo) == 0 && sameFile(there, bookInfo))
        fail("Unable to write to " + path + ": it is the book itself.");
    // Replacing the lock while a writer holds it would let the next writer in beside it.
    if (placeOf(target) == placeOf(book_file::lockPathOf(book_file::realPath(bookPath))))
        fail("Unable to write to " + path + ": it is the book's lock file.");
    if (exists && !S_ISREG(there.st_mode) && !S_ISDIR(there.st_mode)) {
        std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(path.c_str(), "wb"), std::fclose);
        if (!out)
            failUnwritten(path, errno);
        produce([&](std::string_view text) {
            if (std::fwrite(text.data(), 1, text.size(), out.get()) != text.size())
                failUnwritten(path, errno);
        });
        if (std::fclose(out.release()) != 0)
            failUnwritten(path, errno);
        return;
    }
    errno = 0;
    book_file::Replacement replacement(target);
    produce([&](std::string_view text) {
        if (!replacement.write(text))
            failUnwritten(path, errno);
    });
    if (!replacement.commit())
        failUnwritten(path, errno);
}

} // namespace cli
