// Follows the book on disk while a window shows it: other programs (penwick-book, a second
// copy of Penwick, a sync tool) change it behind the window's back.
#pragma once

#include "store/book_file.h"

#include <QObject>
#include <string>

class QFileSystemWatcher;
class QTimer;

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
    // Whether the window shows the book of that stamp.
    bool Shows(const book_file::Stamp& book) const { return read_ == book; }
    // The window now shows the book of that stamp, which it wrote itself: that write's
    // own events call for no reading.
    void Showing(const book_file::Stamp& book) { read_ = book; }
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
    book_file::Stamp read_;
    QFileSystemWatcher* watcher_;
    QTimer* pause_;
};
