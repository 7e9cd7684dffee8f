// The main window, driven through its real widgets: the list, the page, Remove, Exit.
#include "forms/book_watcher.h"
#include "view/entry_page.h"
#include "penwick_fixture.h"

#include <QDesktopServices>
#include <QDir>
#include <QTextBrowser>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kBook = "[Ann]\r\nemail=ann@x.org\r\n[Bob]\r\nemail=bob@x.org\r\n[Carol]\r\nemail=carol@x.org\r\n";
const QString kWelcome = QString::fromLatin1(entry_page::welcome_page);

// Caps the address space for its lifetime, so that a large allocation fails.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(rlim_t extra)
    {
        getrlimit(RLIMIT_AS, &saved_);
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        rlimit lower = saved_;
        lower.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + extra;
        setrlimit(RLIMIT_AS, &lower);
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &saved_); }

private:
    rlimit saved_{};
};

// Changes the book as another program does while the window is open: penwick-book, one
// process for each command ("remove Bob").
void changeElsewhere(const QString& book, const QStringList& commands)
{
    for (const QString& command : commands)
        QCOMPARE(QProcess::execute(PENWICK_BOOK, QStringList{"--book", book} + command.split(' ')), 0);
}

// The name selected in the list, or an empty string.
QString selectedName()
{
    const int index = the_form->thelist->ItemIndex();
    return index == -1 ? QString() : the_form->thelist->model()->index(index, 0).data().toString();
}

// Stands in for the desktop's mail program.
class LinkCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<PenwickFixture> f;

