// Where the book and the template are: beside the program while it holds the book or
// its user may write there, else in the user's own data folder.
#include "store/book_location.h"

#include <QtTest>
#include <set>

class TestBookLocation : public QObject {
    Q_OBJECT

private slots:
    void rule_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("holdsBook");
        QTest::addColumn<bool>("writable");
        QTest::addColumn<QString>("dataHome");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("userTemplate");  // the user's own template, when there is one
        QTest::addColumn<QString>("book");
        QTest::addColumn<QString>("pageTemplate");
        QTest::addColumn<QString>("userFolder");

        QTest::newRow("a build folder") << "/work/build/" << false << true << "/d" << "/h" << ""
                                        << "/work/build/dbase.htp" << "/work/build/default.htp" << "";
        QTest::newRow("an install into ~/.local")
            << "/home/ann/.local/lib/penwick/" << false << true << "" << "/home/ann" << ""
            << "/home/ann/.local/lib/penwick/dbase.htp" << "/home/ann/.local/lib/penwick/default.htp" << "";
        QTest::newRow("a book already beside a program the user cannot write")
            << "/opt/penwick/" << true << false << "/d" << "/h" << ""
            << "/opt/penwick/dbase.htp" << "/opt/penwick/default.htp" << "";
        QTest::newRow("installed for every user, XDG_DATA_HOME set")
            << "/usr/lib/penwick/" << false << false << "/home/ann/data" << "/home/ann" << ""
            << "/home/ann/data/penwick/dbase.htp" << "/usr/share/penwick/default.htp" << "/home/ann/data/penwick/";
        QTest::newRow("installed for every user, XDG_DATA_HOME unset")
            << "/usr/lib/penwick/" << false << false << "" << "/home/bob" << ""
            << "/home/bob/.local/share/penwick/dbase.htp" << "/usr/share/penwick/default.htp"
            << "/home/bob/.local/share/penwick/";
        QTest::newRow("a relative XDG_DATA_HOME is ignored")
            << "/usr/lib/penwick/" << false << false << "data" << "/home/bob" << ""
            << "/home/bob/.local/share/penwick/dbase.htp" << "/usr/share/penwick/default.htp"
            << "/home/bob/.local/share/penwick/";
        QTest::newRow("the user's own template beside the book")
            << "/usr/lib/penwick/" << false << false << "/home/ann/data/" << "/home/ann"
            << "/home/ann/data/penwick/default.htp"
            << "/home/ann/data/penwick/dbase.htp" << "/home/ann/data/penwick/default.htp" << "/home/ann/data/penwick/";
        QTest::newRow("root does not write among the system's files")
            << "/usr/lib/penwick/" << false << true << "" << "/root" << ""
            << "/root/.local/share/penwick/dbase.htp" << "/usr/share/penwick/default.htp" << "/root/.local/share/penwick/";
        QTest::newRow("another prefix's installed template")
            << "/opt/pw/lib/penwick/" << false << false << "" << "/home/ann" << ""
            << "/home/ann/.local/share/penwick/dbase.htp" << "/opt/pw/share/penwick/default.htp"
            << "/home/ann/.local/share/penwick/";
        QTest::newRow("no home at all: beside the program, whose write then says why")
            << "/usr/lib/penwick/" << false << false << "" << "" << ""
            << "/usr/lib/penwick/dbase.htp" << "/usr/lib/penwick/default.htp" << "";
    }
    void rule()
    {
        QFETCH(QString, folder);
        QFETCH(bool, holdsBook);
        QFETCH(bool, writable);
        QFETCH(QString, dataHome);
        QFETCH(QString, home);
        QFETCH(QString, userTemplate);
        book_location::Facts facts;
        facts.programFolder = folder.toStdString();
        facts.holdsBook = holdsBook;
        facts.writable = writable;
        facts.dataHome = dataHome.toStdString();
        facts.home = home.toStdString();
        const std::set<std::string> files{userTemplate.toStdString()};
        const book_location::Location location =
            book_location::decide(facts, [&](const std::string& path) { return files.count(path) > 0; });
        QTEST(QString::fromStdString(location.book), "book");
        QTEST(QString::fromStdString(location.pageTemplate), "pageTemplate");
        QTEST(QString::fromStdString(location.userFolder), "userFolder");
    }

    // The folder is made with the user's rights alone, and the folders above it too.
    void userFolderIsPrivate()
    {
        QTemporaryDir top;
        book_location::Location location;
        location.userFolder = top.filePath("data/penwick/").toStdString();
        book_location::makeUserFolder(location);
        for (const QString& made : {top.filePath("data"), top.filePath("data/penwick")}) {
            QVERIFY2(QFileInfo(made).isDir(), qPrintable(made));
            QCOMPARE(QFileInfo(made).permissions() & 0x7777,
                     QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser
                         | QFile::ExeUser);
        }
    }
};

QTEST_GUILESS_MAIN(TestBookLocation)
#include "tst_book_location.moc"
