// The Add Entry and Find Person dialogs and the about box, opened from the main window
// and driven through their real widgets inside their modal loops.
#include "penwick_fixture.h"

#include "platform/sysutils.h"

#include <QAccessible>
#include <QDir>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace {

// Each test starts on a new fixture whose book lists three persons as rows 0 to 2: Ann, Bob Smith
// and ANN, the last equal to the first but for letter case. A test hands whenShown() a callback,
// then triggers the control that opens the dialog. That trigger returns only after the modal loop
// ends, so the callback does the typing and records what holds while the dialog is open. The
// assertions then look at those records, the message boxes, the list, the page and the exact bytes
// of the book. Answers to message boxes are queued before the step that raises the box.
const QByteArray kBook = "[Ann]\r\nemail=ann@x.org\r\n[Bob Smith]\r\nemail=bob@x.org\r\n[ANN]\r\nemail=ann2@x.org\r\n";

// Every object in the accessible tree under `root`.
void collectAccessible(QAccessibleInterface* root, QObjectList& objects)
{
    // An interface that stands for no QObject gives a null object. Such entries end up in the list
    // too, which makes no difference to a caller that only asks whether a given widget is in it.
    objects << root->object();
    for (int i = 0; i < root->childCount(); ++i)
        collectAccessible(root->child(i), objects);
}

} // namespace

// Qt Test runs init() and cleanup() around each data row, not just around each slot. QVERIFY and
// QCOMPARE return only from the function they stand in, so a failure inside a callback would not
// end the test there; most callbacks therefore fill locals that the slot body checks.
class TestDialogs : public QObject {
    Q_OBJECT

    std::unique_ptr<PenwickFixture> f;

private slots:
    void init()
    {
        f = std::make_unique<PenwickFixture>();
        f->writeBook(kBook);
        f->showMain();
    }
    void cleanup()
    {
        // The fixture goes before the check because a failing QCOMPARE returns at once. Were it
        // still alive, the next init() would build a second fixture before the assignment
        // destroyed the first.
        f.reset();
        // An answer still queued means that a box the test expected never appeared.
        QCOMPARE(message_boxes::pendingAnswers(), 0);
    }

    void addLayout()
    {
        QCOMPARE(addentry->windowTitle(), QString("Add Entry"));
        QCOMPARE(addentry->size(), QSize(316, 183));
        QCOMPARE(addentry->Label2->text(), QString("Here you can add a entry to the penwick."));
        QVERIFY(addentry->Button1->isDefault());
        QCOMPARE(findentry->windowTitle(), QString("Find Person"));
        QCOMPARE(findentry->size(), QSize(296, 132));
        QVERIFY(findentry->Button1->isDefault());
        QCOMPARE(about_book->windowTitle(), QString("About Penwick."));
        QCOMPARE(about_book->size(), QSize(133, 219));
        QVERIFY(about_book->windowFlags() & Qt::Tool);
        QCOMPARE(about_book->Label1->text() + about_book->Label2->text(), QString("Penwick"));
        QCOMPARE(about_book->Image1->size(), QSize(133, 133));
    }

