// Where the book and the template are: beside the program while it holds the book or
// its user may write there, else in the user's own data folder.
#include "store/book_location.h"

#include <QtTest>

class TestBookLocation : public QObject {
    Q_OBJECT

private slots:
    // The first six columns are what decide() is told, and the last three are the paths it must
    // answer with. An empty userFolder means that the book lies beside the program and no folder
    // of the user's is needed.
    void rule_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("holdsBook");
        QTest::addColumn<bool>("writable");
        QTest::addColumn<QString>("dataHome");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QStringList>("files");  // the templates that are there
        QTest::addColumn<QString>("book");
        QTest::addColumn<QString>("pageTemplate");
        QTest::addColumn<QString>("userFolder");

        const QString installed = "/usr/share/penwick/default.htp";
        QTest::newRow("a build folder") << "/work/build/" << false << true << "/d" << "/h"
                                        << QStringList{"/work/build/default.htp"}
                                        << "/work/build/dbase.htp" << "/work/build/default.htp" << "";
        QTest::newRow("a folder without a template: the one to make is named")
            << "/tmp/x/" << false << true << "/d" << "/h" << QStringList{}
            << "/tmp/x/dbase.htp" << "/tmp/x/default.htp" << "";
        // Program and template lie in sibling trees here: from .local/lib/penwick/ the template is
        // found in .local/share/penwick/, while the book still goes beside the program.
        QTest::newRow("an install into ~/.local")
            << "/home/ann/.local/lib/penwick/" << false << true << "" << "/home/ann"
            << QStringList{"/home/ann/.local/share/penwick/default.htp"}
            << "/home/ann/.local/lib/penwick/dbase.htp" << "/home/ann/.local/share/penwick/default.htp" << "";
        QTest::newRow("an older install into ~/.local, its template beside the program")
            << "/home/ann/.local/lib/penwick/" << false << true << "" << "/home/ann"
            << QStringList{"/home/ann/.local/lib/penwick/default.htp", "/home/ann/.local/share/penwick/default.htp"}
            << "/home/ann/.local/lib/penwick/dbase.htp" << "/home/ann/.local/lib/penwick/default.htp" << "";
        // The book that is there decides: writable is false, and still no user folder is named.
        QTest::newRow("a book already beside a program the user cannot write")
            << "/opt/penwick/" << true << false << "/d" << "/h" << QStringList{"/opt/penwick/default.htp"}
            << "/opt/penwick/dbase.htp" << "/opt/penwick/default.htp" << "";
        QTest::newRow("installed for every user, XDG_DATA_HOME set")
            << "/usr/lib/penwick/" << false << false << "/home/ann/data" << "/home/ann" << QStringList{installed}
            << "/home/ann/data/penwick/dbase.htp" << installed << "/home/ann/data/penwick/";
        QTest::newRow("installed for every user, XDG_DATA_HOME unset")
            << "/usr/lib/penwick/" << false << false << "" << "/home/bob" << QStringList{installed}
            << "/home/bob/.local/share/penwick/dbase.htp" << installed << "/home/bob/.local/share/penwick/";
        QTest::newRow("a relative XDG_DATA_HOME is ignored")
            << "/usr/lib/penwick/" << false << false << "data" << "/home/bob" << QStringList{installed}
            << "/home/bob/.local/share/penwick/dbase.htp" << installed << "/home/bob/.local/share/penwick/";
        QTest::newRow("the user's own template beside the book")
            << "/usr/lib/penwick/" << false << false << "/home/ann/data/" << "/home/ann"
            << QStringList{installed, "/home/ann/data/penwick/default.htp"}
            << "/home/ann/data/penwick/dbase.htp" << "/home/ann/data/penwick/default.htp" << "/home/ann/data/penwick/";
        // Here writable is true and the user's folder is chosen all the same, so the right to
        // write is not enough for a program under /usr/lib.
        QTest::newRow("root does not write among the system's files")
            << "/usr/lib/penwick/" << false << true << "" << "/root" << QStringList{installed}
            << "/root/.local/share/penwick/dbase.htp" << installed << "/root/.local/share/penwick/";
        QTest::newRow("another prefix's installed template")
            << "/opt/pw/lib/penwick/" << false << false << "" << "/home/ann"
            << QStringList{"/opt/pw/share/penwick/default.htp"}
            << "/home/ann/.local/share/penwick/dbase.htp" << "/opt/pw/share/penwick/default.htp"
            << "/home/ann/.local/share/penwick/";
        // With both dataHome and home empty no user folder can be formed, so userFolder stays
        // empty although the program's folder is not writable.
        QTest::newRow("no home at all: beside the program, whose write then says why")
            << "/usr/lib/penwick/" << false << false << "" << "" << QStringList{installed}
            << "/usr/lib/penwick/dbase.htp" << installed << "";
    }
    void rule()
    {
        QFETCH(QString, folder);
        QFETCH(bool, holdsBook);
        QFETCH(bool, writable);
        QFETCH(QString, dataHome);
        QFETCH(QString, home);
        QFETCH(QStringList, files);
        book_location::Facts facts;
        facts.programFolder = folder.toStdString();
        facts.holdsBook = holdsBook;
        facts.writable = writable;
        facts.dataHome = dataHome.toStdString();
        facts.home = home.toStdString();
        // The lambda answers "is this file there?" from the row's list, so a template counts as
        // present exactly when its full path is listed.
        const book_location::Location location = book_location::decide(
            facts, [&](const std::string& path) { return files.contains(QString::fromStdString(path)); });
        QTEST(QString::fromStdString(location.book), "book");
        QTEST(QString::fromStdString(location.pageTemplate), "pageTemplate");
        QTEST(QString::fromStdString(location.userFolder), "userFolder");
    }

    // The folder is made with the user's rights alone, and the folders above it too.
    void userFolderIsPrivate()
    {
        QTemporaryDir top;
        // Nothing but userFolder is filled in, as makeUserFolder() is to work from that alone. Two
        // levels are missing, data and penwick, so both must be created.
        book_location::Location location;
        location.userFolder = top.filePath("data/penwick/").toStdString();
        book_location::makeUserFolder(location);
        for (const QString& made : {top.filePath("data"), top.filePath("data/penwick")}) {
            QVERIFY2(QFileInfo(made).isDir(), qPrintable(made));
            // The mask keeps the read, write and execute bits of owner, user, group and others, so
            // one bit for group or others makes the comparison fail. The user bits appear beside
            // the owner's because the test's own user made the folder.
            QCOMPARE(QFileInfo(made).permissions() & 0x7777,
                     QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser
                         | QFile::ExeUser);
        }
    }
};

QTEST_GUILESS_MAIN(TestBookLocation)
#include "tst_book_location.moc"
