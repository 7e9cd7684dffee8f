// penwick-book sync against a real CardDAV server (Radicale): two books, "laptop" and
// "desktop", syncing through it, and a phone's changes made on the server directly.
// What each book and the server hold is read from the files: the books' persons, and
// the cards in the server's storage.
#include "radicale_server.h"
#include "store/book.h"
#include "test_files.h"
#include "vcard/vcard.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <csignal>

namespace {

const QString kUser = "penwick";
const QString kPassword = "s3cret-Pa55";
const QString kAddressBook = "/penwick/contacts/";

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

} // namespace

class TestSync : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    std::unique_ptr<RadicaleServer> server_;

    QString path(const QString& name) const { return dir_.filePath(name); }
    QString book(const QString& who) const { return path(who + ".htp"); }
    QString passwordFile() const { return path("password"); }

    // penwick-book on a book; a first sync is given the server's settings.
    Ran run(const QString& who, QStringList args, const QByteArray& input = {}) const
    {
        QProcess process;
        process.start(PENWICK_BOOK, QStringList{"--book", book(who)} + args);
        process.write(input);
        process.closeWriteChannel();
        if (!process.waitForFinished(300000))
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
        return run(who, (first ? firstSyncArgs(server_->url(kAddressBook)) : QStringList{"sync"}) + more);
    }

    // The cards in the server's storage, by file name.
    QMap<QString, QByteArray> cards() const
    {
        QMap<QString, QByteArray> found;
        const QDir folder(server_->storageFolder() + "/collection-root" + kAddressBook);
        for (const QString& name : folder.entryList({"*.vcf"}, QDir::Files))
            found[name] = readFile(folder.filePath(name));
        return found;
    }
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
    // The storage file of the card whose FN is `name`.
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
        const QStringList words = step.split('|');
        const QString verb = words[0];
        if (verb == "put") {  // put|FILE|NAME|ADDRESS (no address: a card without one)
            QByteArray card = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:phone-" + words[1].toUtf8() + "\r\nFN:"
                              + words[2].toUtf8() + "\r\nN:" + words[2].toUtf8() + ";;;;\r\n";
            if (words.size() > 3)
                card += "EMAIL;TYPE=INTERNET:" + words[3].toUtf8() + "\r\n";
            card += "TEL:+1 555 0100\r\nEND:VCARD\r\n";
            const auto answer = server_->request("PUT", kAddressBook + words[1], card, {{"Content-Type", "text/vcard"}});
            QVERIFY2(answer.status == 201, qPrintable(answer.error + answer.body));
            return;
        }
        const QString file = cardNamed(words[1]);
        QVERIFY2(!file.isEmpty(), qPrintable("no card of " + words[1]));
        if (verb == "delete") {  // delete|NAME
            QCOMPARE(server_->request("DELETE", kAddressBook + file).status, 200);
            return;
        }
        QByteArray card = server_->request("GET", kAddressBook + file).body;
        if (verb == "rename") {  // rename|NAME|NEW NAME, as a phone writes both names
            QString text = QString::fromUtf8(card);
            text.replace("FN:" + words[1], "FN:" + words[2]);
            text.replace(QRegularExpression("\nN:[^\r\n]*"), "\nN:" + words[2] + ";;;;");
            card = text.toUtf8();
        } else if (verb == "readdress") {  // readdress|NAME|ADDRESS
            const qsizetype at = card.indexOf("EMAIL");
            const qsizetype colon = card.indexOf(':', at);
            const qsizetype end = card.indexOf('\r', colon);
            card.replace(colon + 1, end - colon - 1, words[2].toUtf8());
        }
        const auto answer = server_->request("PUT", kAddressBook + file, card, {{"Content-Type", "text/vcard"}});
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
    void initTestCase()
    {
        SKIP_WITHOUT_RADICALE();
        QVERIFY(dir_.isValid());
        writeFile(passwordFile(), kPassword.toUtf8() + "\n");
    }

    void init()
    {
        SKIP_WITHOUT_RADICALE();
        for (const char* who : {"laptop", "desktop"}) {
            for (const char* suffix : {"", ".sync"})
                QFile::remove(book(who) + suffix);
        }
        server_ = std::make_unique<RadicaleServer>(kUser, kPassword);
        QVERIFY2(server_->start(), qPrintable(server_->log()));
        QVERIFY(server_->makeAddressBook(kAddressBook));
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
                          "EMAIL;TYPE=INTERNET:gus@example.org\r\nX-PHONE-THING:kept\r\n" + photo + "END:VCARD\r\n";
        QCOMPARE(server_->request("PUT", kAddressBook + "whole.vcf", card, {{"Content-Type", "text/vcard"}}).status, 201);
        const QByteArray before = server_->request("GET", kAddressBook + "whole.vcf").body;
        QCOMPARE(sync("laptop").status, 0);
        step("laptop readdress Gus Grey|gus@new.example.org");
        const Ran ran = sync("laptop");
        QVERIFY2(ran.status == 0, qPrintable(ran.err));
        const QByteArray after = server_->request("GET", kAddressBook + "whole.vcf").body;
        QByteArray expected = before;
        expected.replace("gus@example.org", "gus@new.example.org");
        QCOMPARE(after, expected);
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
        writeFile(book("laptop"), "[Ann Smith]\r\nemail=ann@example.org\r\n");
        const QByteArray bookBefore = readFile(book("laptop"));
        const Ran ran = run("laptop", {"sync", "--url", server_->url(kAddressBook), "--user", kUser,
                                       "--password-command", "echo wrong"});
        QCOMPARE(ran.status, 1);
        QVERIFY2(ran.err.contains("refused"), qPrintable(ran.err));
        QCOMPARE(readFile(book("laptop")), bookBefore);
        QVERIFY(cards().isEmpty());
        QVERIFY(!QFile::exists(book("laptop") + ".sync"));
    }

    // The settings are kept for a bare sync; the password never is.
    void passwordNeverStored()
    {
        startInStep();
        const QByteArray state = readFile(book("laptop") + ".sync");
        QVERIFY(state.contains(server_->url(kAddressBook).toUtf8()));
        QVERIFY(!state.contains(kPassword.toUtf8()));
        QVERIFY(!readFile(book("laptop")).contains(kPassword.toUtf8()));
    }

    // A server stopped in the middle of a sync fails it; the next sync completes it,
    // duplicating no one and losing no one.
    void serverStoppedMidSync()
    {
        QByteArray content;
        constexpr int kPersons = 400;
        for (int i = 0; i < kPersons; ++i)
            content += "[Person " + QByteArray::number(i) + "]\r\nemail=p" + QByteArray::number(i) + "@example.org\r\n";
        writeFile(book("laptop"), content);
        QProcess process;
        process.start(PENWICK_BOOK, QStringList{"--book", book("laptop")} + firstSyncArgs(server_->url(kAddressBook)));
        QDeadlineTimer deadline(60000);
        while (cards().size() < 20 && !deadline.hasExpired() && process.state() == QProcess::Running)
            QTest::qWait(20);
        server_->stop();
        QVERIFY(process.waitForFinished(120000));
        QCOMPARE(process.exitCode(), 1);
        const int madeBefore = cards().size();
        QVERIFY2(madeBefore < kPersons, "the server was stopped too late to cut the sync");
        QCOMPARE(readFile(book("laptop")), content);

        QVERIFY(server_->start());
        const Ran again = sync("laptop");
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
        QVERIFY2(refused.err.contains("19 of the 20"), qPrintable(refused.err));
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
        RadicaleServer secure(kUser, kPassword, RadicaleServer::Transport::Https);
        QVERIFY2(secure.start(), qPrintable(secure.log()));
        QVERIFY(secure.makeAddressBook(kAddressBook));
        writeFile(book("laptop"), "[Ann Smith]\r\nemail=ann@example.org\r\n");
        QString url = secure.url(kAddressBook);
        if (!withScheme)
            url.remove(QRegularExpression("^https://"));
        QStringList args = firstSyncArgs(url);
        if (trustTheCa)
            args << "--ca-file" << secure.caFile();
        const Ran ran = run("laptop", args);
        if (trustTheCa) {
            QVERIFY2(ran.status == 0, qPrintable(ran.err));
            QCOMPARE(secure.request("GET", kAddressBook).status, 200);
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

        QVERIFY(server_->makeAddressBook("/penwick/work/", "Work"));
        QFile::remove(book("desktop") + ".sync");
        ran = run("desktop", firstSyncArgs(server_->baseUrl()));
        QCOMPARE(ran.status, 1);
        QVERIFY2(ran.err.contains("--addressbook") && ran.err.contains("Work"), qPrintable(ran.err));
        ran = run("desktop", firstSyncArgs(server_->baseUrl()) + QStringList{"--addressbook", "Work"});
        QVERIFY2(ran.status == 0, qPrintable(ran.err));
        QVERIFY(personsOf(book("desktop")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSync)
#include "tst_sync.moc"