    // Each row gives what is typed, the box it must raise and the whole book afterwards. A refused
    // row expects kBook unchanged, an accepted one expects kBook with the new section appended, so
    // a rewrite of the older entries would show as well.
    void add_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("message");  // empty: the add succeeds
        QTest::addColumn<QByteArray>("book");
        const QString fill = "You must fill in both fields.";
        QTest::newRow("both empty") << "" << "" << fill << kBook;
        QTest::newRow("name empty") << "" << "d@x" << fill << kBook;
        QTest::newRow("address empty") << "Dave" << "" << fill << kBook;
        QTest::newRow("name in other letter case") << "bob smith" << "d@x" << "This entry aleady exists." << kBook;
        QTest::newRow("blanks alone pass the field test, the file refuses them")
            << "   " << "d@x" << "A name cannot be empty or made of blanks alone." << kBook;
        QTest::newRow("no-break spaces alone") << QString::fromUtf8("\u00A0 \u00A0") << "d@x"
                                               << "A name cannot be empty or made of blanks alone." << kBook;
        QTest::newRow("blanks around an existing name") << "  Bob Smith  " << "d@x" << "This entry aleady exists." << kBook;
        // Written as it stands, this address would put "[Evil]" on a line of its own, where it
        // would read as the header of another section.
        QTest::newRow("line break refused") << "Dave" << "d@x\n[Evil]" << "A name or an e-mail address cannot hold a line break."
                                            << kBook;
        QTest::newRow("new person") << "Dave" << "dave@x.org" << "" << kBook + "[Dave]\r\nemail=dave@x.org\r\n";
        // Neither the two blanks inside the name nor the one before the address may be trimmed or
        // merged, hence "email= d@x" in the expected bytes.
        QTest::newRow("blanks are kept inside") << "Dave  Jones" << " d@x" << ""
                                                << kBook + "[Dave  Jones]\r\nemail= d@x\r\n";
        QTest::newRow("non-ASCII") << QString::fromUtf8("Jörg") << "j@x" << ""
                                   << kBook + QByteArray("[J\xC3\xB6rg]\r\nemail=j@x\r\n");
    }
    void add()
    {
        QFETCH(QString, name);
        QFETCH(QString, address);
        QFETCH(QString, message);
        QFETCH(QByteArray, book);
        // Bob Smith is selected first, so that the checks at the end can tell a dropped selection
        // (row 1 to -1) from a page that stays as it was.
        f->clickName(1);
        const QString pageBefore = f->page();
        bool openedEmpty = false;
        bool stayedOpen = false;
        QString nameAfter, addressAfter;
        whenShown(addentry, [&] {
            // Since the dialog object is a global used again for each opening, text left from an
            // earlier use would show here, as would focus left on another control.
            openedEmpty = addentry->h_sec->text().isEmpty() && addentry->h_eml->text().isEmpty()
                && addentry->focusWidget() == addentry->h_sec;
            addentry->h_sec->setText(name);
            addentry->h_eml->setText(address);
            // Queued only for rows that expect a refusal: the box runs inside the click below and
            // needs its answer beforehand, while an unused answer would fail cleanup().
            if (!message.isEmpty())
                message_boxes::answerNext(QMessageBox::Ok);
            QTest::mouseClick(addentry->Button1, Qt::LeftButton);
            // Read here because the dialog is closed in every case by the time the opening click
            // returns.
            stayedOpen = addentry->isVisible();
            nameAfter = addentry->h_sec->text();
            addressAfter = addentry->h_eml->text();
        });
        QTest::mouseClick(the_form->RxSpeedButton1, Qt::LeftButton);

        QVERIFY(openedEmpty);
        QCOMPARE(textsOf(message_boxes::takeShown()), message.isEmpty() ? QStringList() : QStringList{message});
        QCOMPARE(stayedOpen, !message.isEmpty());
        QCOMPARE(nameAfter, name);
        QCOMPARE(addressAfter, address);
        QCOMPARE(f->book(), book);
        // Whatever happened, the list is read again, with nothing selected, and the page stays.
        QCOMPARE(f->listed().size(), message.isEmpty() ? 4 : 3);
        QCOMPARE(the_form->thelist->ItemIndex(), -1);
        QCOMPARE(f->page(), pageBefore);
    }

    void addIntoAHeaderWithoutKey()
    {
        // Ann has a header but no address. Adding "ANN" is then no duplicate: the address goes
        // under the existing header, which keeps its spelling, and no second section appears. The
        // list check also shows a fresh reading, as the book of init() had three names.
        f->writeBook("[Ann]\r\n[Bob]\r\nemail=b@x\r\n");
        whenShown(addentry, [] {
            addentry->h_sec->setText("ANN");
            addentry->h_eml->setText("a@x");
            QTest::keyClick(addentry->h_eml, Qt::Key_Return);  // Enter presses "&Add"
        });
        the_form->RxSpeedButton1->click();
        QCOMPARE(f->book(), QByteArray("[Ann]\r\nemail=a@x\r\n[Bob]\r\nemail=b@x\r\n"));
        QCOMPARE(f->listed(), (QStringList{"Ann", "Bob"}));
    }

    void addFailsToWrite()
    {
        QVERIFY(QFile::remove(f->bookPath()));
        // A folder in the place of the book makes both writing and reading fail, and does so even
        // for a root user, whom permission bits would not stop.
        QVERIFY(QDir().mkpath(f->bookPath()));
        bool stayedOpen = false;
        whenShown(addentry, [&] {
            addentry->h_sec->setText("Dave");
            addentry->h_eml->setText("d@x");
            message_boxes::answerNext(QMessageBox::Ok);
            addentry->Button1->click();
            // After a failed write the dialog must stay open with both texts intact, so that the
            // user can try again without retyping.
            stayedOpen = addentry->isVisible() && addentry->h_sec->text() == "Dave" && addentry->h_eml->text() == "d@x";
            addentry->Button2->click();
        });
        // This line runs before the callback above, so its answer is queued ahead of the one for
        // the write error. Both are Ok, so it does not matter which box takes which.
        message_boxes::answerNext(QMessageBox::Ok);  // the list refilled from the folder
        the_form->RxSpeedButton1->click();
        const auto boxes = message_boxes::takeShown();
        QCOMPARE(textsOf(boxes), (QStringList{"Unable to write to " + f->bookPath() + ".",
                                              "Unable to read " + f->bookPath() + ": Is a directory."}));
        QCOMPARE(boxes[0].caption, QString("Penwick 2"));
        QVERIFY(stayedOpen);
        QVERIFY(!addentry->isVisible());
    }

    void addCancelled_data()
    {
        // The numbers select the branch in addCancelled(): 0 clicks Button2, 1 sends Esc, and 2
        // closes the window.
        QTest::addColumn<int>("how");
        QTest::newRow("Cancel") << 0;
        QTest::newRow("Esc") << 1;
        QTest::newRow("close box") << 2;
    }
    void addCancelled()
    {
        QFETCH(int, how);
        f->clickName(0);
        whenShown(addentry, [how] {
            addentry->h_sec->setText("Dave");
            addentry->h_eml->setText("d@x");
            if (how == 0)
                QTest::mouseClick(addentry->Button2, Qt::LeftButton);
            else if (how == 1)
                QTest::keyClick(addentry->h_sec, Qt::Key_Escape);
            else
                addentry->close();
        });
        the_form->RxSpeedButton1->click();
        QVERIFY(!addentry->isVisible());
        QCOMPARE(f->book(), kBook);
        // Cancelling also drops the selection, as a completed add does, although the book is
        // untouched; the page goes on showing Ann.
        QCOMPARE(the_form->thelist->ItemIndex(), -1);
        QCOMPARE(f->page(), pageFor("Ann", "ann@x.org"));
    }

    void find_data()
    {
        QTest::addColumn<QString>("typed");
        // The row Find must select, or -1 when it must report that nobody was found.
        QTest::addColumn<int>("found");
        QTest::newRow("other letter case") << "bob smith" << 1;
        // The whole name has to match: "Bob" is only the start of "Bob Smith", so it finds nobody.
        QTest::newRow("first letters only") << "Bob" << -1;
        // Blanks around a name are ignored, as the address file ignores them.
        QTest::newRow("blanks around") << "  bob smith " << 1;
        QTest::newRow("empty text") << "" << -1;
        QTest::newRow("two equal but for case: the upper one") << "ann" << 0;
        // "ANN" is spelled exactly like row 2, yet row 0 is expected: the first match regardless
        // of case wins over a later exact one.
        QTest::newRow("the one already selected") << "ANN" << 0;
    }
    void find()
    {
        QFETCH(QString, typed);
        QFETCH(int, found);
        f->clickName(2);
        // Leaves row 0 selected with Ann's page showing. A failed search must keep that row, which
        // is why -1 turns into 0 in the check on ItemIndex() below.
        f->clickName(0);
        const QString pageBefore = f->page();
        bool openedEmpty = false;
        bool stayedOpen = false;
        QString textAfter;
        whenShown(findentry, [&] {
            openedEmpty = findentry->search->text().isEmpty() && findentry->focusWidget() == findentry->search;
            QTest::keyClicks(findentry->search, typed);
            if (found == -1)
                message_boxes::answerNext(QMessageBox::Ok);
            QTest::keyClick(findentry->search, Qt::Key_Return);
            stayedOpen = findentry->isVisible();
            textAfter = findentry->search->text();
        });
        QTest::mouseClick(the_form->RxSpeedButton3, Qt::LeftButton);

        QVERIFY(openedEmpty);
        QCOMPARE(textsOf(message_boxes::takeShown()),
                 found == -1 ? QStringList{"Unable to find person."} : QStringList());
        QCOMPARE(stayedOpen, found == -1);
        QCOMPARE(textAfter, typed);
        QCOMPARE(the_form->thelist->ItemIndex(), found == -1 ? 0 : found);
        // Finding moves only the selection. For "bob smith" the list goes from row 0 to row 1
        // while the page still shows Ann.
        QCOMPARE(f->page(), pageBefore);
    }

    void findInAnEmptyList()
    {
        f->writeBook("");
        // The list was filled from the book written in init(), so it has to be read again before
        // the search can meet an empty one.
        the_form->reload_list();
        whenShown(findentry, [] {
            findentry->search->setText("Ann");
            message_boxes::answerNext(QMessageBox::Ok);
            findentry->Button1->click();
        });
        the_form->RxSpeedButton3->click();
        QCOMPARE(textsOf(message_boxes::takeShown()), QStringList{"Unable to find person."});
    }

    void findCancelledKeepsTheSelection()
    {
        f->clickName(2);
        whenShown(findentry, [] {
            // A search for "Ann" would move the selection to row 0, so finding row 2 still
            // selected proves that Esc did not search.
            findentry->search->setText("Ann");
            QTest::keyClick(findentry->search, Qt::Key_Escape);
        });
        the_form->RxSpeedButton3->click();
        QVERIFY(!findentry->isVisible());
        QCOMPARE(the_form->thelist->ItemIndex(), 2);
    }

    void removeAfterFindRemovesTheFoundPerson()
    {
        f->clickName(0);
        whenShown(findentry, [] {
            findentry->search->setText("BOB SMITH");
            findentry->Button1->click();
        });
        the_form->RxSpeedButton3->click();
        // The page still shows Ann while the list has Bob Smith selected. The removal that follows
        // must go by the selection, and taking the person from the page would delete the wrong
        // one.
        QCOMPARE(f->page(), pageFor("Ann", "ann@x.org"));
        message_boxes::answerNext(QMessageBox::Yes);
        the_form->RxSpeedButton2->click();
        message_boxes::takeShown();
        QCOMPARE(f->book(), QByteArray("[Ann]\r\nemail=ann@x.org\r\n[ANN]\r\nemail=ann2@x.org\r\n"));
    }

    // What a screen reader announces for each control: the label the user sees beside it.
    void accessibleNames_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("name");
        QTest::newRow("the list") << "Penwick" << "thelist" << "In the book:";
        QTest::newRow("the page") << "Penwick" << "the_wb" << "Information:";
        QTest::newRow("the about link") << "Penwick" << "Label5" << "About Penwick 2";
        QTest::newRow("Add Entry's name") << "Add Entry" << "h_sec" << "Persons Name:";
        QTest::newRow("Add Entry's address") << "Add Entry" << "h_eml" << "Persons e-mail address:";
        QTest::newRow("Find Person's name") << "Find Person" << "search" << "Persons Name:";
    }
    void accessibleNames()
    {
        QFETCH(QString, window);
        QFETCH(QString, control);
        QFETCH(QString, name);
        // Stays in place if the callback never runs or the control is not found, so the final
        // comparison fails instead of passing on an empty text.
        QString announced = "(not shown)";
        const auto read = [&](TForm* form) {
            // Looks the control up by its object name, so the names in the data rows must match
            // those set on the widgets.
            auto* widget = form->findChild<QWidget*>(control);
            QVERIFY(widget);
            announced = QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
        };
        if (window == "Penwick") {
            read(the_form);
        } else {
            // The cast gives both branches the common type TForm*, which the conditional operator
            // needs as the two dialogs are of different classes.
            TForm* dialog = window == "Add Entry" ? static_cast<TForm*>(addentry) : findentry;
            whenShown(dialog, [&] { read(dialog); });
            dialog->ShowModal();
        }
        QCOMPARE(announced, name);
    }

    // The about link is a link to a screen reader, and pressing it opens the about box.
    void aboutLinkForScreenReaders()
    {
        QAccessibleInterface* link = QAccessible::queryAccessibleInterface(the_form->Label5);
        QCOMPARE(link->role(), QAccessible::Link);
        QCOMPARE(link->text(QAccessible::Name), QString("About Penwick 2"));
        QVERIFY(link->actionInterface());
        bool opened = false;
        whenShown(about_book, [&] { opened = true; });
        // The flag is checked straight after this call, so the press has to open the box and run
        // its modal loop before returning; an action merely posted for later would fail.
        link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QVERIFY(opened);
    }

    // The hidden list that holds the template's lines is no part of what a screen reader sees.
    void templateLinesAreHiddenFromScreenReaders()
    {
        f->clickName(0);
        QObjectList objects;
        collectAccessible(QAccessible::queryAccessibleInterface(the_form), objects);
        // These two checks show that the walk reaches the window's controls, without which the
        // absence of the_tmp would prove nothing. The count at the end shows that the hidden list
        // does hold lines.
        QVERIFY(objects.contains(the_form->thelist));
        QVERIFY(objects.contains(the_form->the_wb));
        QVERIFY(!objects.contains(the_form->the_tmp));
        QCOMPARE(the_form->the_tmp->count(), 5);
    }

    // Every dialog and message box is owned by the main window (or by the dialog it comes
    // from, itself owned by the main window), so that no desktop shows it apart, and none
    // can be minimised or maximised on its own; each is still centred on the screen.
    void ownedByTheMainWindow_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("owner");
        QTest::newRow("Add Entry") << 0 << "Add Entry" << "Penwick";
        QTest::newRow("Find Person") << 1 << "Find Person" << "Penwick";
        QTest::newRow("about box") << 2 << "About Penwick." << "Penwick";
        QTest::newRow("information message") << 3 << "Penwick 2" << "Penwick";
        QTest::newRow("the main window's question") << 4 << "Penwick." << "Penwick";
        QTest::newRow("error display") << 5 << "Penwick 2" << "Penwick";
        QTest::newRow("information message from Add Entry") << 6 << "Penwick 2" << "Add Entry";
    }
    void ownedByTheMainWindow()
    {
        QFETCH(int, which);
        QFETCH(QString, caption);
        QFETCH(QString, owner);
        QString shownCaption;
        QString shownOwner;
        Qt::WindowFlags flags;
        // Far outside the tolerance of 2, so the centring check fails if look() never measured a
        // window.
        QPoint offCentre(1000, 1000);
        // Context object for the timers. Declared after the locals that look() writes to, it is
        // destroyed before them, which cancels a timer still pending when the test returns early.
        QObject guard;
        const auto look = [&] {
            QWidget* shown = QApplication::activeModalWidget();
            QVERIFY(shown && shown->windowHandle());
            shownCaption = shown->windowTitle();
            if (const QWindow* parent = shown->windowHandle()->transientParent())
                shownOwner = parent->title();
            flags = shown->windowHandle()->flags();
            offCentre = shown->geometry().center() - shown->screen()->availableGeometry().center();
            // Ends the modal loop so that the triggering call below can return. For the main
            // window's question it also stands for declining, and the last check confirms that
            // nobody was removed.
            shown->close();
        };
        // Armed before the switch, because the calls there block in a modal loop and the timer
        // fires inside it. In row 6 Add Entry opens first and would be the window examined, so the
        // timer is set in its callback instead, just before the message box is raised.
        if (which != 6)
            QTimer::singleShot(0, &guard, look);
        switch (which) {
        case 0: the_form->RxSpeedButton1->click(); break;
        case 1: the_form->RxSpeedButton3->click(); break;
        case 2: QTest::mouseClick(the_form->Label5, Qt::LeftButton); break;
        case 3: the_form->RxSpeedButton2->click(); break;  // nothing selected
        case 4: f->clickName(0); the_form->RxSpeedButton2->click(); break;
        case 5: Application->ShowException(Exception("The disk is full")); break;
        default:
            whenShown(addentry, [&] {
                QTimer::singleShot(0, &guard, look);
                addentry->Button1->click();  // both fields empty
            });
            the_form->RxSpeedButton1->click();
            break;
        }
        QCOMPARE(shownCaption, caption);
        QCOMPARE(shownOwner, owner);
        QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        // Within the rounding of halving odd sizes.
        QVERIFY2(qAbs(offCentre.x()) <= 2 && qAbs(offCentre.y()) <= 2, qPrintable(QString("%1,%2").arg(offCentre.x()).arg(offCentre.y())));
        QCOMPARE(f->book(), kBook);
    }

    void aboutBoxIgnoresEscAndEnter()
    {
        bool stillOpen = false;
        whenShown(about_book, [&] {
            // A plain QDialog closes on Esc, and Enter would press a default button; the about box
            // must survive both, and only close() ends it here.
            QTest::keyClick(about_book, Qt::Key_Escape);
            QTest::keyClick(about_book, Qt::Key_Return);
            stillOpen = about_book->isVisible();
            about_book->close();
        });
        QTest::mouseClick(the_form->Label5, Qt::LeftButton);
        QVERIFY(stillOpen);
        QVERIFY(!about_book->isVisible());
    }

    void mainWindowTakesNoInputWhileADialogIsOpen()
    {
        bool blocked = false;
        whenShown(about_book, [&] {
            // No click is sent to the main window. Being the active modal widget with
            // application-wide modality is what makes Qt withhold input from the other windows.
            blocked = QApplication::activeModalWidget() == about_book
                && about_book->windowModality() == Qt::ApplicationModal;
        });
        QTest::mouseClick(the_form->Label5, Qt::LeftButton);
        QVERIFY(blocked);
    }
};

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// after it for the slots to be known to Qt Test.
QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
