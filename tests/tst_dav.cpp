// The CardDAV client against a real Radicale, and against a hostile server for the
// answers no real server sends.
#include "tests/radicale_server.h"

#include <QtTest>

namespace {

const QString kUser = "penwick";
const QString kPassword = "s3cret:pass";
const QString kContacts = "/penwick/contacts/";

const QByteArray kCard =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:ann-1\r\nFN:Ann\r\nN:;Ann;;;\r\nEMAIL:ann@example.org\r\nEND:VCARD\r\n";

} // namespace

class TestDav : public QObject {
    Q_OBJECT

private slots:
    void fixtureKeepsCardsAndPortAcrossRestart_data();
    void fixtureKeepsCardsAndPortAcrossRestart();
};

void TestDav::fixtureKeepsCardsAndPortAcrossRestart_data()
{
    QTest::addColumn<RadicaleServer::Transport>("transport");
    QTest::newRow("http") << RadicaleServer::Transport::Http;
    QTest::newRow("https") << RadicaleServer::Transport::Https;
}

void TestDav::fixtureKeepsCardsAndPortAcrossRestart()
{
    QFETCH(RadicaleServer::Transport, transport);
    SKIP_WITHOUT_RADICALE();
    RadicaleServer server(kUser, kPassword, transport);
    QVERIFY2(server.start(), qPrintable(server.log()));
    QVERIFY2(server.makeAddressBook(kContacts), qPrintable(server.log()));
    const QString card = kContacts + "ann-1.vcf";
    QCOMPARE(server.request("PUT", card, kCard, {{"Content-Type", "text/vcard"}}).status, 201);
    const quint16 port = server.port();

    server.stop();
    QVERIFY(!server.running());
    QCOMPARE(server.request("GET", card).status, 0);

    QVERIFY2(server.start(), qPrintable(server.log()));
    QCOMPARE(server.port(), port);
    const RadicaleServer::Answer answer = server.request("GET", card);
    QCOMPARE(answer.status, 200);
    QVERIFY(answer.body.contains("EMAIL:ann@example.org"));
}

QTEST_GUILESS_MAIN(TestDav)
#include "tst_dav.moc"
