// The main window, driven through its real widgets: the list, the page, Remove, Exit.
#include "forms/book_watcher.h"
#include "view/entry_page.h"
#include "forms/look.h"
#include "store/book.h"
#include "penwick_fixture.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QDesktopServices>
#include <QDir>
#include <QTextBrowser>
#include <QWheelEvent>
#include <QWindow>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLibraryInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleFactory>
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

// The least contrast between the ground of `area` (its commonest colour) and the text drawn
// on it (the pixel that stands out most), as the screen shows it.
double drawnContrast(const QImage& shot, const QRect& area)
{
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[shot.pixel(x, y)];
    QRgb ground = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > counts.value(ground))
            ground = it.key();
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, ContrastRatio(QColor(it.key()), QColor(ground)));
    return best;
}

// The colour of the window around the controls, as drawn.
QColor windowGround()
{
    const QImage drawn = the_form->grab().toImage();
    return QColor(drawn.pixel(drawn.width() - 3, drawn.height() - 3));
}

QImage shot(QWidget* control)
{
    return control->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The least contrast of a text of the main window as drawn now: a label's (the banner's,
// the about link's), one of the page's, or the first name as selected ("selected " before it).
double shownContrast(const QString& text)
{
    for (const QLabel* label : the_form->findChildren<QLabel*>()) {
        if (label->text().trimmed() == text)
            return drawnContrast(shot(label->parentWidget()), label->geometry());
    }
    if (text.startsWith("selected ")) {
        TListBox* list = the_form->thelist;
        return drawnContrast(shot(list->viewport()), list->visualRect(list->model()->index(0, 0)).adjusted(1, 1, -1, -1));
    }
    QTextBrowser* view = the_form->the_wb;
    const QImage drawn = shot(view->viewport());
    const QTextCursor found = view->document()->find(text);
    if (found.isNull())
        return 0;
    QTextCursor begin(view->document());
    begin.setPosition(found.selectionStart());
    QTextCursor end(view->document());
    end.setPosition(found.selectionEnd());
    return drawnContrast(drawn, view->cursorRect(begin).united(view->cursorRect(end)).intersected(drawn.rect()));
}

// The page's ground as drawn, in its lower right corner.
QRgb pageCorner()
{
    const QImage drawn = shot(the_form->the_wb->viewport());
    return drawn.pixel(drawn.width() - 3, drawn.height() - 3);
}

// The colours a dark desktop theme gives (GNOME's Adwaita dark, as Qt reads it).
QPalette darkPalette()
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor("#323232"));
    dark.setColor(QPalette::WindowText, QColor("#f0f0f0"));
    dark.setColor(QPalette::Base, QColor("#242424"));
    dark.setColor(QPalette::Text, QColor("#f0f0f0"));
    dark.setColor(QPalette::Button, QColor("#323232"));
    dark.setColor(QPalette::ButtonText, QColor("#f0f0f0"));
    dark.setColor(QPalette::Link, QColor("#308cc6"));
    dark.setColor(QPalette::Highlight, QColor("#308cc6"));
    return dark;
}

// Palettes as desktops give them, by name: "light" is the one the program started with.
QPalette paletteNamed(const QString& name, const QPalette& light)
{
    if (name == "dark")
        return darkPalette();
    if (name == "high contrast") {
        // White on black with a yellow selection, as high-contrast themes give.
        QPalette contrast(Qt::white, Qt::black, Qt::white, Qt::black, Qt::gray, Qt::white, Qt::white, Qt::black,
                          Qt::black);
        contrast.setColor(QPalette::Highlight, QColor("#ffff00"));
        contrast.setColor(QPalette::HighlightedText, Qt::black);
        contrast.setColor(QPalette::Link, QColor("#ffff00"));
        return contrast;
    }
    return light;
}

// How many pixels of `control` change between its two looks by kMarkContrast or more: the
// mark that the focus adds, where it stands out from what it covers.
int standingOut(const QImage& focused, const QImage& unfocused, const QRect& area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += ContrastRatio(QColor(focused.pixel(x, y)), QColor(unfocused.pixel(x, y))) >= kMarkContrast;
    return count;
}

// Walks the objects under `root` as a screen reader gathering a window's texts does,
// every child of every object, one call each; answers how many it met.
int objectsWalked(QAccessibleInterface* root)
{
    int met = 1;
    for (int i = 0; i < root->childCount(); ++i) {
        if (QAccessibleInterface* child = root->child(i))
            met += objectsWalked(child);
    }
    return met;
}

// A book of `persons` persons, "Person 1" on.
QByteArray bookOf(int persons)
{
    QByteArray book;
    for (int i = 1; i <= persons; ++i)
        book += "[Person " + QByteArray::number(i) + "]\r\nemail=p" + QByteArray::number(i) + "@x.org\r\n";
    return book;
}

// qt6ct's settings in the configuration folder `home`, naming one of its colour schemes,
// written as its own settings dialog writes them: a new file renamed over the old one.
void writeQt6ctScheme(const QString& home, const QString& scheme)
{
    QSettings settings(home + "/qt6ct/qt6ct.conf", QSettings::IniFormat);
    settings.setValue("Appearance/color_scheme_path", "/usr/share/qt6ct/colors/" + scheme + ".conf");
    settings.setValue("Appearance/custom_palette", true);
    settings.setValue("Appearance/style", "Fusion");
    settings.sync();
}

