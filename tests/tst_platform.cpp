// The platform layer: error display, message boxes, the application's start, run and end.
#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/forms.h"
#include "forms/frm1.h"
#include "platform/stdctrls.h"
#include "platform/sysutils.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

namespace {

bool anyWindowVisible()
{
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible())
            return true;
    }
    return false;
}

// A form whose show runs what the test gives it.
class ProbeForm : public TForm {
public:
    std::function<void()> onShow;
    // Has to be set before the button is clicked: ButtonClick calls it unchecked, and calling an
    // empty std::function throws std::bad_function_call.
    std::function<void()> onClick;
    using TForm::Connect;
    // Whatever onClick throws leaves through this method into the code behind Connect, which is
    // how handlerExceptions gets its exceptions into a handler.
    void ButtonClick() { onClick(); }

protected:
    void FormShow() override
    {
        if (onShow)
            onShow();
    }
};

class BrokenForm : public TForm {
public:
    BrokenForm() { throw Exception("The window could not be built"); }
};

// Ends a loop that the test expected to end by itself, so that a fault fails the test
// instead of hanging it.
class Watchdog {
public:
    // The timer has guard_ as its context object, so it is dropped together with the watchdog.
    // Without that, a test that ended early would leave behind a lambda with a dangling this, to
    // run inside a later test's loop.
    Watchdog()
    {
        QTimer::singleShot(5000, &guard_, [this] {
            fired = true;
            QCoreApplication::exit(1);
        });
    }
    bool fired = false;

private:
    QObject guard_;
};

} // namespace

// What outlives a test here is the record kept by message_boxes. Where a box is expected,
// answerNext queues the click for it, the code under test asks its question, and takeShown hands
// over what was asked and empties the record.
class TestPlatform : public QObject {
    Q_OBJECT

private slots:
    // Runs after each test and each data row. It drops the boxes a test did not look at, then
    // requires that the queued answers were used up: a leftover answer means that an expected box
    // did not come, and a later test's box would take it.
    void cleanup()
    {
        message_boxes::takeShown();
        QCOMPARE(message_boxes::pendingAnswers(), 0);
    }

