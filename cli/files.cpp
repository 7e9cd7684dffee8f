#include "cli/files.h"

#include "cli/output.h"
#include "platform/sysutils.h"
#include "store/book_file.h"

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
            fail(path + ": cannot be read; nothing was imported");
        read_ = readImportStream(in.get(), path);
        return;
    }
    if (found && S_ISREG(info.st_mode) && static_cast<size_t>(info.st_size) > kLargestImport)
        fail(path + ": the file is larger than 256 MiB; import it in parts; nothing was imported");
    mapped_.emplace();
    if (mapped_->map(path) != FileRead::Read)
        fail(path + ": cannot be read; nothing was imported");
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
            fail("Unable to write to " + path + ".");
        produce([&](std::string_view text) {
            if (std::fwrite(text.data(), 1, text.size(), out.get()) != text.size())
                fail("Unable to write to " + path + ".");
        });
        if (std::fclose(out.release()) != 0)
            fail("Unable to write to " + path + ".");
        return;
    }
    book_file::Replacement replacement(target);
    produce([&](std::string_view text) {
        if (!replacement.write(text))
            fail("Unable to write to " + path + ".");
    });
    if (!replacement.commit())
        fail("Unable to write to " + path + ".");
}

} // namespace cli