const char* const kThemeVariable = "PENWICK_TEST_PLATFORM_THEME";

// Whether this test program was started under the desktop's platform theme `theme`, by
// runUnderPlatformTheme.
bool underPlatformTheme(const QString& theme)
{
    return qEnvironmentVariable(kThemeVariable) == theme;
}

// Runs the test function and row now running again, in a copy of this test program that
// Qt starts under a desktop's platform theme, as a desktop starts Penwick: "qt6ct airy" and
// "qt6ct darker" (qt6ct with a configuration of its own naming that colour scheme),
// "Adwaita dark" (GNOME's, through the GTK platform theme, which needs an X server). The
// row passes when it passes there.
void runUnderPlatformTheme(const QString& theme)
{
    const bool qt6ct = theme.startsWith("qt6ct ");
    const QString plugin = QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platformthemes/"
                           + (qt6ct ? "libqt6ct.so" : "libqgtk3.so");
    const QString xvfb = QStandardPaths::findExecutable("xvfb-run");
    if (!QFile::exists(plugin) || (!qt6ct && xvfb.isEmpty()))
        QSKIP(qPrintable("needs " + plugin + (qt6ct ? "" : " and xvfb-run") + " (Debian: qt6ct, qt6-gtk-platformtheme)"));
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kThemeVariable, theme);
    QString program = QCoreApplication::applicationFilePath();
    QStringList arguments{QString(QTest::currentTestFunction()) + ":" + QTest::currentDataTag()};
    if (qt6ct) {
        QVERIFY(QDir(home.path()).mkdir("qt6ct"));
        writeQt6ctScheme(home.path(), theme.section(' ', 1));
        environment.insert("QT_QPA_PLATFORMTHEME", "qt6ct");
        environment.insert("XDG_CONFIG_HOME", home.path());
    } else {
        environment.insert("QT_QPA_PLATFORMTHEME", "gtk3");
        environment.insert("GTK_THEME", "Adwaita:dark");
        environment.insert("QT_QPA_PLATFORM", "xcb");
        arguments = QStringList{"-a", "-s", "-screen 0 1024x768x24", program} + arguments;
        program = xvfb;
    }
    QProcess run;
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(program, arguments);
    QVERIFY(run.waitForFinished(120000));
    const QByteArray said = run.readAll();
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0,
             said.mid(said.indexOf("FAIL!")).left(2000).constData());
}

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
        QCOMPARE(the_form->Label5->focusPolicy(), Qt::TabFocus);
        // The buttons' tooltips name their keys.
        QCOMPARE(the_form->RxSpeedButton1->toolTip(), QString("Add (Ctrl+N, Ins)"));
        QCOMPARE(the_form->RxSpeedButton2->toolTip(), QString("Remove (Del)"));
        QCOMPARE(the_form->RxSpeedButton3->toolTip(), QString("Find (Ctrl+F)"));
        QCOMPARE(the_form->RxSpeedButton4->toolTip(), QString("Exit (Ctrl+Q)"));
        QCOMPARE(the_form->Label5->toolTip(), QString("About Penwick 2 (F1)"));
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
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(the_form->Label5));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(the_form->thelist));
    }

    // The page's mail link from the keyboard: Tab into the page selects it, Enter opens it.
    void mailLinkFromTheKeyboard()
    {
        f->writeBook(kBook);
        f->showMain();
        QTest::keyClick(the_form->thelist, Qt::Key_Down);
        QTest::keyClick(the_form->thelist, Qt::Key_Tab);
        QTextBrowser* view = the_form->the_wb;
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(view));
        QCOMPARE(view->textCursor().selectedText().trimmed(), QString("Click Here"));
        LinkCatcher catcher;
        QDesktopServices::setUrlHandler("mailto", &catcher, "open");
        QTest::keyClick(view, Qt::Key_Return);
        QDesktopServices::unsetUrlHandler("mailto");
        QCOMPARE(catcher.opened, QList<QUrl>{QUrl("mailto:ann@x.org")});
        // Then Tab goes on to the about link, and Shift+Tab back selects the link again.
        QTest::keyClick(view, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(the_form->Label5));
        QTest::keyClick(the_form->Label5, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(view));
        QCOMPARE(view->textCursor().selectedText().trimmed(), QString("Click Here"));
    }

    // Each command's standard key does what its button does, and no more.
    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("focus");   // the control with the focus
        QTest::addColumn<int>("selected");    // the row selected first, or -1
        QTest::addColumn<int>("answer");      // the answer to a question asked
        QTest::addColumn<QString>("opens");   // the caption of the window that opens
        QTest::addColumn<QString>("message"); // the message shown
        QTest::addColumn<QStringList>("listed");
        const int ctrl = Qt::ControlModifier;
        const int none = Qt::NoModifier;
        const int no = QMessageBox::No;
        const QStringList all{"Ann", "Bob", "Carol"};
        const QString sure = "Are you sure you want to delete this person from your penwick?";
        QTest::newRow("Ctrl+N adds") << int(Qt::Key_N) << ctrl << "thelist" << -1 << no << "Add Entry" << "" << all;
        QTest::newRow("Insert adds") << int(Qt::Key_Insert) << none << "thelist" << -1 << no << "Add Entry" << "" << all;
        QTest::newRow("Ctrl+N from the page") << int(Qt::Key_N) << ctrl << "the_wb" << -1 << no << "Add Entry" << "" << all;
        QTest::newRow("Ctrl+F finds") << int(Qt::Key_F) << ctrl << "thelist" << 1 << no << "Find Person" << "" << all;
        QTest::newRow("F1 opens the about box") << int(Qt::Key_F1) << none << "thelist" << -1 << no << "About Penwick."
                                               << "" << all;
        QTest::newRow("Enter on the about link") << int(Qt::Key_Return) << none << "Label5" << -1 << no
                                                 << "About Penwick." << "" << all;
        QTest::newRow("Space on the about link") << int(Qt::Key_Space) << none << "Label5" << -1 << no
                                                 << "About Penwick." << "" << all;
        QTest::newRow("Delete asks, No keeps") << int(Qt::Key_Delete) << none << "thelist" << 1 << no << "" << sure << all;
        QTest::newRow("Delete asks, Yes removes") << int(Qt::Key_Delete) << none << "thelist" << 1
                                                  << int(QMessageBox::Yes) << "" << sure << QStringList{"Ann", "Carol"};
        QTest::newRow("Delete with nothing selected") << int(Qt::Key_Delete) << none << "thelist" << -1
                                                      << int(QMessageBox::Ok) << "" << "You must select a person." << all;
        QTest::newRow("Delete in the page removes nothing") << int(Qt::Key_Delete) << none << "the_wb" << 1 << no << ""
                                                            << "" << all;
    }
    void keys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, focus);
        QFETCH(int, selected);
        QFETCH(int, answer);
        QFETCH(QString, opens);
        QFETCH(QString, message);
        QFETCH(QStringList, listed);
        f->writeBook(kBook);
        f->showMain();
        if (selected != -1)
            f->clickName(selected);
        the_form->findChild<QWidget*>(focus)->setFocus();
        if (!message.isEmpty())
            message_boxes::answerNext(QMessageBox::StandardButton(answer));
        QString opened;
        QObject guard;
        QTimer::singleShot(0, &guard, [&] {
            if (QWidget* dialog = QApplication::activeModalWidget()) {
                opened = dialog->windowTitle();
                dialog->close();
            }
        });
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(opened, opens);
        QCOMPARE(textsOf(message_boxes::takeShown()), message.isEmpty() ? QStringList() : QStringList{message});
        QCOMPARE(f->listed(), listed);
        QVERIFY(the_form->isVisible());
    }

    void ctrlQExits()
    {
        f->showMain();
        QTest::keyClick(the_form->thelist, Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(!the_form->isVisible());
        QVERIFY(Application->Terminated);
        Application->Terminated = false;
    }

    void contrastAsWcagMeasuresIt_data()
    {
        QTest::addColumn<QColor>("text");
        QTest::addColumn<QColor>("ground");
        QTest::addColumn<double>("ratio");
        QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
        QTest::newRow("white on black") << QColor(Qt::white) << QColor(Qt::black) << 21.0;
        QTest::newRow("grey #777 on white, just short of 4.5") << QColor("#777777") << QColor(Qt::white) << 4.48;
        QTest::newRow("blue on white") << QColor(Qt::blue) << QColor(Qt::white) << 8.59;
        QTest::newRow("one colour") << QColor("#323232") << QColor("#323232") << 1.0;
    }
    void contrastAsWcagMeasuresIt()
    {
        QFETCH(QColor, text);
        QFETCH(QColor, ground);
        QFETCH(double, ratio);
        QVERIFY2(qAbs(ContrastRatio(text, ground) - ratio) < 0.01, qPrintable(QString::number(ContrastRatio(text, ground))));
    }

    // Under any theme the page stays a web page, black on white with the template's
    // colours, and the about link and the selected name stay readable: measured on the
    // pixels drawn, with the theme the program started with and after a switch of theme
    // while it runs, either way (a palette's or a style's).
    void readableInEveryTheme_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("start");   // the palette at start-up
        QTest::addColumn<QString>("now");     // the palette switched to while running
        QTest::addColumn<bool>("newStyle");   // the style switched too
        const QStringList texts{"Ann", "E-mail:", "ann@x.org", "Click Here", "About Penwick 2", "selected Ann"};
        for (const QString& text : texts) {
            const QByteArray name = text.toUtf8();
            QTest::newRow(name + ", dark at start-up") << text << "dark" << "dark" << false;
            QTest::newRow(name + ", light to dark") << text << "light" << "dark" << false;
            QTest::newRow(name + ", dark to light") << text << "dark" << "light" << false;
            QTest::newRow(name + ", light to high contrast") << text << "light" << "high contrast" << false;
            QTest::newRow(name + ", dark, then a new style") << text << "dark" << "dark" << true;
        }
    }
    void readableInEveryTheme()
    {
        QFETCH(QString, text);
        QFETCH(QString, start);
        QFETCH(QString, now);
        QFETCH(bool, newStyle);
        const QPalette light = QApplication::palette();
        const QString style = QApplication::style()->name();
        QApplication::setPalette(paletteNamed(start, light));
        f.reset();
        f = std::make_unique<PenwickFixture>();
        QFile page(DEFAULT_TEMPLATE);
        QVERIFY(page.open(QIODevice::ReadOnly));
        f->writeTemplate(page.readAll());
        f->writeBook(kBook);
        f->showMain();
        f->clickName(0);
        QApplication::setPalette(paletteNamed(now, light));
        if (newStyle)
            QApplication::setStyle(QStyleFactory::create("Windows"));
        the_form->thelist->setFocus();  // no focus mark on the page

        const double contrast = shownContrast(text);
        const QRgb corner = text == "About Penwick 2" || text.startsWith("selected ") ? QColor(Qt::white).rgb()
                                                                                       : pageCorner();
        const QColor around = windowGround();
        QApplication::setStyle(style);
        QApplication::setPalette(light);

        QCOMPARE(around, paletteNamed(now, light).color(QPalette::Window));  // the window follows the theme
        QCOMPARE(QColor(corner), QColor(Qt::white));
        QVERIFY2(contrast >= kReadableContrast, qPrintable(QString::number(contrast)));
    }

    // A desktop switches its theme while Penwick runs through its platform theme (qt6ct
    // here; GNOME's and KDE's take the same path): from light to dark and back, the page
    // stays black on white and every text of the window readable, after each switch.
    void readableAsTheDesktopSwitchesTheme()
    {
        if (!underPlatformTheme("qt6ct airy"))
            return runUnderPlatformTheme("qt6ct airy");
        QFile page(DEFAULT_TEMPLATE);
        QVERIFY(page.open(QIODevice::ReadOnly));
        f->writeTemplate(page.readAll());
        f->writeBook("[Ann Smith]\r\nemail=ann.smith@example.org\r\n[Bob]\r\nemail=bob@x.org\r\n");
        f->showMain();
        f->clickName(0);
        QStringList unreadable;
        for (const QString scheme : {"darker", "airy"}) {
            const QColor before = QApplication::palette().color(QPalette::Window);
            writeQt6ctScheme(qEnvironmentVariable("XDG_CONFIG_HOME"), scheme);
            QTRY_VERIFY_WITH_TIMEOUT(QApplication::palette().color(QPalette::Window) != before, 15000);
            QTest::qWait(50);  // what the platform theme sends after its palette
            the_form->thelist->setFocus();  // no focus mark on the page
            for (const QString text : {"Ann Smith", "E-mail:", "ann.smith@example.org", "Click Here", "Penwick",
                                       "Welcome to the Penwick.", "About Penwick 2", "selected Ann Smith"}) {
                const double contrast = shownContrast(text);
                if (contrast < kReadableContrast)
                    unreadable << QString("%1 in %2: %3:1").arg(text, scheme).arg(contrast, 0, 'f', 2);
            }
            if (QColor(pageCorner()) != QColor(Qt::white))
                unreadable << "the page in " + scheme + ": " + QColor(pageCorner()).name();
        }
        QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable.join("; ")));
    }

    // The template's own colours, its text's and its link's, hold over the page's black
    // on white, whatever the theme.
    void templateColoursHold()
    {
        const QPalette saved = QApplication::palette();
        QApplication::setPalette(darkPalette());
        f.reset();
        f = std::make_unique<PenwickFixture>();
        f->writeTemplate("<html><head><style>a { color: #008000; }</style></head>\r\n"
                         "<body style=\"color: #800000; background-color: #000080; font-size: 30px; font-weight: bold\">\r\n&name\r\n&clickhere\r\n</body></html>\r\n");
        f->writeBook(kBook);
        f->showMain();
        f->clickName(0);
        const QImage shot = the_form->the_wb->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QApplication::setPalette(saved);
        QSet<QRgb> colours;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                colours << shot.pixel(x, y);
        QVERIFY(colours.contains(qRgb(0x80, 0, 0)));
        QVERIFY(colours.contains(qRgb(0, 0x80, 0)));
        QVERIFY(colours.contains(qRgb(0, 0, 0x80)));
        QVERIFY(!colours.contains(qRgb(0, 0, 0xff)));
    }

    // Each focus mark stands out from what it covers by 3:1 or more, all around its
    // control, in each theme: the list's frame, the frame on the current item while
    // nothing is selected and on the selected item, the edit boxes' ring and the page's line.
    void focusMarksStandOut_data()
    {
        QTest::addColumn<QString>("palette");
        QTest::addColumn<QString>("mark");
        // Then dark palettes as desktops give them, through their platform themes.
        for (const QString palette : {"light", "dark", "high contrast", "qt6ct darker", "Adwaita dark"}) {
            for (const QString mark : {"list", "current item", "selected item", "edit box", "page"})
                QTest::newRow(qPrintable(palette + ", " + mark)) << palette << mark;
        }
    }
    void focusMarksStandOut()
    {
        QFETCH(QString, palette);
        QFETCH(QString, mark);
        if (palette.contains(' ') && palette != "high contrast" && !underPlatformTheme(palette))
            return runUnderPlatformTheme(palette);
        const QPalette light = QApplication::palette();
        QApplication::setPalette(paletteNamed(palette, light));
        f->writeBook(kBook);
        f->showMain();
        QWidget* control = nullptr;
        QRect area;
        QImage focused, unfocused;
        if (mark == "edit box") {
            whenShown(addentry, [&] {
                QApplication::setActiveWindow(addentry);
                QVERIFY(QTest::qWaitForWindowActive(addentry));
                control = addentry->h_sec;
                addentry->h_sec->setFocus();
                focused = shot(control);
                addentry->h_eml->setFocus();
                unfocused = shot(control);
            });
            the_form->RxSpeedButton1->click();
        } else if (mark == "page") {
            control = the_form->the_wb->viewport();
            the_form->the_wb->setFocus();
            focused = shot(control);
            the_form->thelist->setFocus();
            unfocused = shot(control);
        } else {
            TListBox* list = the_form->thelist;
            control = list->viewport();
            list->setFocus();
            QVERIFY(list->currentIndex().isValid());
            QCOMPARE(list->ItemIndex(), -1);
            if (mark == "selected item") {
                // Within the list's own frame, which crosses the item's ends.
                f->clickName(1);
                QCOMPARE(list->ItemIndex(), 1);
                area = list->visualRect(list->model()->index(1, 0)).adjusted(1, 0, -1, 0);
            } else if (mark == "current item") {
                const QModelIndex second = list->model()->index(1, 0);
                list->selectionModel()->setCurrentIndex(second, QItemSelectionModel::NoUpdate);
                area = list->visualRect(second);
            }
            focused = shot(control);
            the_form->the_wb->setFocus();
            unfocused = shot(control);
        }
        QApplication::setPalette(light);

        if (area.isNull())
            area = focused.rect();
        const int around = 2 * (area.width() + area.height()) - 4;  // a line one pixel wide all around
        const int marked = standingOut(focused, unfocused, area);
        QVERIFY2(marked >= around, qPrintable(QString("%1 of %2").arg(marked).arg(around)));
    }

    // Screen readers know the main window as the program's frame (announced by its title),
    // the other windows as dialogs.
    void windowsForScreenReaders_data()
    {
        QTest::addColumn<int>("window");  // 1 to 4, as the forms are numbered
        QTest::addColumn<int>("role");
        QTest::newRow("the main window") << 1 << int(QAccessible::Window);
        QTest::newRow("Add Entry") << 2 << int(QAccessible::Dialog);
        QTest::newRow("Find Person") << 3 << int(QAccessible::Dialog);
        QTest::newRow("the about box") << 4 << int(QAccessible::Dialog);
    }
    void windowsForScreenReaders()
    {
        QFETCH(int, window);
        QFETCH(int, role);
        const QList<TForm*> forms{the_form, addentry, findentry, about_book};
        QCOMPARE(int(QAccessible::queryAccessibleInterface(forms[window - 1])->role()), role);
    }

    // A reader walking the main window's objects meets the items on screen only: as many
    // objects on 100,000 persons as on 20. The item the user moves to is within its reach.
    void readersMeetTheItemsOnScreen()
    {
        f->writeBook(bookOf(20));
        f->showMain();
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(the_form);
        const int onTwenty = objectsWalked(window);
        f.reset();
        f = std::make_unique<PenwickFixture>();
        f->writeBook(bookOf(100000));
        f->showMain();
        window = QAccessible::queryAccessibleInterface(the_form);
        QCOMPARE(objectsWalked(window), onTwenty);

        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(the_form->thelist);
        QCOMPARE(list->role(), QAccessible::List);
        QCOMPARE(list->text(QAccessible::Name), QString("In the book:"));
        const int shown = list->childCount();
        QVERIFY2(shown >= 15 && shown <= 17, qPrintable(QString::number(shown)));
        QCOMPARE(list->child(0)->role(), QAccessible::ListItem);
        QCOMPARE(list->child(0)->text(QAccessible::Name), QString("Person 1"));
        QCOMPARE(list->child(0)->parent(), list);

        the_form->thelist->setFocus();
        QTest::keyClick(the_form->thelist, Qt::Key_End);
        QTest::keyClick(the_form->thelist, Qt::Key_Up);
        QAccessibleInterface* current = list->focusChild();
        QVERIFY(current);
        QCOMPARE(current->text(QAccessible::Name), QString("Person 99999"));
        QVERIFY(current->state().focused && current->state().selected);
        QCOMPARE(list->child(list->indexOfChild(current)), current);
        QCOMPARE(objectsWalked(window), onTwenty);
    }

    // A book that is there but cannot be read is said, once while it stays so, and not
    // taken for an empty book; nothing is written to it.
    void unreadableBookIsSaidOnce_data()
    {
        QTest::addColumn<bool>("fifo");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a folder") << false << "Is a directory";
        QTest::newRow("a FIFO") << true << "Not a regular file";
    }
    void unreadableBookIsSaidOnce()
    {
        QFETCH(bool, fifo);
        QFETCH(QString, reason);
        const QByteArray path = QFile::encodeName(f->bookPath());
        QCOMPARE(fifo ? mkfifo(path.constData(), 0644) : mkdir(path.constData(), 0755), 0);
        const QString said = "Unable to read " + f->bookPath() + ": " + reason + ".";
        message_boxes::answerNext(QMessageBox::Ok);
        f->showMain();
        QTRY_COMPARE(message_boxes::pendingAnswers(), 0);
        const auto boxes = message_boxes::takeShown();
        QCOMPARE(textsOf(boxes), QStringList{said});
        QCOMPARE(boxes[0].caption, QString("Penwick 2"));
        QCOMPARE(boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(boxes[0].owner, the_form);
        QVERIFY(f->listed().isEmpty());
        QVERIFY(!Application->Terminated);
        the_form->reload_list();
        QVERIFY(message_boxes::takeShown().empty());
        QFileInfo book(f->bookPath());
        QVERIFY(fifo ? !book.isFile() && book.exists() : book.isDir());

        // Readable again, the book is listed; unreadable once more, it is said again.
        QVERIFY(fifo ? QFile::remove(f->bookPath()) : QDir().rmdir(f->bookPath()));
        f->writeBook(kBook);
        the_form->reload_list();
        QCOMPARE(f->listed(), (QStringList{"Ann", "Bob", "Carol"}));
        QVERIFY(QFile::remove(f->bookPath()));
        QCOMPARE(fifo ? mkfifo(path.constData(), 0644) : mkdir(path.constData(), 0755), 0);
        message_boxes::answerNext(QMessageBox::Ok);
        the_form->reload_list();
        QCOMPARE(textsOf(message_boxes::takeShown()), QStringList{said});
        QVERIFY(f->listed().isEmpty());
    }

    // At start, the unreadable book is said by a box over the main window, owned by it:
    // the window is on screen first, the box is shown for real, and OK closes it.
    void unreadableBookIsSaidOverTheWindow()
    {
        QVERIFY(QDir().mkdir(f->bookPath()));
        QString said;
        QWidget* owner = nullptr;
        bool windowOnScreen = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || !said.isEmpty())
                return;
            said = box->text();
            owner = box->parentWidget();
            windowOnScreen = the_form->isVisible() && the_form->windowHandle()->isExposed();
            box->button(QMessageBox::Ok)->click();
        });
        watch.start(10);
        f->showMain();
        QTRY_VERIFY(!said.isEmpty());
        QCOMPARE(said, "Unable to read " + f->bookPath() + ": Is a directory.");
        QVERIFY(windowOnScreen);
        QCOMPARE(owner, the_form);
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QVERIFY(the_form->isVisible());
    }

    // A screen reader reads the page as a document: its text without the layout's marks,
    // and the mail link as a link to its target, which it can open.
    void pageForScreenReaders()
    {
        f->writeTemplate("<table><tr><td>\r\n&name\r\n</td></tr></table>\r\n<p>E-mail:<br>\r\n&email\r\n&clickhere\r\n</p>\r\n");
        f->writeBook(kBook);
        f->showMain();
        f->clickName(1);
        QAccessibleInterface* page = QAccessible::queryAccessibleInterface(the_form->the_wb);
        QCOMPARE(page->role(), QAccessible::Document);
        QCOMPARE(page->text(QAccessible::Name), QString("Information:"));
        QAccessibleTextInterface* text = page->textInterface();
        QVERIFY(text);
        const QString read = text->text(0, text->characterCount());
        QVERIFY2(read.contains("Bob") && read.contains("E-mail:\nbob@x.org"), qPrintable(read));
        for (const QChar mark : {QChar(0xFDD0), QChar(0xFDD1), QChar(0x2028), QChar(0x2029)})
            QVERIFY2(!read.contains(mark), qPrintable(QString::number(mark.unicode(), 16)));

        QCOMPARE(page->childCount(), 1);
        QAccessibleInterface* link = page->child(0);
        QCOMPARE(link->role(), QAccessible::Link);
        QCOMPARE(link->text(QAccessible::Name), QString("Click Here"));
        const QTextCursor shown = the_form->the_wb->document()->find("Click Here");
        QCOMPARE(link->text(QAccessible::Description), shown.charFormat().anchorHref());
        QCOMPARE(link->parent(), page);
        QCOMPARE(page->indexOfChild(link), 0);
        LinkCatcher catcher;
        QDesktopServices::setUrlHandler("mailto", &catcher, "open");
        link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QDesktopServices::unsetUrlHandler("mailto");
        QCOMPARE(catcher.opened, QList<QUrl>{QUrl("mailto:bob@x.org")});

        // The welcome page has no link.
        message_boxes::answerNext(QMessageBox::Yes);
        the_form->RxSpeedButton2->click();
        message_boxes::takeShown();
        QCOMPARE(page->childCount(), 0);
    }

    void clickingANameShowsItsPage()
    {
        f->writeBook(kBook);
        f->showMain();
        f->clickName(1);
        QCOMPARE(the_form->thelist->ItemIndex(), 1);
        QCOMPARE(f->page(), pageFor("Bob", "bob@x.org"));
        QCOMPARE(the_form->the_tmp->count(), 5);
        QCOMPARE(std::string(the_form->the_tmp->Items.Strings(1)), std::string("Bob"));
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

    // The list's keys on a book larger than any screen: where each leaves the selection
    // and the first item shown, counted in the items that fit whole in the list ("fit").
    void listKeysOnALargeBook_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QString>("selected");  // a row, or "fit-1" and such
        QTest::addColumn<QString>("firstShown");
        const auto keys = [](std::initializer_list<int> list) { return QList<int>(list); };
        QTest::newRow("first arrow selects the first") << keys({Qt::Key_Down}) << "0" << "0";
        QTest::newRow("down") << keys({Qt::Key_Down, Qt::Key_Down}) << "1" << "0";
        QTest::newRow("up at the top stays") << keys({Qt::Key_Down, Qt::Key_Up}) << "0" << "0";
        QTest::newRow("beside moves nothing") << keys({Qt::Key_Down, Qt::Key_Right, Qt::Key_Left}) << "0" << "0";
        QTest::newRow("page down: the last whole item") << keys({Qt::Key_Down, Qt::Key_PageDown}) << "fit-1"
                                                        << "0";
        QTest::newRow("two pages scroll") << keys({Qt::Key_Down, Qt::Key_PageDown, Qt::Key_PageDown}) << "2fit-2"
                                          << "fit-1";
        QTest::newRow("end") << keys({Qt::Key_End}) << "last" << "last-fit+1";
        QTest::newRow("page up from the end") << keys({Qt::Key_End, Qt::Key_PageUp}) << "last-fit+1"
                                              << "last-fit+1";
        QTest::newRow("down at the end stays") << keys({Qt::Key_End, Qt::Key_Down}) << "last" << "last-fit+1";
        QTest::newRow("home") << keys({Qt::Key_End, Qt::Key_Home}) << "0" << "0";
    }

    void listKeysOnALargeBook()
    {
        QFETCH(QList<int>, keys);
        QFETCH(QString, selected);
        QFETCH(QString, firstShown);
        const int persons = 100000;
        f->writeBook(bookOf(persons));
        f->showMain();
        TListBox* list = the_form->thelist;
        const int rowHeight = list->visualRect(list->model()->index(0, 0)).height();
        QCOMPARE(rowHeight, 13);
        const int fit = list->viewport()->height() / rowHeight;
        const auto row = [&](const QString& said) {
            QString term = said;
            term.replace("2fit", QString::number(2 * fit)).replace("fit", QString::number(fit));
            term.replace("last", QString::number(persons - 1));
            int value = 0;
            for (const QString& part : term.replace("-", "+-").split('+'))
                value += part.toInt();
            return value;
        };
        list->setFocus();
        for (int key : keys)
            QTest::keyClick(list, Qt::Key(key));
        QCOMPARE(list->ItemIndex(), row(selected));
        QCOMPARE(list->FirstShown(), row(firstShown));
        const QString name = QString("Person %1").arg(row(selected) + 1);
        QCOMPARE(selectedName(), name);
        QCOMPARE(f->page(), pageFor(name, QString("p%1@x.org").arg(row(selected) + 1)));
        // The item selected is drawn whole where the list says it is, and the item a
        // click there finds.
        const QRect drawn = list->visualRect(list->model()->index(row(selected), 0));
        QVERIFY(list->viewport()->rect().contains(drawn));
        QCOMPARE(list->indexAt(drawn.center()).row(), row(selected));
    }

    // Letters typed in the list select the next name that starts with them, in any letter
    // case, however the name is kept.
    void typingSelectsByTheFirstLetters_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("selected");  // empty for none
        QTest::newRow("a letter, after the current name") << "a" << "Ann";
        QTest::newRow("the first name, the search wrapping") << "B" << "Bob";
        QTest::newRow("several letters") << "anna" << "anna";
        QTest::newRow("several letters, the search wrapping") << "bo" << "Bob";
        QTest::newRow("beyond ASCII, in UTF-8") << QString::fromUtf8("é") << QString::fromUtf8("Élise");
        QTest::newRow("beyond ASCII, in the Windows code page") << QString::fromUtf8("ÉMI") << QString::fromUtf8("Émile");
        QTest::newRow("a letter after ASCII ones") << QString::fromUtf8("zoë") << QString::fromUtf8("Zoë");
        QTest::newRow("no name") << "q" << QString();
    }

    void typingSelectsByTheFirstLetters()
    {
        QFETCH(QString, typed);
        QFETCH(QString, selected);
        f->writeBook("[Bob]\r\nemail=b@x\r\n[Ann]\r\nemail=a@x\r\n[\xC3\x89lise]\r\nemail=e@x\r\n"
                     "[\xC9mile]\r\nemail=m@x\r\n[anna]\r\nemail=n@x\r\n[Zo\xC3\xAB]\r\nemail=z@x\r\n");
        f->showMain();
        the_form->thelist->setFocus();
        // Each character as a keyboard types it, the letters beyond ASCII too.
        for (const QChar c : typed) {
            QKeyEvent press(QEvent::KeyPress, c.toUpper().unicode(), Qt::NoModifier, QString(c));
            QApplication::sendEvent(the_form->thelist, &press);
        }
        QCOMPARE(selectedName(), selected);
        if (!selected.isEmpty())
            QVERIFY(f->page().contains(QUrl::toPercentEncoding(selected)) || f->page().contains(selected));
    }

    // The mouse on a large book: the wheel scrolls three items a notch, and a click
    // selects the item under the pointer.
    void listMouseOnALargeBook()
    {
        f->writeBook(bookOf(100000));
        f->showMain();
        TListBox* list = the_form->thelist;
        QWheelEvent down(QPointF(10, 10), list->viewport()->mapToGlobal(QPointF(10, 10)), {}, {0, -120}, Qt::NoButton,
                         {}, Qt::NoScrollPhase, false);
        QApplication::sendEvent(list->viewport(), &down);
        QCOMPARE(list->FirstShown(), 3);
        const int rowHeight = list->visualRect(list->model()->index(0, 0)).height();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(20, 2 * rowHeight + rowHeight / 2));
        QCOMPARE(list->ItemIndex(), 5);
        QCOMPARE(f->page(), pageFor("Person 6", "p6@x.org"));
        // Below the last item of a short book, a click keeps the selection.
        f->writeBook(bookOf(3));
        the_form->reload_list();
        f->clickName(1);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(20, list->viewport()->height() - 3));
        QCOMPARE(list->ItemIndex(), 1);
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

    // The window's own add or remove changes its list without reading the book again: the
    // list is the one the book gives read afresh, whatever the book holds, and also when
    // another program changed the book just before (the window has not seen it yet).
    void ownChangeListsAsTheBookReadsIt_data()
    {
        QTest::addColumn<QByteArray>("book");
        QTest::addColumn<QString>("elsewhere");  // penwick-book's command run first, if any
        QTest::addColumn<QString>("added");      // the name typed in Add Entry, or empty
        QTest::addColumn<int>("removed");        // the row removed, or -1
        QTest::addColumn<QStringList>("listed");
        const QByteArray twoBobs = "[Bob]\r\nemail=b1@x.org\r\n[Ann]\r\nemail=ann@x.org\r\n[bob]\r\nemail=b2@x.org\r\n";
        QTest::newRow("added last") << kBook << QString() << "Dave" << -1 << QStringList{"Ann", "Bob", "Carol", "Dave"};
        QTest::newRow("added with blanks around") << kBook << QString() << "  Dave " << -1
                                                  << QStringList{"Ann", "Bob", "Carol", "Dave"};
        QTest::newRow("a bare header filled where it stands")
            << QByteArray("[Ann]\r\nemail=ann@x.org\r\n[dave]\r\n[Carol]\r\nemail=carol@x.org\r\n") << QString() << "Dave"
            << -1 << QStringList{"Ann", "dave", "Carol"};
        QTest::newRow("added into an empty book") << QByteArray() << QString() << "Dave" << -1 << QStringList{"Dave"};
        QTest::newRow("added after another program's add") << kBook << "add Eve eve@x.org" << "Dave" << -1
                                                           << QStringList{"Ann", "Bob", "Carol", "Eve", "Dave"};
        QTest::newRow("removed") << kBook << QString() << QString() << 1 << QStringList{"Ann", "Carol"};
        QTest::newRow("the second of a name removes the first") << twoBobs << QString() << QString() << 2
                                                                << QStringList{"Ann", "bob"};
        QTest::newRow("removed after another program's remove") << kBook << "remove Ann" << QString() << 1
                                                                << QStringList{"Carol"};
    }
    void ownChangeListsAsTheBookReadsIt()
    {
        QFETCH(QByteArray, book);
        QFETCH(QString, elsewhere);
        QFETCH(QString, added);
        QFETCH(int, removed);
        QFETCH(QStringList, listed);
        f->writeBook(book);
        f->showMain();
        if (removed != -1)
            f->clickName(removed);
        if (!elsewhere.isEmpty())
            changeElsewhere(f->bookPath(), {elsewhere});
        if (removed != -1) {
            message_boxes::answerNext(QMessageBox::Yes);
            the_form->RxSpeedButton2->click();
        } else {
            whenShown(addentry, [&] {
                addentry->h_sec->setText(added);
                addentry->h_eml->setText("new@x.org");
                addentry->Button1->click();
            });
            the_form->RxSpeedButton1->click();
        }
        QStringList fresh;
        const PackedLines names = book::Book(dbase_path).names();
        for (size_t i = 0; i < names.size(); ++i)
            fresh << QString::fromStdString(std::string(names[i]));
        QCOMPARE(fresh, listed);
        QCOMPARE(f->listed(), listed);
        // The watcher, once it has weighed the write's events, leaves the list as it is.
        const auto* pause = BookWatcher::of(the_form)->findChild<QTimer*>();
        QTest::qWait(50);
        QTRY_VERIFY(!pause->isActive());
        QCOMPARE(f->listed(), listed);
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