    // The last character decides. A letter, a digit or a question mark gets a full stop, so
    // "Really?" becomes "Really?."; a full stop, an exclamation mark, a bracket or a blank stays
    // as it is, and an empty message stays empty.
    void fullStop_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "Disk full" << "Disk full.";
        QTest::newRow("digit") << "Error 42" << "Error 42.";
        QTest::newRow("question mark") << "Really?" << "Really?.";
        QTest::newRow("full stop") << "Done." << "Done.";
        QTest::newRow("exclamation") << "Stop!" << "Stop!";
        QTest::newRow("bracket") << "(none)" << "(none)";
        QTest::newRow("blank") << "Trailing " << "Trailing ";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("path ending in htp") << "Unable to write to /home/ann/dbase.htp"
                                            << "Unable to write to /home/ann/dbase.htp.";
        QTest::newRow("non-ASCII last letter") << QString::fromUtf8("Müller") << QString::fromUtf8("Müller.");
    }
    void fullStop()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(QString::fromStdString(WithFullStop(message.toStdString())), shown);
    }

    void filePaths_data()
    {
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("dbase");
        QTest::addColumn<QString>("templ");
        QTest::newRow("folder") << "/opt/penwick/penwick" << "/opt/penwick/dbase.htp" << "/opt/penwick/default.htp";
        QTest::newRow("root") << "/penwick" << "/dbase.htp" << "/default.htp";
        QTest::newRow("colon in a folder name") << "/srv/a:b/penwick" << "/srv/a:b/dbase.htp" << "/srv/a:b/default.htp";
        QTest::newRow("backslash is a plain character") << "/srv/a\\b/pw" << "/srv/a\\b/dbase.htp" << "/srv/a\\b/default.htp";
    }
    // The results are read from the globals dbase_path and template_path. The folder part runs up
    // to and including the last slash, so "/penwick" gives "/dbase.htp", while a colon or a
    // backslash does not separate folders.
    void filePaths()
    {
        QFETCH(QString, exe);
        QFETCH(QString, dbase);
        QFETCH(QString, templ);
        build_file_paths(exe.toStdString());
        QCOMPARE(QString::fromStdString(dbase_path), dbase);
        QCOMPARE(QString::fromStdString(template_path), templ);
    }

    void longProgramPathIsNotCut()
    {
        // The path has 610 characters: two folder names of 300, three slashes and the 7 letters of
        // "penwick". Cutting those 7 off leaves the folder with its closing slash, to which the
        // book's name is added.
        const std::string deep = "/" + std::string(300, 'd') + "/" + std::string(300, 'e') + "/penwick";
        build_file_paths(deep);
        QCOMPARE(dbase_path, deep.substr(0, deep.size() - 7) + "dbase.htp");
    }

    void pathsFollowTheProgramNotTheWorkingDirectory()
    {
        QTemporaryDir home;
        const QString folder = home.filePath("a:b folder");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QDir().mkpath(home.filePath("elsewhere")));
        // A real program has to run for this: a copy of the probe, named penwick, is started from
        // one folder with another as its working directory, and prints the two paths it built.
        QVERIFY(QFile::copy(PATH_PROBE, folder + "/penwick"));
        QVERIFY(QFile::setPermissions(folder + "/penwick", QFile::ExeOwner | QFile::ReadOwner));
        QProcess probe;
        probe.setWorkingDirectory(home.filePath("elsewhere"));
        probe.start(folder + "/penwick", {});
        QVERIFY(probe.waitForFinished(10000));
        QCOMPARE(probe.exitCode(), 0);
        QCOMPARE(QString::fromLocal8Bit(probe.readAllStandardOutput()),
                 folder + "/dbase.htp\n" + folder + "/default.htp\n");
    }

    // A folder whose name is no UTF-8 (made on a system with a Latin-1 locale): the
    // bytes of the path reach the book and the template unchanged.
    void pathsThatAreNotUtf8()
    {
        QTemporaryDir home;
        QVERIFY(QDir().mkpath(home.filePath("elsewhere")));
        QProcess probe;
        probe.setWorkingDirectory(home.filePath("elsewhere"));
        // A shell makes the folder, since the byte 0xE9 (octal 351) before an "i" is no valid
        // UTF-8 and may not come through a QString path. The argument "sh" fills $0, so $1 is the
        // temporary folder and $2 the probe. The status is saved before rm -rf, whose own status
        // would otherwise replace it.
        probe.start("/bin/sh", {"-c", R"sh(d="$1/$(printf 'lat\351in1')" && mkdir "$d" && cp "$2" "$d/penwick" &&
                                        printf '<p>&name</p>' > "$d/default.htp" && "$d/penwick" --use &&
                                        test -f "$d/dbase.htp"; status=$?; rm -rf "$d"; exit $status)sh",
                                "sh", home.path(), PATH_PROBE});
        QVERIFY(probe.waitForFinished(10000));
        QCOMPARE(probe.readAllStandardError(), QByteArray());
        QCOMPARE(probe.exitCode(), 0);
        const QByteArray folder = QFile::encodeName(home.path()) + "/lat\xe9in1/";
        QCOMPARE(probe.readAllStandardOutput(),
                 folder + "dbase.htp\n" + folder + "default.htp\nann@example.org\n<p>&name</p>\n");
    }

    void messageBoxButtons_data()
    {
        QTest::addColumn<unsigned>("flags");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("defaultButton");
        const int ok = QMessageBox::Ok;
        const int yesNo = QMessageBox::Yes | QMessageBox::No;
        QTest::newRow("OK") << MB_OK << int(QMessageBox::Ok) << IDOK << ok << ok;
        QTest::newRow("yes") << MB_YESNO << int(QMessageBox::Yes) << IDYES << yesNo << int(QMessageBox::Yes);
        QTest::newRow("no") << MB_YESNO << int(QMessageBox::No) << IDNO << yesNo << int(QMessageBox::Yes);
        // NoButton stands for a box that gave no answer. MessageBoxA then returns 0, which is
        // neither IDYES nor IDNO, so a caller must not take "not IDNO" for a yes.
        QTest::newRow("not shown") << MB_YESNO << int(QMessageBox::NoButton) << 0 << yesNo << int(QMessageBox::Yes);
    }
    void messageBoxButtons()
    {
        QFETCH(unsigned, flags);
        QFETCH(int, answer);
        QFETCH(int, result);
        QFETCH(int, buttons);
        QFETCH(int, defaultButton);
        TApplication app;
        ProbeForm owner;
        message_boxes::answerNext(QMessageBox::StandardButton(answer));
        QCOMPARE(MessageBoxA(&owner, "Sure?", "Caption.", flags | MB_ICONERROR), result);
        const auto shown = message_boxes::takeShown();
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(shown[0].owner, static_cast<QWidget*>(&owner));
        QCOMPARE(shown[0].caption, QString("Caption."));
        QCOMPARE(shown[0].text, QString("Sure?"));
        QCOMPARE(shown[0].icon, QMessageBox::Critical);
        QCOMPARE(int(shown[0].buttons), buttons);
        QCOMPARE(int(shown[0].defaultButton), defaultButton);
    }

    void messageBoxReallyShowsAndAnswers()
    {
        // The real box, answered by a click on its No button.
        TApplication app;
        ProbeForm owner;
        // No answer is queued, so the real box opens and MessageBoxA waits in its own loop. The
        // click must be scheduled before the call; the zero timer fires once that loop runs, when
        // the box is the active modal widget.
        QTimer::singleShot(0, [] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            box->button(QMessageBox::No)->click();
        });
        QCOMPARE(MessageBoxA(&owner, "", "Penwick.", MB_YESNO | MB_ICONERROR), IDNO);
    }

    void msgBoxOfTheMainWindow()
    {
        TApplication app;
        Tthe_form form;
        message_boxes::answerNext(QMessageBox::Ok);
        QCOMPARE(form.msg_box("", MB_OK), IDOK);
        const auto shown = message_boxes::takeShown();
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(shown[0].caption, QString("Penwick."));
        QCOMPARE(shown[0].text, QString());
        QCOMPARE(shown[0].icon, QMessageBox::Critical);
        QCOMPARE(shown[0].owner, static_cast<QWidget*>(&form));
        QCOMPARE(int(shown[0].buttons), int(QMessageBox::Ok));
    }

    void showMessageUsesTheTitle()
    {
        TApplication app;
        app.Title = "Penwick 2";
        message_boxes::answerNext(QMessageBox::Ok);
        // The caption comes from app.Title and there is no icon. OK is the escape button as well,
        // so leaving the box with Escape counts as OK.
        ShowMessage("You must select a person.");
        const auto shown = message_boxes::takeShown();
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(shown[0].caption, QString("Penwick 2"));
        QCOMPARE(shown[0].text, QString("You must select a person."));
        QCOMPARE(shown[0].icon, QMessageBox::NoIcon);
        QCOMPARE(int(shown[0].buttons), int(QMessageBox::Ok));
        QCOMPARE(shown[0].defaultButton, QMessageBox::Ok);
        QCOMPARE(shown[0].escapeButton, QMessageBox::Ok);
    }

    void closingADialogDoesNotEndTheProgram()
    {
        TApplication app;
        ProbeForm* main = nullptr;
        ProbeForm* dialog = nullptr;
        app.CreateForm(main);
        app.CreateForm(dialog);
        // ShowModal does not return until the dialog is closed, so the closing is queued first.
        // The dialog is the second form created: closing it gives mrCancel and leaves Terminated
        // false, while closingTheMainFormEndsRun covers the opposite case.
        QTimer::singleShot(0, dialog, [&] { dialog->Close(); });
        QCOMPARE(dialog->ShowModal(), mrCancel);
        QVERIFY(!app.Terminated);
    }

    void startupFailureShowsOneErrorAndNoWindow()
    {
        TApplication app;
        app.Title = "Penwick 2";
        ProbeForm* first = nullptr;
        BrokenForm* second = nullptr;
        message_boxes::answerNext(QMessageBox::Ok);
        // The second CreateForm throws out of the lambda, so Run is not reached and the first form
        // stays hidden. Start catches the exception, shows its text with a full stop added, and
        // still returns 0.
        const int code = app.Start([&] {
            app.CreateForm(first);
            app.CreateForm(second);
            app.Run();
        });
        QCOMPARE(code, 0);
        QVERIFY(!anyWindowVisible());
        const auto shown = message_boxes::takeShown();
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(shown[0].caption, QString("Penwick 2"));
        QCOMPARE(shown[0].text, QString("The window could not be built."));
        QCOMPARE(shown[0].icon, QMessageBox::Critical);
    }

    void startupCatchesEveryException()
    {
        TApplication app;
        message_boxes::answerNext(QMessageBox::Ok);
        QCOMPARE(app.Start([] { throw std::bad_alloc(); }), 0);
        const auto shown = message_boxes::takeShown();
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(shown[0].text, QString("Out of memory."));
    }

    void terminateDuringFirstShowEndsRun()
    {
        TApplication app;
        ProbeForm* form = nullptr;
        bool handlerFinished = false;
        Watchdog watchdog;
        const int code = app.Start([&] {
            app.CreateForm(form);
            form->onShow = [&] {
                // Terminate returns to its caller, so the handler runs to its end. Telling a Qt
                // loop to quit before it has started has no effect, so a request made this early
                // has to be heeded by Run itself.
                Application->Terminate();
                handlerFinished = true;
            };
            app.Run();
        });
        QCOMPARE(code, 0);
        QVERIFY(!watchdog.fired);
        QVERIFY(handlerFinished);
        QVERIFY(!form->isVisible());
    }

    void terminateInsideAModalLoopEndsRun()
    {
        TApplication app;
        ProbeForm* main = nullptr;
        ProbeForm* dialog = nullptr;
        bool dialogReturned = false;
        Watchdog watchdog;
        app.Start([&] {
            app.CreateForm(main);
            app.CreateForm(dialog);
            // The main form's show queues the opening of the dialog, the dialog's show queues
            // Terminate, and Terminate then runs inside ShowModal's loop. Both loops have to end:
            // dialogReturned shows that the inner one did, the return of Start that the outer one
            // did.
            dialog->onShow = [] { QTimer::singleShot(0, [] { Application->Terminate(); }); };
            main->onShow = [&] {
                QTimer::singleShot(0, [&] {
                    dialog->ShowModal();
                    dialogReturned = true;
                });
            };
            app.Run();
        });
        QVERIFY(!watchdog.fired);
        QVERIFY(dialogReturned);
        QVERIFY(!anyWindowVisible());
    }

    void closingTheMainFormEndsRun()
    {
        TApplication app;
        ProbeForm* main = nullptr;
        ProbeForm* other = nullptr;
        Watchdog watchdog;
        app.Start([&] {
            app.CreateForm(main);
            app.CreateForm(other);
            main->onShow = [&] { QTimer::singleShot(0, main, [&] { main->Close(); }); };
            app.Run();
        });
        QVERIFY(!watchdog.fired);
        QVERIFY(app.Terminated);
    }

    void handlerExceptions_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("shown");
        QTest::newRow("Exception") << 0 << "Unable to write to /x/dbase.htp.";
        QTest::newRow("std::exception") << 1 << "vector::at.";
        QTest::newRow("out of memory") << 2 << "Out of memory.";
        // EAbort ends a handler silently: the empty text means that no box may appear.
        QTest::newRow("EAbort") << 3 << "";
    }
    void handlerExceptions()
    {
        QFETCH(int, kind);
        QFETCH(QString, shown);
        TApplication app;
        app.Title = "Penwick 2";
        ProbeForm form;
        QPushButton button(&form);
        int calls = 0;
        form.Connect(&button, &QPushButton::clicked, &ProbeForm::ButtonClick);
        form.onClick = [&] {
            ++calls;
            switch (kind) {
            case 0: throw Exception("Unable to write to /x/dbase.htp");
            case 1: throw std::out_of_range("vector::at");
            case 2: throw std::bad_alloc();
            default: throw EAbort();
            }
        };
        // An answer is queued only where a box is due, because cleanup fails on one left unused.
        if (!shown.isEmpty())
            message_boxes::answerNext(QMessageBox::Ok);
        button.click();
        const auto boxes = message_boxes::takeShown();
        QCOMPARE(boxes.size(), size_t(shown.isEmpty() ? 0 : 1));
        if (!shown.isEmpty()) {
            QCOMPARE(boxes[0].text, shown);
            QCOMPARE(boxes[0].caption, QString("Penwick 2"));
            QCOMPARE(boxes[0].icon, QMessageBox::Critical);
        }
        // The program goes on: the next event is handled as usual.
        if (!shown.isEmpty())
            message_boxes::answerNext(QMessageBox::Ok);
        // The handler throws again; a count of 2 shows that the first exception neither broke the
        // connection nor stopped later clicks from being handled.
        button.click();
        message_boxes::takeShown();
        QCOMPARE(calls, 2);
    }

    void formShowExceptionIsShownAndTheFormStillOpens()
    {
        TApplication app;
        ProbeForm form;
        form.onShow = [] { throw Exception("List failed"); };
        message_boxes::answerNext(QMessageBox::Ok);
        // The exception comes up inside show(). It has to be caught and reported there, since the
        // form must be visible when show() returns.
        form.show();
        QVERIFY(form.isVisible());
        const auto boxes = message_boxes::takeShown();
        QCOMPARE(boxes.size(), size_t(1));
        QCOMPARE(boxes[0].text, QString("List failed."));
        form.hide();
    }

    void escapeKeepsAFormWithoutCancelButtonOpen()
    {
        TApplication app;
        ProbeForm form;
        form.show();
        QTest::keyClick(&form, Qt::Key_Escape);
        QVERIFY(form.isVisible());
        form.hide();
    }
};

QTEST_MAIN(TestPlatform)
#include "tst_platform.moc"