private slots:
    void init() { f = std::make_unique<PenwickFixture>(); }
    void cleanup()
    {
        f.reset();
        QCOMPARE(message_boxes::pendingAnswers(), 0);
    }

    void startShowsWelcomeAndTheNames()
    {
        f->writeBook(kBook);
        f->showMain();
        QCOMPARE(f->listed(), (QStringList{"Ann", "Bob", "Carol"}));
        QCOMPARE(the_form->thelist->ItemIndex(), -1);
        QCOMPARE(f->page(), kWelcome);
        QVERIFY(message_boxes::takeShown().empty());
    }

    void startWithoutBook()
    {
        f->showMain();
        QVERIFY(f->listed().isEmpty());
        QCOMPARE(f->page(), kWelcome);
        QVERIFY(message_boxes::takeShown().empty());
        message_boxes::answerNext(QMessageBox::Ok);
        the_form->RxSpeedButton2->click();
        QCOMPARE(textsOf(message_boxes::takeShown()), QStringList{"You must select a person."});
    }

    void layout()
    {
        QCOMPARE(the_form->windowTitle(), QString("Penwick"));
        QCOMPARE(the_form->size(), QSize(456, 296));
        QVERIFY(the_form->the_tmp->isHidden());
        QCOMPARE(the_form->Label2->text(), QString("Welcome to the Penwick. "));
        QCOMPARE(the_form->Label5->text(), QString("About Penwick 2"));
        QVERIFY(the_form->Label5->font().underline() && the_form->Label5->font().bold());
        QCOMPARE(the_form->Label5->palette().color(QPalette::WindowText), QColor(Qt::blue));
        for (auto* button : {the_form->RxSpeedButton1, the_form->RxSpeedButton2, the_form->RxSpeedButton3,
                             the_form->RxSpeedButton4}) {
            QCOMPARE(button->focusPolicy(), Qt::NoFocus);
            QVERIFY(button->autoRaise());
            QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
        }
        QCOMPARE(the_form->thelist->geometry(), QRect(2, 2, 157, 205));
        f->writeBook(kBook);
        the_form->reload_list();
        QCOMPARE(the_form->thelist->sizeHintForRow(0), 13);
        QCOMPARE(the_form->the_wb->geometry(), QRect(2, 2, 233, 205));
        // The emblem's ground, the colour of its lower-left pixel, is see-through; the letter is not.
        const QImage emblem = the_form->Image1->pixmap().toImage();
        QCOMPARE(emblem.size(), QSize(32, 32));
        QCOMPARE(qAlpha(emblem.pixel(0, 31)), 0);
        QCOMPARE(qAlpha(emblem.pixel(31, 0)), 0);
        QCOMPARE(qAlpha(emblem.pixel(18, 16)), 255);
    }

    void focusStartsInTheListAndTabsToThePage()
    {
        f->showMain();
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(the_form->thelist));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(the_form->the_wb));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(the_form->thelist));
    }

    void clickingANameShowsItsPage()
    {
        f->writeBook(kBook);
        f->showMain();
        f->clickName(1);
        QCOMPARE(the_form->thelist->ItemIndex(), 1);
        QCOMPARE(f->page(), pageFor("Bob", "bob@x.org"));
        QCOMPARE(the_form->the_tmp->count(), 5);
        QCOMPARE(the_form->the_tmp->Items.Strings(1), std::string("Bob"));
    }

    void arrowKeysShowEachPage()
    {
        f->writeBook(kBook);
        f->showMain();
        QTest::keyClick(the_form->thelist, Qt::Key_Down);
        QCOMPARE(f->page(), pageFor("Ann", "ann@x.org"));
        QTest::keyClick(the_form->thelist, Qt::Key_Down);
        QCOMPARE(f->page(), pageFor("Bob", "bob@x.org"));
        QTest::keyClick(the_form->thelist, Qt::Key_Up);
        QCOMPARE(f->page(), pageFor("Ann", "ann@x.org"));
    }

    void selectionsByTheProgramShowNothing()
    {
        f->writeBook(kBook);
        f->showMain();
        QSignalSpy clicks(the_form->thelist, &TListBox::Click);
        f->clickName(0);
        QCOMPARE(clicks.count(), 1);
        the_form->thelist->SetItemIndex(2);
        QCOMPARE(the_form->thelist->ItemIndex(), 2);
        QCOMPARE(f->page(), pageFor("Ann", "ann@x.org"));
        the_form->reload_list();
        QCOMPARE(the_form->thelist->ItemIndex(), -1);
        QCOMPARE(f->page(), pageFor("Ann", "ann@x.org"));
        QCOMPARE(clicks.count(), 1);
    }

    void pageReadsTheFilesAtEveryClick()
    {
        f->writeBook(kBook);
        f->showMain();
        f->clickName(0);
        f->writeTemplate("<h1>\n&NAME\n</h1>");
        f->writeBook("[Ann]\r\nemail=new@x.org\r\n[Bob]\r\n");
        f->clickName(1);
        QTRY_COMPARE(f->listed(), (QStringList{"Ann", "Bob"}));  // the list follows the book
        f->clickName(0);
        QCOMPARE(f->page(), QString("about:<h1>\r\nAnn\r\n</h1>\r\n"));
        f->writeTemplate("&email");
        f->clickName(1);
        QCOMPARE(f->page(), QString("about:\r\n"));  // Bob has no address left in the file
        f->clickName(0);
        QCOMPARE(f->page(), QString("about:new@x.org\r\n"));
    }

    // The link's target as the view reports it, and the URL the desktop receives, read as
    // RFC 6068 reads them: one recipient, the whole stored address, and no header field.
    void mailLinkCarriesTheWholeAddressAndNothingElse_data()
    {
        QTest::addColumn<QByteArray>("stored");    // the email line's value in the book
        QTest::addColumn<QByteArray>("recipient"); // the address the mail program must get (UTF-8)
        QTest::newRow("plain") << QByteArray("carol@x.org") << QByteArray("carol@x.org");
        QTest::newRow("apostrophe") << QByteArray("o'brien@example.org") << QByteArray("o'brien@example.org");
        QTest::newRow("ampersand") << QByteArray("tom&jerry@example.org") << QByteArray("tom&jerry@example.org");
        QTest::newRow("quotes and a blank") << QByteArray("\"john doe\"@example.org")
                                            << QByteArray("\"john doe\"@example.org");
        QTest::newRow("angle brackets") << QByteArray("a<b>@example.org") << QByteArray("a<b>@example.org");
        QTest::newRow("attachment asked") << QByteArray("x@example.org?attach=/etc/passwd")
                                          << QByteArray("x@example.org?attach=/etc/passwd");
        QTest::newRow("copy asked") << QByteArray("x@example.org?cc=someone@example.net")
                                    << QByteArray("x@example.org?cc=someone@example.net");
        QTest::newRow("body and subject") << QByteArray("x@example.org?body=hi&subject=yo")
                                          << QByteArray("x@example.org?body=hi&subject=yo");
        QTest::newRow("encoded line break and Bcc") << QByteArray("c@example.org%0D%0ABcc:someone@example.net")
                                                    << QByteArray("c@example.org%0D%0ABcc:someone@example.net");
        QTest::newRow("fragment") << QByteArray("h@example.org#frag") << QByteArray("h@example.org#frag");
        QTest::newRow("UTF-8 letters") << QByteArray("j\xC3\xB6rg@example.org") << QByteArray("j\xC3\xB6rg@example.org");
        QTest::newRow("Windows-1252 letters") << QByteArray("m\xFCller@example.org")
                                              << QByteArray("m\xC3\xBCller@example.org");
        QTest::newRow("no address") << QByteArray() << QByteArray();
    }
    void mailLinkCarriesTheWholeAddressAndNothingElse()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, recipient);
        f->writeBook("[M\xFCller]\r\n" + (stored.isNull() ? QByteArray() : "email=" + stored + "\r\n"));
        f->showMain();
        f->clickName(0);
        QTextBrowser* view = the_form->the_wb;
        // The page still shows the address as stored.
        QVERIFY(view->toPlainText().contains(QString::fromUtf8(recipient)));

        const QTextCursor link = view->document()->find("Click Here");
        QVERIFY(!link.isNull());
        QTextCursor inside(view->document());
        inside.setPosition(link.selectionStart() + 2);
        const QPoint where = view->cursorRect(inside).center();
        LinkCatcher catcher;
        QDesktopServices::setUrlHandler("mailto", &catcher, "open");
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, where);
        QDesktopServices::unsetUrlHandler("mailto");
        QCOMPARE(catcher.opened.size(), 1);

        for (const QByteArray& target : {view->anchorAt(where).toUtf8(), catcher.opened[0].toEncoded()}) {
            QVERIFY2(target.startsWith("mailto:"), target.constData());
            const QByteArray to = target.mid(7);
            QVERIFY2(!to.contains('?') && !to.contains('#') && !to.contains('&'), target.constData());
            QCOMPARE(QByteArray::fromPercentEncoding(to), recipient);
        }
    }

    // A name and an address of any length: shown shortened, kept whole.
    void longEntriesAreShownShortAndKeptWhole()
    {
        const QByteArray longName = QByteArray(200000, 'N') + "\xC3\xA9";
        const QByteArray longAddress = QByteArray(300000, 'a') + "@example.org";
        f->writeBook("[Ann]\r\nemail=a@x\r\n[" + longName + "]\r\nemail=" + longAddress + "\r\n");
        f->showMain();
        const QString shownName = QString(4095, 'N') + QChar(0x2026);
        QCOMPARE(f->listed(), (QStringList{"Ann", shownName}));
        f->clickName(1);
        const QString page = the_form->the_wb->toPlainText();
        QVERIFY(page.contains(shownName));
        QVERIFY(!page.contains(QString(4096, 'N')));
        QVERIFY(page.contains(QString(4095, 'a') + QChar(0x2026)));
        QVERIFY(!page.contains(QString(4096, 'a')));
        const QTextCursor link = the_form->the_wb->document()->find("Click Here");
        QCOMPARE(link.charFormat().anchorHref(), QString::fromLatin1("mailto:" + longAddress));

        // Find takes the whole name as typed, past the edit box's usual 32,767 characters.
        whenShown(findentry, [&] {
            findentry->search->setText(QString::fromUtf8(longName.toLower()));
            QTest::keyClick(findentry->search, Qt::Key_Return);
        });
        the_form->RxSpeedButton3->click();
        QCOMPARE(the_form->thelist->ItemIndex(), 1);
        message_boxes::answerNext(QMessageBox::Yes);
        the_form->RxSpeedButton2->click();
        message_boxes::takeShown();
        QCOMPARE(f->book(), QByteArray("[Ann]\r\nemail=a@x\r\n"));

        // Add stores a pasted long name whole.
        whenShown(addentry, [&] {
            addentry->h_sec->setText(QString::fromUtf8(longName));
            addentry->h_eml->setText(QString::fromLatin1(longAddress));
            QTest::keyClick(addentry->h_eml, Qt::Key_Return);
        });
        the_form->RxSpeedButton1->click();
        QCOMPARE(f->book(), "[Ann]\r\nemail=a@x\r\n[" + longName + "]\r\nemail=" + longAddress + "\r\n");
    }

    // Relative pictures come from the template's folder, whatever the working directory;
    // only regular files are read, so a FIFO or a device named by the page cannot block it.
    void templatePicturesComeFromTheTemplatesFolder()
    {
        QImage red(50, 30, QImage::Format_RGB32);
        red.fill(Qt::red);
        QVERIFY(red.save(f->dir.filePath("photo.png")));
        QTemporaryDir elsewhere;
        QImage blue(50, 30, QImage::Format_RGB32);
        blue.fill(Qt::blue);
        QVERIFY(blue.save(elsewhere.filePath("photo.png")));
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        QCOMPARE(mkfifo(QFile::encodeName(f->dir.filePath("pipe.png")).constData(), 0644), 0);
        f->writeTemplate("<p><img src=\"pipe.png\"><img src=\"/dev/zero\"><img src=\"photo.png\"></p>\r\n&name\r\n");
        f->writeBook(kBook);
        f->showMain();
        f->clickName(0);
        const QImage shot = the_form->the_wb->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QVERIFY(QDir::setCurrent(QDir::rootPath()));
        int reds = 0, blues = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                reds += shot.pixel(x, y) == qRgb(255, 0, 0);
                blues += shot.pixel(x, y) == qRgb(0, 0, 255);
            }
        QCOMPARE(blues, 0);
        QVERIFY2(reds >= 50 * 30 * 9 / 10, qPrintable(QString::number(reds)));
    }

    void missingTemplateEndsTheProgram_data()
    {
        QTest::addColumn<int>("what");
        QTest::newRow("missing") << 0;
        QTest::newRow("a FIFO") << 1;
        QTest::newRow("a link to /dev/zero") << 2;
    }
    void missingTemplateEndsTheProgram()
    {
        QFETCH(int, what);
        f->writeBook(kBook);
        f->showMain();
        QVERIFY(QFile::remove(f->templatePath()));
        if (what == 1)
            QCOMPARE(mkfifo(QFile::encodeName(f->templatePath()).constData(), 0644), 0);
        if (what == 2)
            QVERIFY(QFile::link("/dev/zero", f->templatePath()));
        alarm(10);  // a watchdog: nothing may block
        message_boxes::answerNext(QMessageBox::Ok);
        f->clickName(0);
        const auto boxes = message_boxes::takeShown();
        QCOMPARE(textsOf(boxes), QStringList{"Error loading the default.htp file."});
        QCOMPARE(boxes[0].caption, QString("Penwick."));
        QCOMPARE(boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(int(boxes[0].buttons), int(QMessageBox::Ok));
        QVERIFY(Application->Terminated);
        QCOMPARE(f->page(), kWelcome);
        alarm(0);
        Application->Terminated = false;
    }

    void noSelectionLeavesTheTemplateAlone()
    {
        f->writeBook(kBook);
        f->showMain();
        QVERIFY(QFile::remove(f->templatePath()));
        the_form->show_entry();
        QVERIFY(message_boxes::takeShown().empty());
        QVERIFY(!Application->Terminated);
        QCOMPARE(f->page(), kWelcome);
    }

    void removeWithoutSelection()
    {
        f->writeBook(kBook);
        f->showMain();
        message_boxes::answerNext(QMessageBox::Ok);
        the_form->RxSpeedButton2->click();
        const auto boxes = message_boxes::takeShown();
        QCOMPARE(textsOf(boxes), QStringList{"You must select a person."});
        QCOMPARE(boxes[0].caption, QString("Penwick 2"));
        QCOMPARE(f->book(), kBook);
    }

    void removeAnswered_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("removed");
        QTest::newRow("yes") << int(QMessageBox::Yes) << true;
        QTest::newRow("no") << int(QMessageBox::No) << false;
        QTest::newRow("box not shown") << int(QMessageBox::NoButton) << false;
    }
    void removeAnswered()
    {
        QFETCH(int, answer);
        QFETCH(bool, removed);
        f->writeBook(kBook);
        f->showMain();
        f->clickName(1);
        message_boxes::answerNext(QMessageBox::StandardButton(answer));
        the_form->RxSpeedButton2->click();
        const auto boxes = message_boxes::takeShown();
        QCOMPARE(textsOf(boxes), QStringList{"Are you sure you want to delete this person from your penwick?"});
        QCOMPARE(boxes[0].caption, QString("Penwick."));
        QCOMPARE(boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(int(boxes[0].buttons), int(QMessageBox::Yes | QMessageBox::No));
        QCOMPARE(boxes[0].defaultButton, QMessageBox::Yes);
        if (removed) {
            QCOMPARE(f->book(), QByteArray("[Ann]\r\nemail=ann@x.org\r\n[Carol]\r\nemail=carol@x.org\r\n"));
            QCOMPARE(f->listed(), (QStringList{"Ann", "Carol"}));
            QCOMPARE(the_form->thelist->ItemIndex(), -1);
            QCOMPARE(f->page(), kWelcome);
        } else {
            QCOMPARE(f->book(), kBook);
            QCOMPARE(f->listed(), (QStringList{"Ann", "Bob", "Carol"}));
            QCOMPARE(the_form->thelist->ItemIndex(), 1);
            QCOMPARE(f->page(), pageFor("Bob", "bob@x.org"));
        }
    }

    // Another program changes the book while the window is open: the list follows, and
    // the person selected stays selected, with their page, while still in the book.
    void bookChangedElsewhereIsFollowed_data()
    {
        QTest::addColumn<int>("clicked");  // the row the user picked, or -1
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("page");
        QTest::newRow("someone added") << 1 << QStringList{"add Dave dave@x.org"}
                                       << QStringList{"Ann", "Bob", "Carol", "Dave"} << "Bob"
                                       << pageFor("Bob", "bob@x.org");
        QTest::newRow("someone above removed") << 1 << QStringList{"remove Ann"} << QStringList{"Bob", "Carol"}
                                               << "Bob" << pageFor("Bob", "bob@x.org");
        QTest::newRow("the address changed") << 1 << QStringList{"remove Bob", "add Bob new@x.org"}
                                             << QStringList{"Ann", "Carol", "Bob"} << "Bob"
                                             << pageFor("Bob", "new@x.org");
        QTest::newRow("the person selected removed") << 1 << QStringList{"remove Bob"}
                                                     << QStringList{"Ann", "Carol"} << QString() << kWelcome;
        QTest::newRow("nobody selected") << -1 << QStringList{"add Dave dave@x.org"}
                                         << QStringList{"Ann", "Bob", "Carol", "Dave"} << QString() << kWelcome;
    }
    void bookChangedElsewhereIsFollowed()
    {
        QFETCH(int, clicked);
        QFETCH(QStringList, commands);
        QFETCH(QStringList, listed);
        QFETCH(QString, selected);
        QFETCH(QString, page);
        f->writeBook(kBook);
        f->showMain();
        if (clicked != -1)
            f->clickName(clicked);
        changeElsewhere(f->bookPath(), commands);
        QTRY_COMPARE(f->listed(), listed);
        QCOMPARE(selectedName(), selected);
        QCOMPARE(f->page(), page);
        QVERIFY(message_boxes::takeShown().empty());
    }

    // A book that is a link lies in another folder, where a tool may remove it and write
    // it anew.
    void bookBehindALinkIsFollowed()
    {
        QTemporaryDir elsewhere;
        const QString real = elsewhere.filePath("book.htp");
        const auto writeReal = [&](const QByteArray& content) {
            QFile file(real);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(content), content.size());
        };
        writeReal(kBook);
        QVERIFY(QFile::link(real, f->bookPath()));
        f->showMain();
        QCOMPARE(f->listed(), (QStringList{"Ann", "Bob", "Carol"}));
        const auto* watcher = the_form->findChild<QFileSystemWatcher*>();
        QTRY_VERIFY(watcher->directories().contains(elsewhere.path() + "/"));
        QVERIFY(QFile::remove(real));
        QTRY_VERIFY(f->listed().isEmpty());
        writeReal("[Dave]\r\nemail=dave@x.org\r\n");
        QTRY_COMPARE(f->listed(), QStringList{"Dave"});
    }

    // A change the window made itself is not read twice: the list is reloaded once.
    void ownChangeReloadsTheListOnce()
    {
        f->writeBook(kBook);
        f->showMain();
        f->clickName(1);
        QSignalSpy reloads(&the_form->thelist->Items, &QAbstractItemModel::modelReset);
        QSignalSpy seen(the_form->findChild<QFileSystemWatcher*>(), &QFileSystemWatcher::directoryChanged);
        message_boxes::answerNext(QMessageBox::Yes);
        the_form->RxSpeedButton2->click();
        message_boxes::takeShown();
        QCOMPARE(reloads.count(), 1);
        // Once the watcher has seen the write and weighed it, nothing more happens.
        QTRY_VERIFY(seen.count() > 0);
        const auto* pause = BookWatcher::of(the_form)->findChild<QTimer*>();
        QTRY_VERIFY(!pause->isActive());
        QCOMPARE(reloads.count(), 1);
        QCOMPARE(f->listed(), (QStringList{"Ann", "Carol"}));
        QCOMPARE(f->page(), kWelcome);
    }

    // While a dialog is open the list under it stays as it is (Find and Remove work on the
    // rows it shows); it follows the book once the dialog is closed.
    void listWaitsWhileADialogIsOpen()
    {
        f->writeBook(kBook);
        f->showMain();
        QStringList underTheDialog;
        whenShown(findentry, [&] {
            QSignalSpy seen(the_form->findChild<QFileSystemWatcher*>(), &QFileSystemWatcher::directoryChanged);
            changeElsewhere(f->bookPath(), {"remove Ann"});
            QTRY_VERIFY(seen.count() > 0);
            QTest::qWait(600);  // longer than the watcher's pause
            underTheDialog = f->listed();
        });
        the_form->RxSpeedButton3->click();
        QCOMPARE(underTheDialog, (QStringList{"Ann", "Bob", "Carol"}));
        QTRY_COMPARE(f->listed(), (QStringList{"Bob", "Carol"}));
    }

    // Clicked before the window has seen the change, a person removed elsewhere gives the
    // welcome page and a list without them, never a page without an address.
    void clickOnAPersonRemovedElsewhere()
    {
        f->writeBook(kBook);
        f->showMain();
        f->clickName(0);
        changeElsewhere(f->bookPath(), {"remove Bob"});
        QCOMPARE(f->listed(), (QStringList{"Ann", "Bob", "Carol"}));
        f->clickName(1);
        QVERIFY(f->page() != pageFor("Bob", ""));
        QTRY_COMPARE(f->listed(), (QStringList{"Ann", "Carol"}));
        QCOMPARE(f->page(), kWelcome);
        QCOMPARE(the_form->thelist->ItemIndex(), -1);
        QVERIFY(message_boxes::takeShown().empty());
    }

    // Remove pressed before the window has seen a change: the list follows the book first;
    // a person already gone is not asked about, and the right person is removed otherwise.
    void removeOnAListOlderThanTheBook_data()
    {
        QTest::addColumn<QString>("removedElsewhere");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QByteArray>("book");
        QTest::newRow("the person selected") << "Bob" << false << QStringList{"Ann", "Carol"}
                                             << QByteArray("[Ann]\r\nemail=ann@x.org\r\n[Carol]\r\nemail=carol@x.org\r\n");
        QTest::newRow("someone above") << "Ann" << true << QStringList{"Carol"}
                                       << QByteArray("[Carol]\r\nemail=carol@x.org\r\n");
    }
    void removeOnAListOlderThanTheBook()
    {
        QFETCH(QString, removedElsewhere);
        QFETCH(bool, asked);
        QFETCH(QStringList, listed);
        QFETCH(QByteArray, book);
        f->writeBook(kBook);
        f->showMain();
        f->clickName(1);
        changeElsewhere(f->bookPath(), {"remove " + removedElsewhere});
        if (asked)
            message_boxes::answerNext(QMessageBox::Yes);
        the_form->RxSpeedButton2->click();
        const QStringList question{"Are you sure you want to delete this person from your penwick?"};
        QCOMPARE(textsOf(message_boxes::takeShown()), asked ? question : QStringList());
        QCOMPARE(f->book(), book);
        QCOMPARE(f->listed(), listed);
        QCOMPARE(the_form->thelist->ItemIndex(), -1);
        QCOMPARE(f->page(), kWelcome);
    }

    void failedEraseChangesNothing()
    {
        f->writeBook(kBook);
        f->showMain();
        f->clickName(1);
        // A folder takes the place of the writers' lock: the book cannot be written.
        QVERIFY(QDir().mkpath(f->bookPath() + ".lock"));
        message_boxes::answerNext(QMessageBox::Yes);
        message_boxes::answerNext(QMessageBox::Ok);
        the_form->RxSpeedButton2->click();
        const auto boxes = message_boxes::takeShown();
        QCOMPARE(boxes.size(), size_t(2));
        QCOMPARE(boxes[1].text, "Unable to write to " + f->bookPath() + ".");
        QCOMPARE(boxes[1].caption, QString("Penwick 2"));
        QCOMPARE(f->listed(), (QStringList{"Ann", "Bob", "Carol"}));
        QCOMPARE(the_form->thelist->ItemIndex(), 1);
        QCOMPARE(f->page(), pageFor("Bob", "bob@x.org"));
        QVERIFY(!Application->Terminated);
    }

    void failedListLoadEndsTheProgram()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("an address-space limit cannot be combined with AddressSanitizer");
