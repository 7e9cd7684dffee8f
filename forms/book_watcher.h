// Follows the book on disk while a window shows it: other programs (penwick-book, a second
// copy of Penwick, a sync tool) change it behind the window's back.
#pragma once

#include <QObject>
#include <string>
#include <sys/types.h>
#include <time.h>

class QFileSystemWatcher;
class QTimer;

// What tells one state of the book on disk from another: a replacement by rename gives a
// new file, a write in place a new size or time.
struct BookStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};
    timespec changed{};

    // The book at `path` as it is now (links followed); all zero when it is not there.
    static BookStamp of(const std::string& path);
    bool operator==(const BookStamp& other) const;
    bool operator!=(const BookStamp& other) const { return !(*this == other); }
};

// Watches the book's folder (the book is replaced by a rename, so watching the file alone
// would lose it at the first change), and where a link leads, the folder there. Events
// come in bursts (the lock, the temporary file, the rename), so they are gathered for a
// moment, and BookChanged is raised only when the book is no longer the one the window
// last read. While a modal window is open the check waits, so that nothing under a dialog
// or a question moves.
class BookWatcher : public QObject {
    Q_OBJECT
public:
    // A child of `window`, found again with of().
    BookWatcher(std::string bookPath, QObject* window);
    static BookWatcher* of(const QObject* window);

    // The window is about to read the book: what it reads now is what it shows.
    void Reading();
    // Whether the book on disk is no longer the one the window last read.
    bool Changed() const;
    // Checks at once (once the running event is done) instead of after the pause.
    void CheckSoon();

signals:
    void BookChanged();

private:
    void Check();
    void WatchWhereTheBookLies();

    std::string bookPath_;
    BookStamp read_;
    QFileSystemWatcher* watcher_;
    QTimer* pause_;
};
