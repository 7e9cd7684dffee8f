// penwick-book sync against a real CardDAV server, each test once on Radicale and once on
// Xandikos: two books, "laptop" and "desktop", syncing through it, and a phone's changes
// made on the server directly. What each book holds is read from its file; what the
// server holds, from the server (its listing and a GET of each card).
#include "carddav_server.h"
#include "hostile_server.h"
#include "hostile_values.h"
#include "store/book.h"
#include "test_files.h"
#include "vcard/card_edit.h"
#include "vcard/vcard.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kUser = "penwick";
const QString kPassword = "s3cret-Pa55";

// A process ended with its owner.
class OwnProcess : public QProcess {
public:
    ~OwnProcess() override
    {
        kill();
        waitForFinished();
    }
};

struct Ran {
    int status = -1;
    QString out;
    QString err;
};

// "Name=address" a person, in the book's order.
QStringList personsOf(const QString& bookPath)
{
    QStringList persons;
    for (const auto& person : book::Book(bookPath.toStdString()).see().persons)
        persons << QString::fromStdString(person.name + "=" + person.address);
    return persons;
}

int modeOf(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

// The processes whose environment holds `mark`: those a command started and left behind.
int processesMarked(const QByteArray& mark)
{
    int found = 0;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile environ("/proc/" + pid + "/environ");
        if (pid.toInt() > 0 && environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(mark))
            ++found;
    }
    return found;
}

} // namespace

class TestSync : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    std::unique_ptr<CardDavServer> server_;

    QString path(const QString& name) const { return dir_.filePath(name); }
    QString book(const QString& who) const { return path(who + ".htp"); }
    QString passwordFile() const { return path("password"); }
    QString addressBook() const { return server_->homePath() + "contacts/"; }

    // penwick-book on a book; a first sync is given the server's settings. It runs in a
    // session of its own, away from any terminal the tests were started on, and the
    // test's event loop runs meanwhile (a HostileServer answers in it).
    Ran run(const QString& who, QStringList args, const QByteArray& input = {}, const QStringList& environment = {}) const
    {
        QProcess process;
        process.setChildProcessModifier([] { ::setsid(); });
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        for (const QString& variable : environment)
            variables.insert(variable.section('=', 0, 0), variable.section('=', 1));
        process.setProcessEnvironment(variables);
        process.start(PENWICK_BOOK, QStringList{"--book", book(who)} + args);
        process.write(input);
        process.closeWriteChannel();
        const auto ended = [&process] {
            return process.state() == QProcess::NotRunning || process.waitForFinished(10);
        };
        if (!QTest::qWaitFor(ended, 300000))
            process.kill();
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
    }
    QStringList firstSyncArgs(const QString& url) const
    {
        return {"sync", "--url", url, "--user", kUser, "--password-command", "cat '" + passwordFile() + "'"};
    }
    Ran sync(const QString& who, const QStringList& more = {}) const
    {
        const bool first = !QFile::exists(book(who) + ".sync");
        return run(who, (first ? firstSyncArgs(server_->url(addressBook())) : QStringList{"sync"}) + more);
    }

    // The cards the server holds, by file name.
    QMap<QString, QByteArray> cards() const { return server_->cards(addressBook()); }
    // "Name=address" a card that gives a person, sorted; a card without an address is "(none)".
    QStringList serverPersons() const
    {
        QStringList persons;
        for (const QByteArray& card : cards()) {
            const vcard::Cards read = vcard::read(card.toStdString());
            persons << (read.persons.empty() ? QString("(none)")
                                             : QString::fromStdString(read.persons[0].name + "=" + read.persons[0].address));
        }
        persons.sort();
        return persons;
    }
    // The misbehaving server in front of the real one, in that mode; the address book's
    // URL through it. It ends with `proxy`.
    QString startProxy(QProcess& proxy, const QStringList& mode) const
    {
        const QString portFile = path("proxy-port");
        QFile::remove(portFile);
        proxy.start("python3", QStringList{QString(TESTS_DIR) + "/misbehaving_proxy.py", portFile, server_->baseUrl()} + mode);
        QDeadlineTimer deadline(20000);
        while (!QFile::exists(portFile) && !deadline.hasExpired())
            QTest::qWait(20);
        return "http://127.0.0.1:" + QString::fromUtf8(readFile(portFile)) + addressBook();
    }

    // Both the book and the server hold the same persons (names in any letter case).
    void checkConverged(const QString& who) const
    {
        QStringList held = serverPersons();
        held.removeAll("(none)");
        QStringList persons = personsOf(book(who));
        for (QString& person : persons)
            person = person.toLower();
        for (QString& person : held)
            person = person.toLower();
        persons.sort();
        held.sort();
        QCOMPARE(persons, held);
    }

    // The server started with the test's address book, and the laptop's book holding Ann.
    void startWithAnn(CardDavServer& server) const
    {
        QVERIFY2(server.start(), qPrintable(server.log()));
        QVERIFY(server.makeAddressBook(addressBook()));
        writeFile(book("laptop"), "[Ann Smith]\r\nemail=ann@example.org\r\n");
    }

    // The file name of the card whose FN is `name`.
    QString cardNamed(const QString& name) const
    {
        const auto all = cards();
        for (auto card = all.begin(); card != all.end(); ++card) {
            if (card.value().contains("\nFN:" + name.toUtf8() + "\r\n") || card.value().contains("\nFN:" + name.toUtf8() + "\n"))
                return card.key();
        }
        return {};
    }

    // A phone's change, made on the server directly.
    void phone(const QString& step)
    {
        QStringList words = step.split('|');
        const QString verb = words[0];
        if (verb == "put") {  // put|FILE|NAME|ADDRESS (no address: a card without one); FILE "@NAME":
                              // where penwick-book makes the card of NAME
            if (words[1].startsWith('@'))
                words[1] = QString::fromStdString(vcard::uidOf(words[1].mid(1).toStdString())) + ".vcf";
            QByteArray card = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:phone-" + words[1].toUtf8() + "\r\nFN:"
                              + words[2].toUtf8() + "\r\nN:" + words[2].toUtf8() + ";;;;\r\n";
            if (words.size() > 3)
                card += "EMAIL;TYPE=INTERNET:" + words[3].toUtf8() + "\r\n";
            card += "TEL:+1 555 0100\r\nEND:VCARD\r\n";
            const auto answer = server_->request("PUT", addressBook() + words[1], card, {{"Content-Type", "text/vcard"}});
            QVERIFY2(answer.status == 201, qPrintable(answer.error + answer.body));
            return;
        }
        const QString file = cardNamed(words[1]);
        QVERIFY2(!file.isEmpty(), qPrintable("no card of " + words[1]));
        if (verb == "delete") {  // delete|NAME
            const int status = server_->request("DELETE", addressBook() + file).status;
            QVERIFY2(status == 200 || status == 204, qPrintable(QString::number(status)));
            return;
        }
        QByteArray card = server_->request("GET", addressBook() + file).body;
        if (verb == "rename") {  // rename|NAME|NEW NAME, as a phone writes both names
            QString text = QString::fromUtf8(card);
            text.replace("FN:" + words[1], "FN:" + words[2]);
            text.replace(QRegularExpression("\nN:[^\r\n]*"), "\nN:" + words[2] + ";;;;");
            card = text.toUtf8();
        } else if (verb == "clear") {  // clear|NAME: the card keeps no address
            card = QString::fromUtf8(card).remove(QRegularExpression("\r\nEMAIL[^\r]*")).toUtf8();
        } else if (verb == "tel") {  // tel|NAME|NUMBER: a telephone added
            card.insert(card.indexOf("END:VCARD"), "TEL:" + words[2].toUtf8() + "\r\n");
        } else if (verb == "readdress") {  // readdress|NAME|ADDRESS
            const qsizetype at = card.indexOf("EMAIL");
            const qsizetype colon = card.indexOf(':', at);
            const qsizetype end = card.indexOf('\r', colon);
            card.replace(colon + 1, end - colon - 1, words[2].toUtf8());
        }
        const auto answer = server_->request("PUT", addressBook() + file, card, {{"Content-Type", "text/vcard"}});
        QVERIFY2(answer.status == 201 || answer.status == 204, qPrintable(answer.error + answer.body));
    }

    // A step of a scenario: "laptop add NAME|ADDRESS", "desktop sync", "phone put|...",
    // "laptop readdress NAME|ADDRESS", "laptop remove NAME", "laptop sync --prefer local".
    Ran step(const QString& text)
    {
        const QString who = text.section(' ', 0, 0);
        const QString verb = text.section(' ', 1, 1);
        const QString rest = text.section(' ', 2);
        if (who == "phone") {
            phone(verb + (rest.isEmpty() ? "" : " " + rest));
            return {0, {}, {}};
        }
        if (verb == "sync")
            return sync(who, rest.isEmpty() ? QStringList{} : rest.split(' '));
        if (verb == "tool")  // "laptop tool rename|OLD|NEW": penwick-book itself, which notes a rename
            return run(who, rest.split('|'));
        if (verb == "add")
            return run(who, {"add", rest.section('|', 0, 0), rest.section('|', 1)});
        if (verb == "remove")
            return run(who, {"remove", rest});
        if (verb == "readdress") {
            book::Book(book(who).toStdString())
                .apply({{rest.section('|', 0, 0).toStdString(), rest.section('|', 0, 0).toStdString(),
                         rest.section('|', 1).toStdString(), false}},
                       book::Book(book(who).toStdString()).see());
            return {0, {}, {}};
        }
        if (verb == "rename") {
            const auto seen = book::Book(book(who).toStdString()).see();
            std::string address;
            for (const auto& person : seen.persons) {
                if (QString::fromStdString(person.name) == rest.section('|', 0, 0))
                    address = person.address;
            }
            book::Book(book(who).toStdString())
                .apply({{rest.section('|', 0, 0).toStdString(), rest.section('|', 1).toStdString(), address, false}}, seen);
            return {0, {}, {}};
        }
        qFatal("unknown step %s", qPrintable(text));
    }

    // Both books and the server holding Ann, Bob and Cat, synced.
    void startInStep()
    {
        writeFile(book("laptop"), "[Ann Smith]\r\nemail=ann@example.org\r\n[Bob Jones]\r\nemail=bob@example.org\r\n"
                                  "[Cat Lee]\r\nemail=cat@example.org\r\n");
        QCOMPARE(sync("laptop").status, 0);
        QCOMPARE(sync("desktop").status, 0);
    }