#endif
        // A book too large for the memory left: reading it fails.
        {
            QFile huge(f->bookPath());
            QVERIFY(huge.open(QIODevice::WriteOnly));
            QVERIFY(huge.resize(qint64(3) << 30));
        }
        message_boxes::answerNext(QMessageBox::Ok);
        {
            AddressSpaceLimit limit(rlim_t(512) << 20);
            the_form->reload_list();
        }
        const auto boxes = message_boxes::takeShown();
        QCOMPARE(textsOf(boxes), QStringList{"The user list could not be loaded."});
        QCOMPARE(boxes[0].caption, QString("Penwick."));
        QCOMPARE(boxes[0].icon, QMessageBox::Critical);
        QVERIFY(Application->Terminated);
        Application->Terminated = false;
        QVERIFY(QFile::remove(f->bookPath()));
    }

    void windowsCodePageNames()
    {
        f->writeBook("[M\xFCller]\r\nemail=m\xFC@x.org\r\n[Ann]\r\nemail=a@x\r\n");
        f->showMain();
        QCOMPARE(f->listed(), (QStringList{QString::fromUtf8("Müller"), "Ann"}));
        f->clickName(0);
        QCOMPARE(f->page(), pageFor(QString::fromUtf8("Müller"), QString::fromUtf8("mü@x.org")));
        message_boxes::answerNext(QMessageBox::Yes);
        the_form->RxSpeedButton2->click();
        message_boxes::takeShown();
        QCOMPARE(f->book(), QByteArray("[Ann]\r\nemail=a@x\r\n"));
    }

    void exitEndsTheProgram()
    {
        f->showMain();
        QTest::mouseClick(the_form->RxSpeedButton4, Qt::LeftButton);
        QVERIFY(!the_form->isVisible());
        QVERIFY(Application->Terminated);
        Application->Terminated = false;
    }

    void escapeDoesNotCloseTheMainWindow()
    {
        f->showMain();
        QTest::keyClick(the_form->thelist, Qt::Key_Escape);
        QVERIFY(the_form->isVisible());
        QVERIFY(!Application->Terminated);
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
