#include "sync/book_backup.h"

#include "platform/files.h"
#include "platform/sysutils.h"
#include "store/book_file.h"

#include <QByteArray>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace booksync {
namespace {

bool exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Moves copy `from` to place `to` (or drops it, where `to` is past the last place).
void move(const std::string& bookPath, int from, int to)
{
    const std::string source = backupPath(bookPath, from);
    if (!exists(source))
        return;
    if (to > kBackupsKept || to < 1) {
        std::remove(source.c_str());
        return;
    }
    if (std::rename(source.c_str(), backupPath(bookPath, to).c_str()) != 0)
        throw Exception("Unable to write to " + backupPath(bookPath, to) + ".");
}

} // namespace

std::string backupPath(const std::string& bookPath, int n)
{
    return bookPath + ".before-sync-" + std::to_string(n);
}

void keepBackup(const std::string& bookPath)
{
    QByteArray content;
    if (ReadRegularFile(bookPath, content) != FileRead::Read)
        return;
    struct stat book {};
    if (::stat(bookPath.c_str(), &book) != 0)
        return;
    for (int n = kBackupsKept; n >= 1; --n)
        move(bookPath, n, n + 1);
    const std::string newest = backupPath(bookPath, 1);
    // Made private first, then given the book's owner and mode: no one who may not read
    // the book reads its copy, not even while it is written.
    const mode_t before = ::umask(077);
    const bool written = book_file::replaceContent(newest, std::string_view(content.constData(), size_t(content.size())));
    ::umask(before);
    if (!written || ::chown(newest.c_str(), book.st_uid, book.st_gid) != 0
        || ::chmod(newest.c_str(), book.st_mode & 07777) != 0)
        throw Exception("Unable to write to " + newest + ".");
}

bool restoreBackup(const std::string& bookPath)
{
    const std::string newest = backupPath(bookPath, 1);
    const book_encoding::Text kept = book_file::readText(newest);
    if (!exists(newest))
        return false;
    const std::string whyNot = book_file::whyUnreadable(newest);
    if (!whyNot.empty())
        throw Exception("Unable to read " + newest + ": " + whyNot + ".");
    const std::string text(book_file::viewOf(kept));
    book_file::rewrite(bookPath, [&text](std::string_view, book_encoding::Encoding) { return text; });
    std::remove(newest.c_str());
    for (int n = 2; n <= kBackupsKept; ++n)
        move(bookPath, n, n - 1);
    return true;
}

} // namespace booksync