private slots:
    void initTestCase_data()
    {
        QTest::addColumn<CardDavServer::Kind>("server");
        for (const auto kind : {CardDavServer::Kind::Radicale, CardDavServer::Kind::Xandikos})
            QTest::newRow(qPrintable(CardDavServer::program(kind))) << kind;
    }

    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        writeFile(passwordFile(), kPassword.toUtf8() + "\n");
    }

    void init()
    {
        QFETCH_GLOBAL(CardDavServer::Kind, server);
        SKIP_WITHOUT_SERVER(server);
        // Each test starts with no book, no state and no copies of a book.
        for (const QString& file : QDir(dir_.path()).entryList({"laptop.*", "desktop.*", "other.*"}, QDir::Files))
            QFile::remove(dir_.filePath(file));
        server_ = std::make_unique<CardDavServer>(server, kUser, kPassword);
        QVERIFY2(server_->start(), qPrintable(server_->log()));
        QVERIFY(server_->makeAddressBook(addressBook()));
    }

    void cleanup() { server_.reset(); }

    void scenarios_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("laptop");
        QTest::addColumn<QStringList>("desktop");
        QTest::addColumn<QStringList>("server");
        QTest::addColumn<QString>("lastError");  // a text the last step's error output holds

        const QStringList three{"Ann Smith=ann@example.org", "Bob Jones=bob@example.org", "Cat Lee=cat@example.org"};
        QTest::newRow("a person added to one book reaches the other")
            << QStringList{"laptop add Dan Brown|dan@example.org", "laptop sync", "desktop sync"}
            << three + QStringList{"Dan Brown=dan@example.org"} << three + QStringList{"Dan Brown=dan@example.org"}
            << three + QStringList{"Dan Brown=dan@example.org"} << QString();
        QTest::newRow("a card added on the phone reaches both books")
            << QStringList{"phone put|p1.vcf|Eve Adams|eve@example.org", "laptop sync", "desktop sync"}
            << three + QStringList{"Eve Adams=eve@example.org"} << three + QStringList{"Eve Adams=eve@example.org"}
            << three + QStringList{"Eve Adams=eve@example.org"} << QString();
        QTest::newRow("a card without an address is left alone")
            << QStringList{"phone put|p2.vcf|Plumber", "laptop sync", "laptop add Dan Brown|dan@example.org", "laptop sync"}
            << three + QStringList{"Dan Brown=dan@example.org"} << three
            << QStringList{"(none)"} + three + QStringList{"Dan Brown=dan@example.org"} << QString();
        QTest::newRow("an address changed in a book changes the card")
            << QStringList{"laptop readdress Bob Jones|bob@new.example.org", "laptop sync", "desktop sync"}
            << QStringList{three[0], "Bob Jones=bob@new.example.org", three[2]}
            << QStringList{three[0], "Bob Jones=bob@new.example.org", three[2]}
            << QStringList{three[0], "Bob Jones=bob@new.example.org", three[2]} << QString();
        QTest::newRow("a name changed on the phone renames the person in place")
            << QStringList{"phone rename|Ann Smith|Ann Jones", "laptop sync"}
            << QStringList{"Ann Jones=ann@example.org", three[1], three[2]} << three
            << QStringList{"Ann Jones=ann@example.org", three[1], three[2]} << QString();
        QTest::newRow("a name changed in letter case alone in a book renames the card")
            << QStringList{"laptop rename Cat Lee|CAT LEE", "laptop sync", "desktop sync"}
            << QStringList{three[0], three[1], "CAT LEE=cat@example.org"} << QStringList{three[0], three[1], "CAT LEE=cat@example.org"}
            << QStringList{three[0], three[1], "CAT LEE=cat@example.org"} << QString();
        QTest::newRow("a name changed in letter case alone on the phone renames the person")
            << QStringList{"phone rename|Bob Jones|Bob JONES", "laptop sync", "desktop sync"}
            << QStringList{three[0], "Bob JONES=bob@example.org", three[2]} << QStringList{three[0], "Bob JONES=bob@example.org", three[2]}
            << QStringList{three[0], "Bob JONES=bob@example.org", three[2]} << QString();
        QTest::newRow("an address changed on the phone")
            << QStringList{"phone readdress|Cat Lee|cat@phone.example.org", "desktop sync"}
            << three << QStringList{three[0], three[1], "Cat Lee=cat@phone.example.org"}
            << QStringList{three[0], three[1], "Cat Lee=cat@phone.example.org"} << QString();
        QTest::newRow("a person removed from a book is removed everywhere")
            << QStringList{"laptop remove Bob Jones", "laptop sync", "desktop sync"}
            << QStringList{three[0], three[2]} << QStringList{three[0], three[2]} << QStringList{three[0], three[2]}
            << QString();
        QTest::newRow("a card removed on the phone leaves the book")
            << QStringList{"phone delete|Cat Lee", "laptop sync"}
            << QStringList{three[0], three[1]} << three << QStringList{three[0], three[1]} << QString();
        QTest::newRow("a card removed on the phone but changed in the book comes back")
            << QStringList{"phone delete|Cat Lee", "laptop readdress Cat Lee|cat@laptop.example.org", "laptop sync"}
            << QStringList{three[0], three[1], "Cat Lee=cat@laptop.example.org"} << three
            << QStringList{three[0], three[1], "Cat Lee=cat@laptop.example.org"} << QString();
        QTest::newRow("removed and added with the same address is a rename of the card")
            << QStringList{"laptop remove Ann Smith", "laptop add Ann Smith-Jones|ann@example.org", "laptop sync",
                           "desktop sync"}
            << QStringList{three[1], three[2], "Ann Smith-Jones=ann@example.org"}
            << QStringList{"Ann Smith-Jones=ann@example.org", three[1], three[2]}
            << QStringList{"Ann Smith-Jones=ann@example.org", three[1], three[2]} << QString();
        QTest::newRow("a rename guessed from the same address is named")
            << QStringList{"laptop remove Ann Smith", "laptop add Ann Smith-Jones|ann@example.org", "laptop sync"}
            << QStringList{three[1], three[2], "Ann Smith-Jones=ann@example.org"} << three
            << QStringList{"Ann Smith-Jones=ann@example.org", three[1], three[2]}
            << QString("removed from the book, and Ann Smith-Jones added with the same address; taken for a rename");
        QTest::newRow("changed on both sides: the server wins, the book's version is named")
            << QStringList{"phone readdress|Bob Jones|bob@phone.example.org", "laptop readdress Bob Jones|bob@laptop.example.org",
                           "laptop sync"}
            << QStringList{three[0], "Bob Jones=bob@phone.example.org", three[2]} << three
            << QStringList{three[0], "Bob Jones=bob@phone.example.org", three[2]} << QString("bob@laptop.example.org");
        QTest::newRow("changed on both sides, --prefer local: the book wins, the server's is named")
            << QStringList{"phone readdress|Bob Jones|bob@phone.example.org", "laptop readdress Bob Jones|bob@laptop.example.org",
                           "laptop sync --prefer local"}
            << QStringList{three[0], "Bob Jones=bob@laptop.example.org", three[2]} << three
            << QStringList{three[0], "Bob Jones=bob@laptop.example.org", three[2]} << QString("bob@phone.example.org");
        QTest::newRow("a new person gets a card where a renamed card keeps the name's href")
            << QStringList{"laptop rename Bob Jones|Robert Jones", "laptop sync", "laptop add Bob Jones|bob.two@example.org",
                           "laptop sync", "desktop sync"}
            << QStringList{three[0], "Robert Jones=bob@example.org", three[2], "Bob Jones=bob.two@example.org"}
            << QStringList{three[0], "Robert Jones=bob@example.org", three[2], "Bob Jones=bob.two@example.org"}
            << QStringList{three[0], "Bob Jones=bob.two@example.org", three[2], "Robert Jones=bob@example.org"} << QString();
        QTest::newRow("a person whose address a phone cleared gets a card again when added again")
            << QStringList{"phone clear|Cat Lee", "laptop sync", "laptop add Cat Lee|cat@example.org", "laptop sync",
                           "desktop sync"}
            << three << three << QStringList{"(none)"} + three << QString();
        QTest::newRow("a new person gets a card where another client took the name's href")
            << QStringList{"phone put|@Dan Brown|Sam Other|sam@example.org", "laptop add Dan Brown|dan@example.org",
                           "laptop sync", "desktop sync"}
            << three + QStringList{"Dan Brown=dan@example.org", "Sam Other=sam@example.org"}
            << three + QStringList{"Dan Brown=dan@example.org", "Sam Other=sam@example.org"}
            << three + QStringList{"Dan Brown=dan@example.org", "Sam Other=sam@example.org"} << QString();
        QTest::newRow("a card the book made and another client deleted leaves the book")
            << QStringList{"laptop add Dan Brown|dan@example.org", "laptop sync", "phone delete|Dan Brown", "laptop sync",
                           "desktop sync"}
            << three << three << three << QString();
        QTest::newRow("a dry run changes nothing on either side")
            << QStringList{"laptop add Dan Brown|dan@example.org", "phone delete|Ann Smith", "laptop sync --dry-run"}
            << three + QStringList{"Dan Brown=dan@example.org"} << three << QStringList{three[1], three[2]}
            << QString();
    }

    void scenarios()
    {
        QFETCH(QStringList, steps);
        startInStep();
        Ran last;
        for (const QString& text : steps) {
            last = step(text);
            QVERIFY2(last.status == 0, qPrintable(text + ": " + last.err));
        }
        QTEST(personsOf(book("laptop")), "laptop");
        QTEST(personsOf(book("desktop")), "desktop");
        QTEST(serverPersons(), "server");
        QFETCH(QString, lastError);
        QVERIFY2(last.err.contains(lastError), qPrintable(last.err));
        if (steps.last().contains("--dry-run"))
            return;
        // Both books come to hold what the server holds, and then nothing is left to do.
        QCOMPARE(sync("laptop").status, 0);
        QCOMPARE(sync("desktop").status, 0);
        QStringList held = serverPersons();
        held.removeAll("(none)");
        for (const char* who : {"laptop", "desktop"}) {
            QStringList persons = personsOf(book(who));
            persons.sort();
            QCOMPARE(persons, held);
        }
        const QStringList before = personsOf(book("laptop"));
        const QMap<QString, QByteArray> cardsBefore = cards();
        QCOMPARE(sync("laptop").status, 0);
        QCOMPARE(personsOf(book("laptop")), before);
        QCOMPARE(cards(), cardsBefore);
    }

    // Two cards on the server whose names match in another letter case: one person in
    // the book, the other card named and left alone.
    void twoCardsOfOneName()
    {
        startInStep();
        step("phone put|p3.vcf|Dan Brown|dan@example.org");
        step("phone put|p4.vcf|DAN BROWN|dan@other.example.org");
        const Ran ran = sync("laptop");
        QVERIFY2(ran.status == 0, qPrintable(ran.err));
        const QStringList persons = personsOf(book("laptop"));
        QCOMPARE(persons.size(), 4);
        const QString kept = persons.last().section('=', 0, 0);
        QCOMPARE(kept.toLower(), QString("dan brown"));
        QVERIFY2(ran.err.contains(kept == "Dan Brown" ? "DAN BROWN" : "Dan Brown"), qPrintable(ran.err));
        QCOMPARE(sync("laptop").status, 0);
        QCOMPARE(cards().size(), 5);
        QCOMPARE(personsOf(book("laptop")), persons);
    }

    // What the book does not hold (phones, postal addresses, photos, other programs'
    // lines) stays on the card when the book changes its address.
    void cardKeptWhole()
    {
        const QByteArray photo = "PHOTO;ENCODING=b;TYPE=JPEG:" + QByteArray(300, 'A') + "\r\n";
        QByteArray card = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:phone-whole\r\nFN:Gus Grey\r\nN:Grey;Gus;;;\r\n"
                          "TEL;TYPE=CELL:+44 20 7946 0000\r\nADR;TYPE=HOME:;;1 High St;London;;N1 1AA;UK\r\n"
                          "EMAIL;TYPE=INTERNET:gus@example.org\r\nX-PHONE-THING:kept\r\n" + photo
                          + "NOTE:a raw vertical tab \x0b which XML cannot carry\r\nEND:VCARD\r\n";
        QCOMPARE(server_->request("PUT", addressBook() + "whole.vcf", card, {{"Content-Type", "text/vcard"}}).status, 201);
        const QByteArray before = server_->request("GET", addressBook() + "whole.vcf").body;
        QCOMPARE(sync("laptop").status, 0);
        step("laptop readdress Gus Grey|gus@new.example.org");
        const Ran ran = sync("laptop");
        QVERIFY2(ran.status == 0, qPrintable(ran.err));
        const QByteArray after = server_->request("GET", addressBook() + "whole.vcf").body;
        QByteArray expected = before;
        expected.replace("gus@example.org", "gus@new.example.org");
        QCOMPARE(after, expected);
    }

    // penwick-book rename reaches the person's own card, FN and N changed and every
    // other line kept, even where others share the address (no rename could be guessed
    // from it); readdress changes the card's EMAIL alone. The other book follows both.
    void renameAndReaddressKeepTheCard()
    {
        startInStep();
        const QByteArray photo = "PHOTO;ENCODING=b;TYPE=JPEG:" + QByteArray(300, 'A') + "\r\n";
        const QByteArray card = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:phone-dan\r\nFN:Dan Brown\r\nN:Brown;Dan;;;\r\n"
                                "TEL;TYPE=CELL:+44 20 7946 0000\r\nEMAIL;TYPE=INTERNET:family@example.org\r\n" + photo
                                + "NOTE:met at the allotment\r\nEND:VCARD\r\n";
        QCOMPARE(server_->request("PUT", addressBook() + "dan.vcf", card, {{"Content-Type", "text/vcard"}}).status, 201);
        step("laptop add Eve Brown|family@example.org");
        QCOMPARE(sync("laptop").status, 0);
        const QByteArray before = server_->request("GET", addressBook() + "dan.vcf").body;
        const auto withoutNames = [](const QByteArray& text) {
            QList<QByteArray> lines = text.split('\n');
            lines.removeIf([](const QByteArray& line) { return line.startsWith("FN:") || line.startsWith("N:"); });
            return lines;
        };

        QCOMPARE(run("laptop", {"rename", "dan brown", "Daniel Brown"}).status, 0);
        QCOMPARE(run("laptop", {"rename", "Daniel Brown", "Daniel Q. Brown"}).status, 0);
        Ran ran = sync("laptop");
        QVERIFY2(ran.status == 0, qPrintable(ran.err));
        QVERIFY2(ran.out.contains("the server: 0 added, 1 changed, 0 removed"), qPrintable(ran.out));
        const QByteArray renamed = server_->request("GET", addressBook() + "dan.vcf").body;
        QVERIFY2(renamed.contains("\nFN:Daniel Q. Brown\r\n"), renamed.constData());
        QVERIFY2(renamed.contains("\nN:Daniel Q. Brown;;;;\r\n"), renamed.constData());
        QCOMPARE(withoutNames(renamed), withoutNames(before));

        QCOMPARE(run("laptop", {"readdress", "Daniel Q. Brown", "dan@example.org"}).status, 0);
        ran = sync("laptop");
        QVERIFY2(ran.status == 0, qPrintable(ran.err));
        QByteArray expected = renamed;
        expected.replace("family@example.org", "dan@example.org");
        QCOMPARE(server_->request("GET", addressBook() + "dan.vcf").body, expected);

        QCOMPARE(sync("desktop").status, 0);
        QCOMPARE(personsOf(book("desktop")),
                 (QStringList{"Ann Smith=ann@example.org", "Bob Jones=bob@example.org", "Cat Lee=cat@example.org",
                              "Daniel Q. Brown=dan@example.org", "Eve Brown=family@example.org"}));
        QCOMPARE(serverPersons(), (QStringList{"Ann Smith=ann@example.org", "Bob Jones=bob@example.org", "Cat Lee=cat@example.org",
                                               "Daniel Q. Brown=dan@example.org", "Eve Brown=family@example.org"}));
        // Nothing is left for a later sync to do again.
        QVERIFY(!readFile(book("laptop") + ".sync").startsWith("penwick-sync 3"));
        QVERIFY(sync("laptop").out.contains("The book: 0 added, 0 changed, 0 removed; the server: 0 added, 0 changed, 0 removed"));
    }

    // penwick-book's rename or readdress meeting a change of the same card made elsewhere
    // (a phone, the other book) is a conflict settled on that very card: the server's
    // version wins (--prefer local: the book's), the card keeps its href, UID and every
    // other line, the rename's note leaves the state, and the next syncs change nothing.
    void renameMeetsChangeElsewhere_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("person");  // what both books and the card hold at the end
        const QString renamed = "laptop tool rename|Dee Dee|Dee Renamed";
        QTest::newRow("renamed in the book, readdressed on the phone")
            << QStringList{renamed, "phone readdress|Dee Dee|dee@phone.example.org", "phone tel|Dee Dee|+1 555 0199",
                           "laptop sync"}
            << "Dee Dee=dee@phone.example.org";
        QTest::newRow("renamed in the book, readdressed on the phone, --prefer local")
            << QStringList{renamed, "phone readdress|Dee Dee|dee@phone.example.org", "phone tel|Dee Dee|+1 555 0199",
                           "laptop sync --prefer local"}
            << "Dee Renamed=dee@x.org";
        QTest::newRow("readdressed in the book, renamed on the phone")
            << QStringList{"laptop tool readdress|Dee Dee|dee@laptop.example.org", "phone rename|Dee Dee|Dee Phone",
                           "laptop sync"}
            << "Dee Phone=dee@x.org";
        QTest::newRow("readdressed on the desktop and synced, then renamed on the laptop")
            << QStringList{"desktop tool readdress|Dee Dee|dee@desktop.example.org", "desktop sync", renamed, "laptop sync"}
            << "Dee Dee=dee@desktop.example.org";
        QTest::newRow("renamed on the laptop and synced, then readdressed on the desktop")
            << QStringList{renamed, "laptop sync", "desktop tool readdress|Dee Dee|dee@desktop.example.org", "desktop sync"}
            << "Dee Renamed=dee@x.org";
    }

    void renameMeetsChangeElsewhere()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, person);
        const QByteArray card = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:dee-phone\r\nFN:Dee Dee\r\nN:Dee;Dee;;;\r\n"
                                "EMAIL:dee@x.org\r\nNOTE:from the phone\r\nEND:VCARD\r\n";
        QCOMPARE(server_->request("PUT", addressBook() + "dee.vcf", card, {{"Content-Type", "text/vcard"}}).status, 201);
        startInStep();
        Ran last;
        for (const QString& text : steps) {
            last = step(text);
            QVERIFY2(last.status == 0, qPrintable(text + ": " + last.err + last.out));
        }
        QVERIFY2(last.out.contains("; 1 conflict."), qPrintable(last.out));
        // The server is settled: the books follow it, and change nothing there.
        for (const QString who : {"laptop", "desktop"}) {
            const Ran ran = sync(who);
            QVERIFY2(ran.status == 0, qPrintable(who + ": " + ran.err));
            QVERIFY2(ran.out.contains("the server: 0 added, 0 changed, 0 removed"), qPrintable(who + ": " + ran.out));
        }
        // Settled: nothing is left for a later sync, and no note waits in the state.
        for (const QString who : {"laptop", "desktop"}) {
            const Ran ran = sync(who);
            QVERIFY2(ran.status == 0, qPrintable(who + ": " + ran.err));
            QVERIFY2(ran.out.contains("The book: 0 added, 0 changed, 0 removed; the server: 0 added, 0 changed, 0 removed"),
                     qPrintable(who + ": " + ran.out));
            QVERIFY(!readFile(book(who) + ".sync").startsWith("penwick-sync 3"));
            QVERIFY(personsOf(book(who)).contains(person));
        }
        QVERIFY(serverPersons().contains(person));
        QCOMPARE(serverPersons().size(), 4);
        const QByteArray now = server_->request("GET", addressBook() + "dee.vcf").body;
        QVERIFY2(now.contains("\nUID:dee-phone\r\n") && now.contains("\nNOTE:from the phone\r\n"), now.constData());
        if (steps.join(' ').contains("phone tel"))
            QVERIFY2(now.contains("\nTEL:+1 555 0199\r\n"), now.constData());
    }

    // A rename's N is made as a new card's, keeping the honorifics the new name still
    // holds.
    void renameKeepsHonorifics()
    {
        const QByteArray card = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:ann-phone\r\nFN:Dr. Ann Marie Smith PhD\r\n"
                                "N:Smith;Ann;Marie;Dr.;PhD\r\nEMAIL:ann@x.org\r\nEND:VCARD\r\n";
        QCOMPARE(server_->request("PUT", addressBook() + "ann.vcf", card, {{"Content-Type", "text/vcard"}}).status, 201);
        QCOMPARE(sync("laptop").status, 0);
        QCOMPARE(run("laptop", {"rename", "Dr. Ann Marie Smith PhD", "Dr. Ann Jones PhD"}).status, 0);
        const Ran ran = sync("laptop");
        QVERIFY2(ran.status == 0, qPrintable(ran.err));
        const QByteArray renamed = server_->request("GET", addressBook() + "ann.vcf").body;
        QVERIFY2(renamed.contains("\nFN:Dr. Ann Jones PhD\r\n"), renamed.constData());
        QVERIFY2(renamed.contains("\nN:Jones;Ann;;Dr.;PhD\r\n"), renamed.constData());
    }

    // A card the book cannot take is named at each sync, which exits 1 until it is
    // mended; its person stays in the book as they were, and every other change goes on.
    void unreadableCard_data()
    {
        QTest::addColumn<QByteArray>("name");  // the card's name lines
        QTest::newRow("a name holding a line break") << QByteArray("FN:Bob\\nJones\r\nN:Jones;Bob;;;\r\n");
        QTest::newRow("a name of a no-break space alone") << QByteArray("FN:\xC2\xA0\r\nN:;;;;\r\n");
        QTest::newRow("an unknown character set") << QByteArray("FN;CHARSET=X-NOWHERE;ENCODING=QUOTED-PRINTABLE:Bob=20Jones\r\n");
        QTest::newRow("broken base64") << QByteArray("FN;ENCODING=b:Qm9i*Sm9uZXM\r\n");
    }

    void unreadableCard()
    {
        QFETCH(QByteArray, name);
        startInStep();
        const QString file = cardNamed("Bob Jones");
        const QByteArray original = server_->request("GET", addressBook() + file).body;
        QByteArray card = QString::fromUtf8(original).remove(QRegularExpression("\r\n(FN|N):[^\r]*")).toUtf8();
        card.insert(card.indexOf("\r\n") + 2, name);
        const auto put = server_->request("PUT", addressBook() + file, card, {{"Content-Type", "text/vcard"}});
        if (put.status != 201 && put.status != 204)
            QSKIP(qPrintable("the server does not take such a card: " + QString::number(put.status)));
        step("laptop add Dan Brown|dan@example.org");
        for (int sync = 0; sync < 2; ++sync) {
            const Ran ran = this->sync("laptop");
            QCOMPARE(ran.status, 1);
            QVERIFY2(ran.err.contains(file + ": the card cannot be read") && ran.err.contains("Bob Jones is left as they were"),
                     qPrintable(ran.err));
            QCOMPARE(personsOf(book("laptop")),
                     QStringList({"Ann Smith=ann@example.org", "Bob Jones=bob@example.org", "Cat Lee=cat@example.org",
                                  "Dan Brown=dan@example.org"}));
            QVERIFY(serverPersons().contains("Dan Brown=dan@example.org"));
        }
        const QByteArray mended = QByteArray(original).replace("bob@example.org", "bob@mended.example.org");
        QVERIFY(server_->request("PUT", addressBook() + file, mended, {{"Content-Type", "text/vcard"}}).status < 300);
        const Ran ran = sync("laptop");
        QVERIFY2(ran.status == 0, qPrintable(ran.err));
        QVERIFY(personsOf(book("laptop")).contains("Bob Jones=bob@mended.example.org"));
    }

    // The table of hostile values in a card another client wrote on the server: the card's
    // person comes into the book as through every other way in, or the card is named as
    // one the book cannot take; nothing the sync prints drives a terminal. (A vCard's text
    // is UTF-8 and its lines hold no carriage return nor NUL.)
    void hostileServerCard_data()
    {
        QTest::addColumn<bool>("inName");
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("why");
        for (const HostileValue& value : hostileValues()) {
            if (QByteArrayView(value.raw).isValidUtf8() && !value.raw.contains('\r') && !value.raw.contains('\0'))
                QTest::newRow(value.what) << value.inName << value.raw << value.stored << value.why;
        }
    }
    void hostileServerCard()
    {
        QFETCH(bool, inName);
        QFETCH(QByteArray, raw);
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, why);
        const auto escaped = [](QByteArray text) {
            return text.replace("\\", "\\\\").replace(",", "\\,").replace(";", "\\;").replace("\n", "\\n");
        };
        const QByteArray name = inName ? raw : "Hal Vale";
        const QByteArray address = inName ? "hal@x.org" : raw;
        startInStep();
        const QByteArray card = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:hostile-card\r\nFN:" + escaped(name)
                                + "\r\nN:;;;;\r\nEMAIL:" + escaped(address) + "\r\nEND:VCARD\r\n";
        const auto put = server_->request("PUT", addressBook() + "hostile.vcf", card, {{"Content-Type", "text/vcard"}});
        if (put.status != 201 && put.status != 204)
            QSKIP(qPrintable("the server does not take such a card: " + QString::number(put.status)));
        const QByteArray before = readFile(book("laptop"));
        const Ran ran = sync("laptop");
        QVERIFY2(!drivesTerminal((ran.out + ran.err).toUtf8()), qPrintable(ran.err));
        if (!why.isEmpty()) {
            QCOMPARE(ran.status, 1);
            QVERIFY2(ran.err.contains(QString::fromUtf8("hostile.vcf: the card cannot be read (" + why + ")")), qPrintable(ran.err));
            QCOMPARE(readFile(book("laptop")), before);
            return;
        }
        QVERIFY2(ran.status == 0, qPrintable(ran.err));
        const QByteArray storedName = inName ? stored : name;
        const QByteArray storedAddress = inName ? address : stored;
        QCOMPARE(readFile(book("laptop")), before + "[" + storedName + "]\r\nemail=" + storedAddress + "\r\n");
    }

    // Of two cards of one name the book follows one; when that one goes, the other
    // stands in, whether the server is read by token or listed whole.
    void secondCardOfANameStaysInView()
    {
        startInStep();
        step("phone put|p3.vcf|Dan Brown|dan@example.org");
        step("phone put|p4.vcf|Dan Brown|dan@other.example.org");
        QCOMPARE(sync("laptop").status, 0);
        const QString followed = personsOf(book("laptop")).last();
        const QString other = followed == "Dan Brown=dan@example.org" ? "p4.vcf" : "p3.vcf";
        const QString otherPerson = followed == "Dan Brown=dan@example.org" ? "Dan Brown=dan@other.example.org"
                                                                            : "Dan Brown=dan@example.org";
        QCOMPARE(sync("laptop").status, 0);
        QVERIFY(server_->request("DELETE", addressBook() + (other == "p4.vcf" ? "p3.vcf" : "p4.vcf")).status < 300);
        const Ran ran = sync("laptop");
        QVERIFY2(ran.status == 0, qPrintable(ran.err));
        QCOMPARE(personsOf(book("laptop")).last(), otherPerson);
    }

    // What would empty a side, or sync a book with another book's state, is refused,
    // whatever the book's size; nothing changes on either side.
    void refusedWhole_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("forced");  // --force then makes it
        QTest::newRow("an emptied book")
            << "empty the book"
            << "The book holds no persons, while the last sync left 3 in it: the sync would remove 3 from the server "
               "(Ann Smith, Bob Jones, Cat Lee); nothing was changed." << true;
        QTest::newRow("an address book deleted and made again")
            << "make the address book again"
            << "The server holds no persons, while the last sync left 3 in it: the sync would remove 3 from the book "
               "(Ann Smith, Bob Jones, Cat Lee); nothing was changed." << true;
        QTest::newRow("a state copied beside another book")
            << "copy the state" << "does not belong to this book" << false;
    }

    void refusedWhole()
    {
        QFETCH(QString, what);
        QFETCH(QString, message);
        QFETCH(bool, forced);
        startInStep();
        QString who = "laptop";
        if (what == "empty the book") {
            writeFile(book("laptop"), "");
        } else if (what == "make the address book again") {
            QVERIFY(server_->request("DELETE", addressBook()).status < 300);
            QVERIFY(server_->makeAddressBook(addressBook()));
        } else {
            who = "desktop";
            writeFile(book("desktop"), "[Zed Zero]\r\nemail=zed@example.org\r\n");
            QFile::remove(book("desktop") + ".sync");
            QVERIFY(QFile::copy(book("laptop") + ".sync", book("desktop") + ".sync"));
        }
        const QByteArray bookBefore = readFile(book(who));
        const QStringList serverBefore = serverPersons();
        const Ran ran = sync(who);
        QCOMPARE(ran.status, 1);
        QVERIFY2(ran.err.contains(message), qPrintable(ran.err));
        QCOMPARE(readFile(book(who)), bookBefore);
        QCOMPARE(serverPersons(), serverBefore);
        const Ran again = sync(who, {"--force"});
        QCOMPARE(again.status, forced ? 0 : 1);
    }

    // The only person of a book renamed by a removal and an addition (as the windows
    // rename) leaves the book the state's own: the card is renamed in place. A state
    // copied beside another book is still refused (refusedWhole).
    void onePersonRenamedByRemoveAndAdd()
    {
        const QByteArray card = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:ann-phone\r\nFN:Ann Smith\r\nN:Smith;Ann;;;\r\n"
                                "EMAIL:ann@example.org\r\nTEL:+1 555 0100\r\nEND:VCARD\r\n";
        QCOMPARE(server_->request("PUT", addressBook() + "ann.vcf", card, {{"Content-Type", "text/vcard"}}).status, 201);
        QCOMPARE(sync("laptop").status, 0);
        QCOMPARE(personsOf(book("laptop")), QStringList{"Ann Smith=ann@example.org"});
        QCOMPARE(step("laptop remove Ann Smith").status, 0);
        QCOMPARE(step("laptop add Ann Jones|ann@example.org").status, 0);
        const Ran ran = sync("laptop");
        QVERIFY2(ran.status == 0, qPrintable(ran.err));
        QCOMPARE(serverPersons(), QStringList{"Ann Jones=ann@example.org"});
        const QByteArray renamed = server_->request("GET", addressBook() + "ann.vcf").body;
        QVERIFY2(renamed.contains("\nUID:ann-phone\r\n") && renamed.contains("\nTEL:+1 555 0100\r\n"), renamed.constData());
        QVERIFY(sync("laptop").out.contains("The book: 0 added, 0 changed, 0 removed; the server: 0 added, 0 changed, 0 removed"));
    }

    // A server that answers one way and does another: started in front of the real one.
    void misbehavingServer_data()
    {
        QTest::addColumn<QStringList>("mode");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        for (const char* refusal : {"403", "409", "413", "507"})
            QTest::addRow("a card refused with %s", refusal) << QStringList{"refuse", "Dan Brown", refusal} << 1
                                                           << QString("the new card of Dan Brown: The server answered ") + refusal;
        QTest::newRow("a card kept nowhere") << QStringList{"keep-nothing", "Dan Brown"} << 1
                                            << "the server answered that it kept Dan Brown, but it does not show that";
        QTest::newRow("a card kept elsewhere") << QStringList{"move"} << 0 << QString();
        // %left: the change left, named with its card as every change not done is.
        QTest::newRow("a card changed by another client at every try") << QStringList{"meddle"} << 1 << "%left";
        QTest::newRow("ETags that change at every answer") << QStringList{"rotate"} << 1 << "%left";
    }

    void misbehavingServer()
    {
        QFETCH(QStringList, mode);
        QFETCH(int, status);
        QFETCH(QString, message);
        OwnProcess proxy;
        const QString url = startProxy(proxy, mode);
        writeFile(book("laptop"), "[Ann Smith]\r\nemail=ann@example.org\r\n[Bob Jones]\r\nemail=bob@example.org\r\n"
                                  "[Cat Lee]\r\nemail=cat@example.org\r\n");
        const Ran first = run("laptop", firstSyncArgs(url));
        QVERIFY2(first.status == 0, qPrintable(first.err));

        step("laptop add Dan Brown|dan@example.org");
        step("laptop add Eve Adams|eve@example.org");
        step("laptop readdress Bob Jones|bob@new.example.org");
        if (message == "%left")
            message = "Not done: the change of Bob Jones (" + addressBook()
                      + QString::fromStdString(vcard::uidOf("Bob Jones"))
                      + ".vcf): left for the next sync, as the server kept changing the cards while this one wrote them\n";
        for (int sync = 0; sync < 2; ++sync) {
            const Ran ran = run("laptop", {"sync"});
            QVERIFY2(ran.status == status, qPrintable(ran.out + ran.err));
            QVERIFY2(ran.err.contains(message), qPrintable(ran.err));
            // No one leaves the book for what the server did not do.
            const QStringList persons = personsOf(book("laptop"));
            QCOMPARE(persons.size(), 5);
            QVERIFY(persons.contains("Dan Brown=dan@example.org"));
        }
        if (mode[0] == "rotate") {
            // A card whose ETag never holds still cannot be changed safely: the change
            // waits in the book, and the sync says so.
            QVERIFY(personsOf(book("laptop")).contains("Bob Jones=bob@new.example.org"));
            QVERIFY(serverPersons().contains("Eve Adams=eve@example.org"));
        } else if (mode[0] == "meddle") {
            // The book's change is kept for the next sync, not lost to the server's
            // version; with no one meddling, it goes through.
            QVERIFY(personsOf(book("laptop")).contains("Bob Jones=bob@new.example.org"));
            QByteArray state = readFile(book("laptop") + ".sync");
            state.replace(url.left(url.indexOf(addressBook()) + 1).toUtf8(), server_->baseUrl().toUtf8());
            writeFile(book("laptop") + ".sync", state);
            const Ran direct = run("laptop", {"sync"});
            QVERIFY2(direct.status == 0, qPrintable(direct.err));
            QVERIFY(serverPersons().contains("Bob Jones=bob@new.example.org"));
        } else if (status == 0) {
            QCOMPARE(serverPersons().size(), 5);
            QVERIFY(serverPersons().contains("Dan Brown=dan@example.org"));
        } else {
            QVERIFY(serverPersons().contains("Eve Adams=eve@example.org"));
            QVERIFY(serverPersons().contains("Bob Jones=bob@new.example.org"));
        }
    }

    // A server that keeps no sync token is listed once a sync: the cards its
    // sync-collection names are the listing, not asked for again by PROPFIND.
    void listedOnceWithoutToken()
    {
        OwnProcess proxy;
        const QString url = startProxy(proxy, {"no-token"});
        writeFile(book("laptop"), "[Ann Smith]\r\nemail=ann@example.org\r\n");
        step("phone put|p1.vcf|Eve Adams|eve@example.org");
        const Ran first = run("laptop", firstSyncArgs(url));
        QVERIFY2(first.status == 0, qPrintable(first.err));
        const QString listings = path("proxy-port.listings");
        const int before = readFile(listings).toInt();
        const Ran again = run("laptop", {"sync"});
        QVERIFY2(again.status == 0, qPrintable(again.err));
        QCOMPARE(readFile(listings).toInt() - before, 1);
        QCOMPARE(personsOf(book("laptop")), QStringList({"Ann Smith=ann@example.org", "Eve Adams=eve@example.org"}));
        QCOMPARE(serverPersons(), personsOf(book("laptop")));
    }

    // A sync can be undone: the persons it removed come back to the book, which keeps its
    // mode, and the cards to the server; what the sync kept for that is the user's alone.
    void undo()
    {
        startInStep();
        QStringList three = personsOf(book("laptop"));
        QVERIFY(QFile::setPermissions(book("laptop"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
        step("phone delete|Ann Smith");
        step("phone delete|Bob Jones");
        step("phone put|p1.vcf|Eve Adams|eve@example.org");
        QCOMPARE(sync("laptop").status, 0);
        QCOMPARE(personsOf(book("laptop")), QStringList({"Cat Lee=cat@example.org", "Eve Adams=eve@example.org"}));
        const QString kept = book("laptop") + ".before-sync-1";
        QCOMPARE(modeOf(kept), 0600);

        const Ran undone = run("laptop", {"sync", "--undo"});
        QVERIFY2(undone.status == 0, qPrintable(undone.err));
        QVERIFY2(undone.out.contains("the book: 2 added, 0 changed, 1 removed; the server: 2 added, 0 changed, 1 removed"),
                 qPrintable(undone.out));
        QStringList persons = personsOf(book("laptop"));
        persons.sort();
        QCOMPARE(persons, three);
        QCOMPARE(modeOf(book("laptop")), 0640);
        QVERIFY(QFile::exists(kept));  // the first sync's
        QVERIFY(!QFile::exists(book("laptop") + ".before-sync-2"));
        const Ran ran = sync("laptop");
        QVERIFY2(ran.status == 0, qPrintable(ran.err));
        QVERIFY2(ran.out.contains("The book: 0 added, 0 changed, 0 removed; the server: 0 added, 0 changed, 0 removed"),
                 qPrintable(ran.out));
        QCOMPARE(serverPersons(), three);

        // A sync that changed nothing leaves nothing to undo: the next undo goes back to
        // the first sync, which made the book's cards, and each side holds its own again.
        const Ran first = run("laptop", {"sync", "--undo"});
        QVERIFY2(first.status == 0, qPrintable(first.err));
        QCOMPARE(serverPersons(), QStringList());
        persons = personsOf(book("laptop"));
        persons.sort();
        QCOMPARE(persons, three);
        const Ran nothing = run("laptop", {"sync", "--undo"});
        QCOMPARE(nothing.status, 1);
        QVERIFY2(nothing.err.contains("nothing to undo"), qPrintable(nothing.err));
    }

    // The last sync is undone on both sides, whichever way its changes went: a book of
    // five and a phone's three cards joined, then one more sync; --undo puts both sides
    // back as they were after the join for what that sync touched, restoring the cards it
    // changed or removed byte for byte, and keeps what was typed since.
    void undoBothSides_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("byteForByte");  // every card back as it was, to the byte

        QTest::newRow("persons removed in the book") << QStringList{"laptop remove Ann Smith", "laptop remove Pia Phone"} << true;
        QTest::newRow("cards removed on the phone") << QStringList{"phone delete|Bob Jones", "phone delete|Quinn Phone"} << false;
        QTest::newRow("an address changed in the book") << QStringList{"laptop readdress Cat Lee|cat@new.example.org"} << true;
        QTest::newRow("an address changed on the phone") << QStringList{"phone readdress|Quinn Phone|quinn@new.example.org"} << false;
        QTest::newRow("a person added on each side")
            << QStringList{"laptop add Dan Brown|dan@example.org", "phone put|p9.vcf|Ray Phone|ray@example.org"} << true;
    }

    void undoBothSides()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, byteForByte);
        writeFile(book("laptop"), "[Ann Smith]\r\nemail=ann@example.org\r\n[Bob Jones]\r\nemail=bob@example.org\r\n"
                                  "[Cat Lee]\r\nemail=cat@example.org\r\n[Eve Adams]\r\nemail=eve@example.org\r\n"
                                  "[Fay Wong]\r\nemail=fay@example.org\r\n");
        step("phone put|p1.vcf|Pia Phone|pia@example.org");
        step("phone put|p2.vcf|Quinn Phone|quinn@example.org");
        step("phone put|p3.vcf|Rob Phone|rob@example.org");
        QCOMPARE(sync("laptop").status, 0);
        QStringList joined = personsOf(book("laptop"));
        joined.sort();
        QCOMPARE(joined.size(), 8);
        const QMap<QString, QByteArray> cardsJoined = cards();

        for (const QString& text : steps)
            step(text);
        const Ran synced = sync("laptop");
        QVERIFY2(synced.status == 0, qPrintable(synced.err));
        step("laptop add Typed Later|typed@example.org");

        const Ran undone = run("laptop", {"sync", "--undo"});
        QVERIFY2(undone.status == 0, qPrintable(undone.out + undone.err));
        QStringList persons = personsOf(book("laptop"));
        persons.sort();
        QCOMPARE(persons, QStringList(joined + QStringList{"Typed Later=typed@example.org"}));
        QCOMPARE(serverPersons(), joined);
        // The cards the sync made again from a person (the phone had removed or changed
        // them) keep their places; every other card is as it was.
        for (auto card = cardsJoined.begin(); card != cardsJoined.end(); ++card) {
            if (byteForByte || !(card.value().contains("Bob Jones") || card.value().contains("Quinn Phone")))
                QCOMPARE(cards().value(card.key()), card.value());
        }
        QCOMPARE(cards().keys(), cardsJoined.keys());

        // The next sync takes the person typed since to the server, and changes nothing else.
        const Ran next = sync("laptop");
        QVERIFY2(next.status == 0, qPrintable(next.err));
        QVERIFY2(next.out.contains("The book: 0 added, 0 changed, 0 removed; the server: 1 added, 0 changed, 0 removed"),
                 qPrintable(next.out + next.err));
        checkConverged("laptop");

        // One undo a sync further back: the one that took the typed person over, then the
        // first sync; each side then holds its own as before it, the phone's cards to the byte.
        const Ran typed = run("laptop", {"sync", "--undo"});
        QVERIFY2(typed.status == 0, qPrintable(typed.out + typed.err));
        persons = personsOf(book("laptop"));
        persons.sort();
        QCOMPARE(persons, joined);
        QCOMPARE(serverPersons(), joined);
        const Ran first = run("laptop", {"sync", "--undo"});
        QVERIFY2(first.status == 0, qPrintable(first.out + first.err));
        persons = personsOf(book("laptop"));
        persons.sort();
        QCOMPARE(persons, QStringList({"Ann Smith=ann@example.org", "Bob Jones=bob@example.org", "Cat Lee=cat@example.org",
                                       "Eve Adams=eve@example.org", "Fay Wong=fay@example.org"}));
        QCOMPARE(cards().keys(), QStringList({"p1.vcf", "p2.vcf", "p3.vcf"}));
        for (const QString& file : cards().keys()) {
            if (byteForByte || file != "p2.vcf")
                QCOMPARE(cards().value(file), cardsJoined.value(file));
        }
        QVERIFY(run("laptop", {"sync", "--undo"}).err.contains("nothing to undo"));
    }

    // What changed since the sync, in the book or on the phone, on a person the sync
    // touched, is kept and named; the undo says it was not whole, and the next sync
    // takes the change to the other side.
    void undoKeepsLaterChanges_data()
    {
        QTest::addColumn<QStringList>("steps");   // the sync undone is the last "laptop sync"
        QTest::addColumn<QString>("named");
        QTest::addColumn<QString>("converged");   // the person both sides hold in the end

        QTest::newRow("a person typed again in the book")
            << QStringList{"laptop remove Bob Jones", "laptop sync", "laptop add Bob Jones|bob@typed.example.org"}
            << "Not undone: Bob Jones: changed in the book since the sync" << "Bob Jones=bob@typed.example.org";
        QTest::newRow("a card changed on the phone")
            << QStringList{"laptop readdress Cat Lee|cat@new.example.org", "laptop sync",
                           "phone readdress|Cat Lee|cat@phone.example.org"}
            << "Not undone: Cat Lee (" << "Cat Lee=cat@phone.example.org";
    }

    void undoKeepsLaterChanges()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, named);
        QFETCH(QString, converged);
        startInStep();
        for (const QString& text : steps)
            QCOMPARE(step(text).status, 0);
        const Ran undone = run("laptop", {"sync", "--undo"});
        QCOMPARE(undone.status, 1);
        QVERIFY2(undone.err.contains(named), qPrintable(undone.err));
        const Ran next = sync("laptop");
        QVERIFY2(next.status == 0, qPrintable(next.err));
        checkConverged("laptop");
        QVERIFY(personsOf(book("laptop")).contains(converged));
    }

    // A copy for --undo that is not the user's own, or that others may write, is never
    // used: another user's planted book, or a kept copy given away or opened to others.
    void undoRefusesCopiesOfOthers_data()
    {
        QTest::addColumn<QByteArray>("planted");  // empty: the copy the sync kept
        QTest::addColumn<int>("owner");           // -1: the user
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("message");

        QTest::newRow("another user's planted book")
            << QByteArray("[Evil Person]\r\nemail=evil@example.org\r\n") << 65534 << 0644 << "not to you";
        QTest::newRow("the copy given to another user") << QByteArray() << 65534 << 0600 << "not to you";
        QTest::newRow("the copy others may write") << QByteArray() << -1 << 0666 << "may be changed by others (mode 0666)";
    }

    void undoRefusesCopiesOfOthers()
    {
        QFETCH(QByteArray, planted);
        QFETCH(int, owner);
        QFETCH(int, mode);
        QFETCH(QString, message);
        startInStep();
        step("laptop remove Bob Jones");
        QCOMPARE(sync("laptop").status, 0);
        const QString kept = book("laptop") + ".before-sync-1";
        if (planted.isEmpty())
            QCOMPARE(modeOf(kept), 0600);
        else
            writeFile(kept, planted);
        QCOMPARE(::chown(QFile::encodeName(kept).constData(), owner == -1 ? ::geteuid() : uid_t(owner), gid_t(-1)), 0);
        QCOMPARE(::chmod(QFile::encodeName(kept).constData(), mode_t(mode)), 0);
        const QByteArray bookBefore = readFile(book("laptop"));
        const QMap<QString, QByteArray> cardsBefore = cards();

        const Ran refused = run("laptop", {"sync", "--undo"});
        QCOMPARE(refused.status, 1);
        QVERIFY2(refused.err.contains(kept + " ") && refused.err.contains(message)
                     && refused.err.contains("nothing was changed"), qPrintable(refused.err));
        QCOMPARE(readFile(book("laptop")), bookBefore);
        QCOMPARE(cards(), cardsBefore);
        QVERIFY(QFile::exists(kept));
    }

    // A user with no address book yet is told how to make one, and --create makes it.
    void createAddressBook()
    {
        writeFile(book("laptop"), "[Ann Smith]\r\nemail=ann@example.org\r\n");
        const QString home = server_->url(server_->homePath());
        QVERIFY(server_->request("DELETE", addressBook()).status < 300);
        const Ran told = run("laptop", firstSyncArgs(home));
        QCOMPARE(told.status, 1);
        QVERIFY2(told.err.contains("--create NAME"), qPrintable(told.err));
        const Ran made = run("laptop", firstSyncArgs(home) + QStringList{"--create", "Family Book"});
        QVERIFY2(made.status == 0, qPrintable(made.err));
        QCOMPARE(server_->cards(server_->homePath() + "family-book/").size(), 1);
        const Ran again = run("laptop", {"sync"});
        QVERIFY2(again.status == 0, qPrintable(again.err));
    }

    // With a third of the connections cut, some in the request and some in the answer, no
    // sync says "done" while the sides differ, none makes a card twice, and syncing again
    // converges.
    void cutConnections()
    {
        QByteArray content;
        for (int i = 0; i < 40; ++i)
            content += "[Person " + QByteArray::number(i) + "]\r\nemail=p" + QByteArray::number(i) + "@example.org\r\n";
        writeFile(book("laptop"), content);
        QCOMPARE(sync("laptop").status, 0);
        for (int i = 0; i < 5; ++i)
            step("phone put|c" + QString::number(i) + ".vcf|Card " + QString::number(i) + "|c" + QString::number(i) + "@example.org");
        step("phone delete|Person 3");
        step("laptop remove Person 7");
        step("laptop add Dan Brown|dan@example.org");
        step("laptop readdress Person 9|p9@new.example.org");

        // The same server, reached through the one that cuts connections from now on.
        OwnProcess proxy;
        const QString url = startProxy(proxy, {"cut", "8"});
        QByteArray state = readFile(book("laptop") + ".sync");
        state.replace(server_->baseUrl().toUtf8(), url.left(url.indexOf(addressBook()) + 1).toUtf8());
        writeFile(book("laptop") + ".sync", state);
        bool done = false;
        int failed = 0;
        for (int attempt = 0; attempt < 12 && !done; ++attempt) {
            const Ran ran = run("laptop", {"sync"});
            QVERIFY2(ran.status == 0 || ran.status == 1, qPrintable(ran.err));
            done = ran.status == 0;
            failed += done ? 0 : 1;
            if (done)
                checkConverged("laptop");
        }
        QVERIFY(done);
        // The client sends a request again on a connection cut, so few syncs fail; some
        // connections must have been cut all the same.
        qInfo() << failed << "syncs failed," << readFile(path("proxy-port.cuts")) << "connections cut";
        QVERIFY(readFile(path("proxy-port.cuts")).toInt() > 2);
        QCOMPARE(personsOf(book("laptop")).size(), 40 - 2 + 5 + 1);
    }

    // A sync killed at any moment, over and over, loses and duplicates no one.
    void killedAtAnyMoment()
    {
        QByteArray content;
        for (int i = 0; i < 300; ++i)
            content += "[Person " + QByteArray::number(i) + "]\r\nemail=p" + QByteArray::number(i) + "@example.org\r\n";
        writeFile(book("laptop"), content);
        for (int i = 0; i < 30; ++i)
            step("phone put|c" + QString::number(i) + ".vcf|Card " + QString::number(i) + "|c" + QString::number(i) + "@example.org");
        QStringList args = firstSyncArgs(server_->url(addressBook()));
        for (int kill = 0; kill < 12; ++kill) {
            QProcess process;
            process.start(PENWICK_BOOK, QStringList{"--book", book("laptop")} + args);
            QTest::qWait(40 + 60 * kill);
            ::kill(pid_t(process.processId()), SIGKILL);
            process.waitForFinished();
            args = QFile::exists(book("laptop") + ".sync") ? QStringList{"sync"} : args;
            if (kill % 4 == 3)
                step("laptop add Late " + QString::number(kill) + "|late" + QString::number(kill) + "@example.org");
        }
        const Ran ran = run("laptop", args);
        QVERIFY2(ran.status == 0, qPrintable(ran.err));
        QCOMPARE(personsOf(book("laptop")).size(), 300 + 30 + 3);
        QCOMPARE(serverPersons().size(), 300 + 30 + 3);
        checkConverged("laptop");
        QCOMPARE(sync("desktop").status, 0);
        QCOMPARE(personsOf(book("desktop")).size(), 300 + 30 + 3);
    }

    // Removed, and another added with an address a third person of the book holds too (a
    // family's): no rename. The removed person's card, with its telephone, is deleted, and
    // the new person gets a card of their own.
    void sharedAddressIsNoRename()
    {
        startInStep();
        step("phone put|p5.vcf|Dan Brown|family@example.org");
        step("laptop add Eve Brown|family@example.org");
        QCOMPARE(sync("laptop").status, 0);
        step("laptop remove Dan Brown");
        step("laptop add Fay Brown|family@example.org");
        const Ran ran = sync("laptop");
        QVERIFY2(ran.status == 0, qPrintable(ran.err));
        QVERIFY2(!ran.err.contains("rename"), qPrintable(ran.err));
        QVERIFY(!cards().contains("p5.vcf"));
        const QString fay = cardNamed("Fay Brown");
        QVERIFY(!fay.isEmpty());
        QVERIFY(!cards()[fay].contains("TEL"));
        QCOMPARE(serverPersons(), (QStringList{"Ann Smith=ann@example.org", "Bob Jones=bob@example.org", "Cat Lee=cat@example.org",
                                               "Eve Brown=family@example.org", "Fay Brown=family@example.org"}));
    }

    // A name a phone writes decomposed ("e" and a combining accent) is the person the book
    // holds composed: one person on every side, and each keeps its own bytes.
    void composedOtherwiseIsOnePerson()
    {
        startInStep();
        const QString composed = QString::fromUtf8("Jos\u00e9 N\u00fa\u00f1ez");
        const QString decomposed = QString::fromUtf8("Jose\u0301 Nu\u0301n\u0303ez");
        step("phone put|p6.vcf|" + decomposed + "|jose@example.org");
        step("laptop add " + composed + "|jose@example.org");
        for (int round = 0; round < 2; ++round) {
            const Ran ran = sync("laptop");
            QVERIFY2(ran.status == 0, qPrintable(ran.err));
            QCOMPARE(personsOf(book("laptop")),
                     (QStringList{"Ann Smith=ann@example.org", "Bob Jones=bob@example.org", "Cat Lee=cat@example.org",
                                  composed + "=jose@example.org"}));
            QCOMPARE(cards().size(), 4);
        }
        QCOMPARE(sync("desktop").status, 0);
        QVERIFY(personsOf(book("desktop")).contains(decomposed + "=jose@example.org"));
        const Ran again = run("desktop", {"add", composed, "other@example.org"});
        QCOMPARE(again.status, 1);
        QCOMPARE(personsOf(book("desktop")).size(), 4);
    }

    void wrongPassword()
    {
        if (server_->kind() == CardDavServer::Kind::Xandikos)
            QSKIP("Xandikos asks for no password");
        writeFile(book("laptop"), "[Ann Smith]\r\nemail=ann@example.org\r\n");
        const QByteArray bookBefore = readFile(book("laptop"));
        const Ran ran = run("laptop", {"sync", "--url", server_->url(addressBook()), "--user", kUser,
                                       "--password-command", "echo wrong"});
        QCOMPARE(ran.status, 1);
        QVERIFY2(ran.err.contains("refused"), qPrintable(ran.err));
        QCOMPARE(readFile(book("laptop")), bookBefore);
        QVERIFY(cards().isEmpty());
        QVERIFY(!QFile::exists(book("laptop") + ".sync"));
    }

    // A token the server does not know (its history lost, another server at the address):
    // the sync reads the whole address book instead, losing and duplicating no one.
    void unknownToken()
    {
        startInStep();
        step("phone put|p5.vcf|Eve Adams|eve@example.org");
        step("laptop add Dan Brown|dan@example.org");
        const QString state = QString::fromUtf8(readFile(book("laptop") + ".sync"));
        QVERIFY(state.contains(QRegularExpression("\ntoken \\S")));
        writeFile(book("laptop") + ".sync",
                  QString(state).replace(QRegularExpression("\ntoken [^\n]*"), "\ntoken unknown-to-the-server").toUtf8());
        const Ran ran = sync("laptop");
        QVERIFY2(ran.status == 0, qPrintable(ran.err));
        const QStringList all{"Ann Smith=ann@example.org", "Bob Jones=bob@example.org", "Cat Lee=cat@example.org",
                              "Dan Brown=dan@example.org", "Eve Adams=eve@example.org"};
        QCOMPARE(serverPersons(), all);
        QStringList persons = personsOf(book("laptop"));
        persons.sort();
        QCOMPARE(persons, all);
    }

    // The settings are kept for a bare sync; the password never is.
    void passwordNeverStored()
    {
        startInStep();
        const QByteArray state = readFile(book("laptop") + ".sync");
        QVERIFY(state.contains(server_->url(addressBook()).toUtf8()));
        QVERIFY(!state.contains(kPassword.toUtf8()));
        QVERIFY(!readFile(book("laptop")).contains(kPassword.toUtf8()));
    }

    // A password typed into the URL is neither kept nor shown, whatever comes of the
    // sync; the user name in it is taken.
    void passwordInUrl_data()
    {
        QTest::addColumn<QString>("url");  // %1: the password typed, %2: the server's host and port
        QTest::addColumn<int>("status");
        QTest::newRow("the server reached") << "http://penwick:%1@%2/penwick/contacts/" << 0;
        QTest::newRow("no server there") << "http://penwick:%1@127.0.0.1:1/penwick/contacts/" << 1;
        QTest::newRow("not an address") << "http://penwick:%1@%2:99999/penwick/contacts/" << 1;
        QTest::newRow("a slash in the password") << "http://penwick:%1/x@%2/penwick/contacts/" << 0;
    }

    void passwordInUrl()
    {
        QFETCH(QString, url);
        QFETCH(int, status);
        const QString typed = "Typed-In-Url-77";
        writeFile(book("laptop"), "[Ann Smith]\r\nemail=ann@example.org\r\n");
        const QString hostAndPort = QUrl(server_->baseUrl()).authority();
        const Ran ran = run("laptop", {"sync", "--url", url.replace("%1", typed).replace("%2", hostAndPort), "--password-command",
                                       "cat '" + passwordFile() + "'"});
        QVERIFY2(ran.status == status, qPrintable(ran.err));
        QVERIFY2(ran.err.contains("The password in the URL was not kept"), qPrintable(ran.err));
        QVERIFY2(!(ran.out + ran.err).contains(typed), qPrintable(ran.err));
        const QString state = book("laptop") + ".sync";
        QCOMPARE(QFile::exists(state), status == 0);
        if (status != 0)
            return;
        QCOMPARE(serverPersons(), QStringList{"Ann Smith=ann@example.org"});
        QVERIFY(!readFile(state).contains(typed.toUtf8()));
        QVERIFY(readFile(state).contains("\nuser penwick\n"));
        QCOMPARE(modeOf(state), 0600);
    }

    // The state names a command that runs as the user: it is read only when it is the
    // user's own and no one else may write it, as ssh takes its configuration.
    void stateFileTrust_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("owner");  // -1: the user running the tests
        QTest::addColumn<QString>("mend");  // what the refusal tells to type; empty: the state is read
        QTest::newRow("others may write it") << 0646 << -1 << "chmod go-w '" + book("laptop") + ".sync'";
        QTest::newRow("its group may write it") << 0664 << -1 << "chmod go-w '" + book("laptop") + ".sync'";
        QTest::newRow("another user's") << 0600 << 4321 << "sudo chown ";
        QTest::newRow("others may read it: read, and made owner-only again") << 0644 << -1 << QString();
    }

    void stateFileTrust()
    {
        QFETCH(int, mode);
        QFETCH(int, owner);
        QFETCH(QString, mend);
        startInStep();
        const QString state = book("laptop") + ".sync";
        QCOMPARE(modeOf(state), 0600);
        // Its password command leaves a mark when it runs.
        const QString mark = path("ran");
        QFile::remove(mark);
        QByteArray text = readFile(state);
        text.replace("\npasswordcommand ", "\npasswordcommand touch '" + mark.toUtf8() + "'; ");
        writeFile(state, text);
        QVERIFY(::chmod(QFile::encodeName(state).constData(), mode_t(mode)) == 0);
        if (owner >= 0)
            QVERIFY(::chown(QFile::encodeName(state).constData(), uid_t(owner), gid_t(-1)) == 0);

        const Ran ran = sync("laptop");
        if (mend.isEmpty()) {
            QVERIFY2(ran.status == 0, qPrintable(ran.err));
            QVERIFY(QFile::exists(mark));
            QCOMPARE(modeOf(state), 0600);
            return;
        }
        QCOMPARE(ran.status, 1);
        QVERIFY2(ran.err.startsWith("penwick-book: " + state + " "), qPrintable(ran.err));
        QVERIFY2(ran.err.contains(mend), qPrintable(ran.err));
        QVERIFY(!QFile::exists(mark));
        QCOMPARE(readFile(state), text);
    }

    // Another server is not given the CA file and password command saved for the old one
    // unless they are given again; an empty value clears a saved one.
    void settingsGivenAgain_data()
    {
        QTest::addColumn<QStringList>("again");  // %base: the server's root, %ca: its CA, %command: the password command
        QTest::addColumn<QString>("failure");    // what the failure says; empty: the sync is done
        QTest::newRow("nothing given: all kept") << QStringList{} << QString();
        QTest::newRow("another URL: the CA file forgotten")
            << QStringList{"--url", "%base", "--password-command", "%command"} << "certificate is not trusted";
        QTest::newRow("another URL: the password command forgotten")
            << QStringList{"--url", "%base", "--ca-file", "%ca"} << "No terminal to ask the password on";
        QTest::newRow("another URL, both given again")
            << QStringList{"--url", "%base", "--ca-file", "%ca", "--password-command", "%command"} << QString();
        QTest::newRow("--ca-file \"\" clears it") << QStringList{"--ca-file", ""} << "certificate is not trusted";
        QTest::newRow("--password-command \"\" clears it") << QStringList{"--password-command", ""}
                                                              << "No terminal to ask the password on";
    }

    void settingsGivenAgain()
    {
        QFETCH(QStringList, again);
        QFETCH(QString, failure);
        if (server_->kind() == CardDavServer::Kind::Xandikos)
            QSKIP("Xandikos serves no https");
        CardDavServer secure(server_->kind(), kUser, kPassword, CardDavServer::Transport::Https);
        startWithAnn(secure);
        if (QTest::currentTestFailed())
            return;
        const QStringList first = firstSyncArgs(secure.url(addressBook())) + QStringList{"--ca-file", secure.caFile()};
        QVERIFY2(run("laptop", first).status == 0, "the first sync failed");
        const QByteArray before = readFile(book("laptop") + ".sync");

        const QString command = first[first.indexOf("--password-command") + 1];
        for (QString& word : again)
            word.replace("%base", secure.baseUrl()).replace("%ca", secure.caFile()).replace("%command", command);
        const Ran ran = run("laptop", QStringList{"sync"} + again);
        const bool forgets = again.contains("--url") && !failure.isEmpty();
        QCOMPARE(ran.err.contains("the saved CA file and password command are not used for it"), forgets);
        // The last sync's state says nothing of another address: a union, said so.
        QCOMPARE(ran.err.contains("this sync starts afresh, adding each side's persons to the other and removing no one"),
                 again.contains("--url"));
        if (!failure.isEmpty()) {
            QVERIFY2(ran.status == 1 && ran.err.contains(failure), qPrintable(ran.err));
            QCOMPARE(readFile(book("laptop") + ".sync"), before);
            return;
        }
        QVERIFY2(ran.status == 0, qPrintable(ran.err));
        const QByteArray state = readFile(book("laptop") + ".sync");
        QVERIFY(state.contains("\ncafile " + secure.caFile().toUtf8() + "\n"));
        QVERIFY(state.contains("\npasswordcommand " + command.toUtf8() + "\n"));
    }

    // Every wait ends: a server that trickles its answer a byte at a time, a password
    // command that never ends. PENWICK_SYNC_TIMEOUTS shortens the waits for the test.
    void timeouts_data()
    {
        QTest::addColumn<QString>("timeouts");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("trickleMs");  // the answer a byte every so often; 0: at once
        QTest::addColumn<QString>("passwordCommand");
        QTest::addColumn<QString>("expected");  // the error output's end
        const QByteArray login = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n"
                                 "Content-Length: 0\r\nConnection: close\r\n\r\n";
        const QByteArray slow = "HTTP/1.1 207 Multi-Status\r\nContent-Length: 80\r\n\r\n" + QByteArray(80, ' ');
        QTest::newRow("a server trickling its answer")
            << "silence=1,request=2" << slow << 100 << "echo pass"
            << " took longer than 2 s: the request was stopped.\n";
        // Each answer within the request's time, sent on from address to address: the
        // whole sync has its time too.
        const QByteArray onAndOn = "HTTP/1.1 301 Moved Permanently\r\nLocation: /u/book/\r\nContent-Length: 20\r\n\r\n"
                                   + QByteArray(20, ' ');
        QTest::newRow("a server trickling answer after answer")
            << "silence=1,request=3,sync=5" << onAndOn << 100 << "echo pass"
            << ": The sync took longer than 5 s in all: it was stopped while waiting for the answer to PROPFIND %url.\n";
        QTest::newRow("a password command that never ends")
            << "password=1" << login << 0 << "sleep 1000"
            << ": The password command did not end within 1 s and was stopped: sleep 1000\n";
        QTest::newRow("the variable misread")
            << "password=soon" << login << 0 << "echo pass"
            << ": PENWICK_SYNC_TIMEOUTS: \"password=soon\" is not silence=S, request=S, sync=S or password=S with S seconds, "
               "up to 86400.\n";
    }

    void timeouts()
    {
        QFETCH(QString, timeouts);
        QFETCH(QByteArray, answer);
        QFETCH(int, trickleMs);
        QFETCH(QString, passwordCommand);
        QFETCH(QString, expected);
        HostileServer server(answer);
        QVERIFY(server.listening());
        server.trickle(trickleMs);
        const QString mark = "PENWICK_TEST_MARK=" + QString::number(QCoreApplication::applicationPid()) + "-" + QTest::currentDataTag();
        const Ran ran = run("laptop",
                            {"sync", "--url", server.url("/u/book/"), "--user", kUser, "--password-command", passwordCommand},
                            {}, {"PENWICK_SYNC_TIMEOUTS=" + timeouts, mark});
        QCOMPARE(ran.status, 1);
        QVERIFY2(ran.err.endsWith(expected.replace("%url", server.url("/u/book/"))), qPrintable(ran.err));
        QCOMPARE(processesMarked(mark.toUtf8()), 0);
    }

    // A password command that leaves something running in the background, holding its
    // output, gives its password once it has ended and written its first line: the
    // sync goes on without waiting for what it left.
    void passwordCommandLeavesAChild()
    {
        writeFile(book("laptop"), "[Ann Smith]\r\nemail=ann@example.org\r\n");
        QStringList args = firstSyncArgs(server_->url(addressBook()));
        const QString left = path("left.pid");
        args[args.indexOf("--password-command") + 1] = "cat '" + passwordFile() + "'; sleep 30 & echo $! > '" + left + "'";
        const Ran ran = run("laptop", args, {}, {"PENWICK_SYNC_TIMEOUTS=password=3"});
        const pid_t child = readFile(left).trimmed().toInt();
        if (child > 0)
            ::kill(child, SIGKILL);
        QVERIFY2(ran.status == 0, qPrintable(ran.err));
        QCOMPARE(serverPersons(), QStringList{"Ann Smith=ann@example.org"});
    }

    // The temporary file of a save that was killed is removed by the next save.
    void stateLeftoversRemoved()
    {
        startInStep();
        const QString leftover = path(".laptop.htp.sync.99999.0.new");
        const QString another = path(".laptop.htp.sync.keep");
        writeFile(leftover, "penwick-sync 1\n");
        writeFile(another, "kept");
        QCOMPARE(sync("laptop").status, 0);
        QVERIFY(!QFile::exists(leftover));
        QVERIFY(QFile::exists(another));
    }

    // Addresses as users type them.
    void typedAddresses_data()
    {
        QTest::addColumn<QString>("url");  // %1: the server's host and port
        QTest::addColumn<QString>("failure");  // what the error output holds; empty: the sync is done
        QTest::newRow("no scheme for a plain http server")
            << "%1/penwick/contacts/" << "does not answer in https; if it is a plain http server, give the address as http://%1/penwick/contacts/";
        QTest::newRow("a blank in the path") << "http://%1/penwick/my book/" << QString();
    }

    void typedAddresses()
    {
        QFETCH(QString, url);
        QFETCH(QString, failure);
        QVERIFY(server_->makeAddressBook("/penwick/my book/"));
        writeFile(book("laptop"), "[Ann Smith]\r\nemail=ann@example.org\r\n");
        const QString hostAndPort = QUrl(server_->baseUrl()).authority();
        const Ran ran = run("laptop", firstSyncArgs(url.arg(hostAndPort)));
        if (failure.isEmpty()) {
            QVERIFY2(ran.status == 0, qPrintable(ran.err));
            QCOMPARE(server_->request("GET", "/penwick/my book/").status, 200);
            QVERIFY(readFile(book("laptop") + ".sync").contains("/penwick/my%20book/"));
            return;
        }
        QCOMPARE(ran.status, 1);
        QVERIFY2(ran.err.contains(failure.arg(hostAndPort)), qPrintable(ran.err));
    }

    // A server stopped in the middle of a first sync fails it; the next sync, a bare one,
    // completes it, duplicating no one and losing no one.
    void serverStoppedMidSync()
    {
        QByteArray content;
        constexpr int kPersons = 400;
        for (int i = 0; i < kPersons; ++i)
            content += "[Person " + QByteArray::number(i) + "]\r\nemail=p" + QByteArray::number(i) + "@example.org\r\n";
        writeFile(book("laptop"), content);
        QProcess process;
        process.start(PENWICK_BOOK, QStringList{"--book", book("laptop")} + firstSyncArgs(server_->url(addressBook())));
        QVERIFY(process.waitForStarted());
        QDeadlineTimer deadline(60000);
        while (server_->cardPaths(addressBook()).size() < 20 && !deadline.hasExpired()
               && process.state() == QProcess::Running)
            QTest::qWait(20);
        server_->stop();
        QVERIFY(process.waitForFinished(120000));
        QCOMPARE(process.exitCode(), 1);
        QCOMPARE(readFile(book("laptop")), content);

        QVERIFY2(server_->start(), qPrintable(server_->log()));
        const qsizetype madeBefore = server_->cardPaths(addressBook()).size();
        QVERIFY2(madeBefore >= 20 && madeBefore < kPersons, "the server was not stopped in the middle of the sync");
        QVERIFY(QFile::exists(book("laptop") + ".sync"));
        const Ran again = run("laptop", {"sync"});
        QVERIFY2(again.status == 0, qPrintable(again.err));
        QCOMPARE(cards().size(), kPersons);
        QCOMPARE(personsOf(book("laptop")).size(), kPersons);
        QCOMPARE(sync("desktop").status, 0);
        QCOMPARE(personsOf(book("desktop")).size(), kPersons);
    }

    void massRemovalGuard()
    {
        QByteArray content;
        for (int i = 0; i < 20; ++i)
            content += "[Person " + QByteArray::number(i) + "]\r\nemail=p" + QByteArray::number(i) + "@example.org\r\n";
        writeFile(book("laptop"), content);
        QCOMPARE(sync("laptop").status, 0);
        writeFile(book("laptop"), "[Person 0]\r\nemail=p0@example.org\r\n");
        const Ran refused = sync("laptop");
        QCOMPARE(refused.status, 1);
        // Of many, the first names and how many more.
        QVERIFY2(refused.err.contains("The sync would remove 19 of the 20 persons on the server (Person 1, Person 10, "
                                      "Person 11, Person 12, Person 13, Person 14, Person 15, Person 16, Person 17, "
                                      "Person 18 and 9 more); nothing was changed."),
                 qPrintable(refused.err));
        QCOMPARE(cards().size(), 20);
        const Ran forced = sync("laptop", {"--force"});
        QVERIFY2(forced.status == 0, qPrintable(forced.err));
        QCOMPARE(serverPersons(), QStringList{"Person 0=p0@example.org"});
    }

    void tls_data()
    {
        QTest::addColumn<bool>("trustTheCa");
        QTest::addColumn<bool>("withScheme");
        QTest::newRow("the test CA given") << true << true;
        QTest::newRow("no scheme: https") << true << false;
        QTest::newRow("no CA given") << false << true;
    }

    void tls()
    {
        QFETCH(bool, trustTheCa);
        QFETCH(bool, withScheme);
        if (server_->kind() == CardDavServer::Kind::Xandikos)
            QSKIP("Xandikos serves no https");
        CardDavServer secure(server_->kind(), kUser, kPassword, CardDavServer::Transport::Https);
        startWithAnn(secure);
        if (QTest::currentTestFailed())
            return;
        QString url = secure.url(addressBook());
        if (!withScheme)
            url.remove(QRegularExpression("^https://"));
        QStringList args = firstSyncArgs(url);
        if (trustTheCa)
            args << "--ca-file" << secure.caFile();
        const Ran ran = run("laptop", args);
        if (trustTheCa) {
            QVERIFY2(ran.status == 0, qPrintable(ran.err));
            QCOMPARE(secure.request("GET", addressBook()).status, 200);
        } else {
            QVERIFY2(ran.status == 1, qPrintable(ran.err));
            QVERIFY2(ran.err.contains("certificate"), qPrintable(ran.err));
            QVERIFY(!QFile::exists(book("laptop") + ".sync"));
        }
    }

    // The address book found from the server's root; with two, the choice is the user's.
    void discovery()
    {
        writeFile(book("laptop"), "[Ann Smith]\r\nemail=ann@example.org\r\n");
        Ran ran = run("laptop", firstSyncArgs(server_->baseUrl()));
        QVERIFY2(ran.status == 0, qPrintable(ran.err));
        QCOMPARE(serverPersons(), QStringList{"Ann Smith=ann@example.org"});

        QVERIFY(server_->makeAddressBook(server_->homePath() + "work/", "Work"));
        QFile::remove(book("desktop") + ".sync");
        ran = run("desktop", firstSyncArgs(server_->baseUrl()));
        QCOMPARE(ran.status, 1);
        // Names in a column, URLs in the next, nothing glued to a URL.
        QStringList lines = ran.err.split('\n');
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines[0], "penwick-book: The server holds several address books:");
        QCOMPARE(lines[3], "choose one with --addressbook NAME.");
        QCOMPARE(lines[4], "");
        lines = lines.mid(1, 2);
        lines.sort();
        const QRegularExpression row("^  (\\S.*\\S)  +(http://\\S+)$");
        const QRegularExpressionMatch work = row.match(lines.filter("Work").value(0));
        const QRegularExpressionMatch contacts = row.match(lines.filter(server_->url(addressBook())).value(0));
        QVERIFY2(work.hasMatch() && contacts.hasMatch(), qPrintable(lines.join('\n')));
        QCOMPARE(work.captured(2), server_->url(server_->homePath() + "work/"));
        QCOMPARE(work.capturedStart(2), contacts.capturedStart(2));
        ran = run("desktop", firstSyncArgs(server_->baseUrl()) + QStringList{"--addressbook", "Work"});
        QVERIFY2(ran.status == 0, qPrintable(ran.err));
        QVERIFY(personsOf(book("desktop")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSync)
#include "tst_sync.moc"
