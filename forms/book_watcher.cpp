#include "forms/book_watcher.h"

#include "platform/sysutils.h"
#include "store/book_file.h"

#include <QApplication>
#include <QFile>
#include <QFileSystemWatcher>
#include <QTimer>

namespace {

// Long enough to gather one write's events, short enough that the list follows at once.
constexpr int kPauseMs = 200;

const char* const kName = "book_watcher";

QString folderOf(const std::string& path)
{
    const std::string folder = ExtractFilePath(path);
    return folder.empty() ? QStringLiteral(".") : QFile::decodeName(QByteArray::fromStdString(folder));
}

} // namespace

BookWatcher::BookWatcher(std::string bookPath, QObject* window)
    : QObject(window), bookPath_(std::move(bookPath)), watcher_(new QFileSystemWatcher(this)),
      pause_(new QTimer(this))
{
    setObjectName(kName);
    pause_->setSingleShot(true);
    connect(pause_, &QTimer::timeout, this, &BookWatcher::Check);
    const auto gather = [this] { pause_->start(kPauseMs); };
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, gather);
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, gather);

    watcher_->addPath(folderOf(bookPath_));
    WatchWhereTheBookLies();
}

BookWatcher* BookWatcher::of(const QObject* window)
{
    return window->findChild<BookWatcher*>(kName, Qt::FindDirectChildrenOnly);
}

void BookWatcher::Reading()
{
    read_ = book_file::Stamp::of(bookPath_);
}

bool BookWatcher::Changed() const
{
    return book_file::Stamp::of(bookPath_) != read_;
}

void BookWatcher::CheckSoon()
{
    pause_->start(0);
}

void BookWatcher::Check()
{
    WatchWhereTheBookLies();
    if (QApplication::activeModalWidget()) {
        pause_->start(kPauseMs);
        return;
    }
    if (Changed())
        emit BookChanged();
}

// A book that is a link is replaced where it really lies, so that folder is watched too.
// A write in place changes no folder: the file itself is watched for it, and as each
// replacement ends that watch, it is taken up again on the new file.
void BookWatcher::WatchWhereTheBookLies()
{
    const std::string real = book_file::realPath(bookPath_);
    const QString folder = folderOf(real);
    if (!watcher_->directories().contains(folder))
        watcher_->addPath(folder);
    const QString file = QFile::decodeName(QByteArray::fromStdString(real));
    if (QFile::exists(file) && !watcher_->files().contains(file))
        watcher_->addPath(file);
}
