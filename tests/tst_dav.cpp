// The CardDAV client against a real Radicale, and against a hostile server for the
// answers no real server sends. The test server itself is tried on Xandikos too.
#include "platform/sysutils.h"
#include "dav/dav.h"
#include "dav/dav_answer.h"
#include "dav/dav_origin.h"
#include "tests/carddav_server.h"
#include "tests/hostile_server.h"

#include <QNetworkInterface>
#include <QtTest>
#include <algorithm>
#include <map>

namespace {

const QString kUser = "penwick";
const QString kPassword = "s3cret:pass";
const QString kContacts = "/penwick/contacts/";
// The client's own tests run on Radicale: its https, its login and its redirects; the
// sync's tests run it on Xandikos too.
constexpr CardDavServer::Kind kRadicale = CardDavServer::Kind::Radicale;

std::string card(const std::string& uid, const std::string& name)
{
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nFN:" + name + "\r\nN:;" + name + ";;;\r\nEND:VCARD\r\n";
}

// The options of a client for the URL, logging in as the test user; `asked` counts the
// times the password was asked.
dav::Options options(const QString& url, int& asked, const QString& password = kPassword)
{
    dav::Options options;
    options.url = url.toStdString();
    options.user = kUser.toStdString();
    options.password = [&asked, password] {
        ++asked;
        return password.toStdString();
    };
    options.timeoutMs = 20000;
    return options;
}

// The message of the Exception that `run` raises; empty when it raises none.
QString failure(const std::function<void()>& run)
{
    try {
        run();
    } catch (const Exception& e) {
        return QString::fromStdString(e.Message());
    }
    return {};
}

QStringList booksOf(const std::vector<dav::AddressBook>& books)
{
    QStringList shown;
    for (const dav::AddressBook& book : books)
        shown << QString::fromStdString(book.url + " " + book.name);
    shown.sort();
    return shown;
}

std::map<std::string, std::string> etagsOf(const std::vector<dav::Item>& items)
{
    std::map<std::string, std::string> etags;
    for (const dav::Item& item : items)
        etags[item.href] = item.etag;
    return etags;
}

// The cards fetch() hands over, in the order it hands them.
std::vector<dav::Item> fetched(dav::Client& client, const std::string& book, const std::vector<std::string>& hrefs)
{
    std::vector<dav::Item> items;
    client.fetch(book, hrefs, [&items](dav::Item&& item) { items.push_back(std::move(item)); });
    return items;
}

QByteArray httpAnswer(const QByteArray& statusLine, const QByteArray& body, const QByteArray& headers = {})
{
    return "HTTP/1.1 " + statusLine + "\r\nContent-Type: application/xml; charset=utf-8\r\nContent-Length: "
           + QByteArray::number(body.size()) + "\r\nConnection: close\r\n" + headers + "\r\n" + body;
}

QByteArray multistatus(const QByteArray& responses, const QByteArray& prologue = {})
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + prologue
           + "<D:multistatus xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\">" + responses
           + "</D:multistatus>";
}

// A response of a multiget: the card at the href, as XML carries it.
QByteArray cardResponse(const QByteArray& href, const QByteArray& card)
{
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop><D:getetag>\"e-" + href
           + "\"</D:getetag><C:address-data>" + card
           + "</C:address-data></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

QByteArray member(const QByteArray& href)
{
    return "<D:response><D:href>" + href
           + "</D:href><D:propstat><D:prop><D:getetag>\"1\"</D:getetag></D:prop>"
             "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

} // namespace

class TestDav : public QObject {
    Q_OBJECT

private slots:
    void fixtureKeepsCardsAndPortAcrossRestart_data();
    void fixtureKeepsCardsAndPortAcrossRestart();
    void findsAddressBooks_data();
    void findsAddressBooks();
    void cardsRoundTrip();
    void manyWritesAtOnceAskThePasswordOnce();
    void conditionalWrites_data();
    void conditionalWrites();
    void wrongPasswordIsRefused();
    void certificateTrustedOnlyWithItsCa_data();
    void certificateTrustedOnlyWithItsCa();
    void stoppedServerIsUnreachable();
    void serverStoppedDuringWrites();
    void silentServerTimesOut();
    void passwordStaysOffPlainHttp();
    void passwordGoesOnlyWhereSafe_data();
    void typedUrls_data();
    void typedUrls();
    void passwordGoesOnlyWhereSafe();
    void hrefsInsideTheAddressBook_data();
    void hrefsInsideTheAddressBook();
    void hostileAnswersAreRefused_data();
    void hostileAnswersAreRefused();
    void listingsAreAskedOnce_data();
    void listingsAreAskedOnce();
    void answerSplitAnywhere_data();
    void answerSplitAnywhere();
    void hostileAnswersInPieces_data();
    void hostileAnswersInPieces();
};

void TestDav::fixtureKeepsCardsAndPortAcrossRestart_data()
{
    QTest::addColumn<CardDavServer::Kind>("kind");
    QTest::addColumn<CardDavServer::Transport>("transport");
    QTest::newRow("radicale, http") << kRadicale << CardDavServer::Transport::Http;
    QTest::newRow("radicale, https") << kRadicale << CardDavServer::Transport::Https;
    QTest::newRow("xandikos, http") << CardDavServer::Kind::Xandikos << CardDavServer::Transport::Http;
}

void TestDav::fixtureKeepsCardsAndPortAcrossRestart()
{
    QFETCH(CardDavServer::Kind, kind);
    QFETCH(CardDavServer::Transport, transport);
    SKIP_WITHOUT_SERVER(kind);
    CardDavServer server(kind, kUser, kPassword, transport);
    QVERIFY2(server.start(), qPrintable(server.log()));
    const QString book = server.homePath() + "contacts/";
    QVERIFY2(server.makeAddressBook(book), qPrintable(server.log()));
    const QString href = book + "ann-1.vcf";
    const QByteArray ann = QByteArray::fromStdString(card("ann-1", "Ann"));
    QCOMPARE(server.request("PUT", href, ann, {{"Content-Type", "text/vcard"}}).status, 201);
    const quint16 port = server.port();

    server.stop();
    QVERIFY(!server.running());
    QCOMPARE(server.request("GET", href).status, 0);

    QVERIFY2(server.start(), qPrintable(server.log()));
    QCOMPARE(server.port(), port);
    const CardDavServer::Answer answer = server.request("GET", href);
    QCOMPARE(answer.status, 200);
    QVERIFY(answer.body.contains("FN:Ann"));
    QCOMPARE(server.cardPaths(book), QStringList{href});
    QCOMPARE(server.cards(book).keys(), QStringList{"ann-1.vcf"});
    QCOMPARE(server.cards(book).first(), answer.body);
}

void TestDav::findsAddressBooks_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("expected");  // path and name
    const QStringList both = {"/penwick/contacts/ Friends & Family", "/penwick/work/ Work"};
    QTest::newRow("the server's root") << "/" << both;
    QTest::newRow("the user's principal") << "/penwick/" << both;
    QTest::newRow("an address book") << kContacts << QStringList{both[0]};
    QTest::newRow("an address book, no final slash") << "/penwick/work" << QStringList{both[1]};
    // Radicale answers /.well-known/carddav by a redirect to its root.
    QTest::newRow("no collection: from /.well-known/carddav") << "/penwick/nothing/" << both;
}

void TestDav::findsAddressBooks()
{
    QFETCH(QString, path);
    QFETCH(QStringList, expected);
    SKIP_WITHOUT_SERVER(kRadicale);
    CardDavServer server(kRadicale, kUser, kPassword);
    QVERIFY2(server.start(), qPrintable(server.log()));
    QVERIFY(server.makeAddressBook(kContacts, "Friends & Family"));
    QVERIFY(server.makeAddressBook("/penwick/work/", "Work"));

    int asked = 0;
    dav::Client client(options(server.url(path), asked));
    QStringList urls;
    for (const QString& book : expected)
        urls << server.url(book);
    QCOMPARE(booksOf(client.addressBooks()), urls);
    QCOMPARE(asked, 1);
}

// Cards written, listed, fetched and followed by sync token, as a sync does.
void TestDav::cardsRoundTrip()
{
    SKIP_WITHOUT_SERVER(kRadicale);
    CardDavServer server(kRadicale, kUser, kPassword);
    QVERIFY2(server.start(), qPrintable(server.log()));
    QVERIFY(server.makeAddressBook(kContacts));
    int asked = 0;
    dav::Client client(options(server.baseUrl(), asked));
    const std::string book = server.url(kContacts).toStdString();
    const std::string annHref = kContacts.toStdString() + "ann.vcf";
    const std::string joergHref = kContacts.toStdString() + "j%C3%B6rg%20m.vcf";
    const std::string ann = card("ann", "Ann");
    const std::string joerg = card("joerg", "J\xC3\xB6rg M\xC3\xBCller \xE6\x97\xA5\xE6\x9C\xAC");

    const std::vector<dav::Written> made = client.write({{annHref, ann, {}, false}, {joergHref, joerg, {}, false}});
    QCOMPARE(made.size(), size_t(2));
    for (const dav::Written& written : made) {
        QCOMPARE(written.status, dav::Written::Status::Done);
        QVERIFY(!written.etag.empty());
    }
    const std::map<std::string, std::string> etags = {{annHref, made[0].etag}, {joergHref, made[1].etag}};
    QCOMPARE(etagsOf(client.list(book)), etags);
    const std::optional<dav::Changes> all = client.changesSince(book, "");
    QVERIFY(all);
    QCOMPARE(etagsOf(all->changed), etags);
    QVERIFY(all->removed.empty());

    std::map<std::string, std::string> cards;
    for (const dav::Item& item : fetched(client, book, {annHref, joergHref})) {
        QCOMPARE(item.etag, etags.at(item.href));
        cards[item.href] = item.card;
    }
    QCOMPARE(cards, (std::map<std::string, std::string>{{annHref, ann}, {joergHref, joerg}}));

    const std::string changed = card("ann", "Ann Other");
    const std::vector<dav::Written> edits =
        client.write({{annHref, changed, made[0].etag, false}, {joergHref, {}, made[1].etag, true}});
    QCOMPARE(edits[0].status, dav::Written::Status::Done);
    QCOMPARE(edits[1].status, dav::Written::Status::Done);
    const int before = client.requests();
    const std::optional<dav::Changes> since = client.changesSince(book, all->token);
    QVERIFY(since);
    QCOMPARE(etagsOf(since->changed), (std::map<std::string, std::string>{{annHref, edits[0].etag}}));
    QCOMPARE(since->removed, std::vector<std::string>{joergHref});
    QVERIFY(since->token != all->token);

    const std::vector<dav::Item> left = fetched(client, book, {annHref, joergHref});
    QCOMPARE(left.size(), size_t(1));
    QCOMPARE(left[0].card, changed);
    QCOMPARE(client.requests() - before, 2);
    QVERIFY(!client.changesSince(book, "http://radicale.org/ns/sync/made-up"));
    QCOMPARE(asked, 1);

    // A one-change sync from a new client: the changes and the changed card, the
    // password sent with the first request instead of after the server's 401.
    dav::Client next(options(server.baseUrl(), asked));
    const std::string later = card("ann", "Ann Later");
    QCOMPARE(client.write({{annHref, later, edits[0].etag, false}}).at(0).status, dav::Written::Status::Done);
    const std::optional<dav::Changes> one = next.changesSince(book, since->token);
    QVERIFY(one);
    QCOMPARE(one->changed.size(), size_t(1));
    QCOMPARE(fetched(next, book, {one->changed[0].href}).at(0).card, later);
    QCOMPARE(next.requests(), 2);
    QCOMPARE(asked, 2);
}

// A first sync's writes go many at a time, and the password is asked once although
// the first of them all meet the server's 401.
void TestDav::manyWritesAtOnceAskThePasswordOnce()
{
    SKIP_WITHOUT_SERVER(kRadicale);
    CardDavServer server(kRadicale, kUser, kPassword);
    QVERIFY2(server.start(), qPrintable(server.log()));
    QVERIFY(server.makeAddressBook(kContacts));
    int asked = 0;
    dav::Client client(options(server.baseUrl(), asked));
    const std::string book = server.url(kContacts).toStdString();

    const int count = 60;
    std::vector<dav::Write> writes;
    std::vector<std::string> hrefs;
    for (int i = 0; i < count; ++i) {
        const std::string uid = "person-" + std::to_string(i);
        hrefs.push_back(kContacts.toStdString() + uid + ".vcf");
        writes.push_back({hrefs.back(), card(uid, "Person " + std::to_string(i)), {}, false});
    }
    const std::vector<dav::Written> written = client.write(writes);
    QCOMPARE(asked, 1);
    QCOMPARE(int(written.size()), count);
    for (const dav::Written& one : written)
        QCOMPARE(one.status, dav::Written::Status::Done);

    // With hrefs of cards that are not there, more than one request asks for: the cards
    // come in two answers, and those not there are not among them.
    std::vector<std::string> wanted = hrefs;
    for (int i = 0; i < 1000; ++i)
        wanted.push_back(kContacts.toStdString() + "absent-" + std::to_string(i) + ".vcf");
    const std::vector<dav::Item> got = fetched(client, book, wanted);
    QCOMPARE(int(got.size()), count);
    std::map<std::string, std::string> cards;
    for (const dav::Item& item : got)
        cards[item.href] = item.card;
    for (int i = 0; i < count; ++i)
        QCOMPARE(cards[hrefs[i]], writes[i].card);
    QCOMPARE(int(client.list(book).size()), count);
}

void TestDav::conditionalWrites_data()
{
    QTest::addColumn<QString>("href");
    QTest::addColumn<bool>("remove");
    QTest::addColumn<bool>("withStaleEtag");  // else If-None-Match: *
    QTest::addColumn<dav::Written::Status>("expected");
    const QString ann = kContacts + "ann.vcf";
    const QString gone = kContacts + "gone.vcf";
    QTest::newRow("PUT, stale If-Match") << ann << false << true << dav::Written::Status::Changed;
    QTest::newRow("PUT, If-None-Match on a card") << ann << false << false << dav::Written::Status::Changed;
    QTest::newRow("DELETE, stale If-Match") << ann << true << true << dav::Written::Status::Changed;
    QTest::newRow("PUT, If-Match on a card gone") << gone << false << true << dav::Written::Status::Changed;
    QTest::newRow("DELETE of a card gone") << gone << true << true << dav::Written::Status::Gone;
}

// The card was changed (or removed) by someone else after the client read its ETag.
void TestDav::conditionalWrites()
{
    QFETCH(QString, href);
    QFETCH(bool, remove);
    QFETCH(bool, withStaleEtag);
    QFETCH(dav::Written::Status, expected);
    SKIP_WITHOUT_SERVER(kRadicale);
    CardDavServer server(kRadicale, kUser, kPassword);
    QVERIFY2(server.start(), qPrintable(server.log()));
    QVERIFY(server.makeAddressBook(kContacts));
    const CardDavServer::Headers vcard = {{"Content-Type", "text/vcard"}};
    for (const QString uid : {"ann", "gone"})
        QCOMPARE(server.request("PUT", kContacts + uid + ".vcf", QByteArray::fromStdString(card(uid.toStdString(), "Ann")), vcard).status,
                 201);
    const std::string stale = server.request("GET", href).etag.toStdString();
    QVERIFY(!stale.empty());
    const int replaced =
        server.request("PUT", kContacts + "ann.vcf", QByteArray::fromStdString(card("ann", "Ann B")), vcard).status;
    QVERIFY2(replaced == 201 || replaced == 204, qPrintable(QString::number(replaced)));
    QCOMPARE(server.request("DELETE", kContacts + "gone.vcf").status, 200);

    int asked = 0;
    dav::Client client(options(server.baseUrl(), asked));
    const std::vector<dav::Written> written =
        client.write({{href.toStdString(), remove ? std::string() : card("ann", "Ann C"),
                       withStaleEtag ? stale : std::string(), remove}});
    QCOMPARE(written.at(0).status, expected);
    QCOMPARE(server.request("GET", kContacts + "ann.vcf").body, QByteArray::fromStdString(card("ann", "Ann B")));
}

void TestDav::wrongPasswordIsRefused()
{
    SKIP_WITHOUT_SERVER(kRadicale);
    CardDavServer server(kRadicale, kUser, kPassword);
    QVERIFY2(server.start(), qPrintable(server.log()));
    QVERIFY(server.makeAddressBook(kContacts));
    int asked = 0;
    dav::Client client(options(server.url(kContacts), asked, "wrong"));
    const QString message = failure([&] { client.list(server.url(kContacts).toStdString()); });
    QVERIFY2(message.startsWith("The server refused the user name or password"), qPrintable(message));
    QCOMPARE(asked, 1);
}

void TestDav::certificateTrustedOnlyWithItsCa_data()
{
    QTest::addColumn<bool>("caGiven");
    QTest::newRow("its CA given") << true;
    QTest::newRow("no CA given") << false;
}

void TestDav::certificateTrustedOnlyWithItsCa()
{
    QFETCH(bool, caGiven);
    SKIP_WITHOUT_SERVER(kRadicale);
    CardDavServer server(kRadicale, kUser, kPassword, CardDavServer::Transport::Https);
    QVERIFY2(server.start(), qPrintable(server.log()));
    QVERIFY(server.makeAddressBook(kContacts, "Contacts"));
    int asked = 0;
    dav::Options given = options(server.baseUrl(), asked);
    if (caGiven)
        given.caFile = server.caFile().toStdString();
    dav::Client client(given);
    std::vector<dav::AddressBook> books;
    const QString message = failure([&] { books = client.addressBooks(); });
    if (caGiven) {
        QVERIFY2(message.isEmpty(), qPrintable(message));
        QCOMPARE(booksOf(books), QStringList{server.url(kContacts) + " Contacts"});
    } else {
        QVERIFY2(message.startsWith("The server's certificate is not trusted: "), qPrintable(message));
        QVERIFY2(message.contains("--ca-file"), qPrintable(message));
        // Asked before the first request, as curl -u asks; the handshake failed before
        // any request went.
        QCOMPARE(asked, 1);
    }
}

void TestDav::stoppedServerIsUnreachable()
{
    SKIP_WITHOUT_SERVER(kRadicale);
    CardDavServer server(kRadicale, kUser, kPassword);
    QVERIFY2(server.start(), qPrintable(server.log()));
    QVERIFY(server.makeAddressBook(kContacts));
    int asked = 0;
    dav::Client client(options(server.baseUrl(), asked));
    const std::string book = server.url(kContacts).toStdString();
    QVERIFY(client.list(book).empty());
    server.stop();
    const QString message = failure([&] { client.list(book); });
    QCOMPARE(message, "Unable to reach " + server.url(kContacts) + ": the connection was refused (is the server running?)");
}

// The server goes away while many writes are in flight: the client says so, and what
// reached the server is whole.
void TestDav::serverStoppedDuringWrites()
{
    SKIP_WITHOUT_SERVER(kRadicale);
    CardDavServer server(kRadicale, kUser, kPassword);
    QVERIFY2(server.start(), qPrintable(server.log()));
    QVERIFY(server.makeAddressBook(kContacts));
    dav::Options given;
    given.url = server.baseUrl().toStdString();
    given.user = kUser.toStdString();
    given.password = [&server] {
        QTimer::singleShot(300, [&server] { server.stop(); });
        return kPassword.toStdString();
    };
    dav::Client client(given);
    std::vector<dav::Write> writes;
    for (int i = 0; i < 300; ++i) {
        const std::string uid = "person-" + std::to_string(i);
        writes.push_back({kContacts.toStdString() + uid + ".vcf", card(uid, "Person " + std::to_string(i)), {}, false});
    }
    const QString message = failure([&] { client.write(writes); });
    QVERIFY2(message.startsWith("Unable to reach " + server.baseUrl()), qPrintable(message));

    QVERIFY2(server.start(), qPrintable(server.log()));
    const std::vector<dav::Item> listed = client.list(server.url(kContacts).toStdString());
    QVERIFY(listed.size() < writes.size());
    std::vector<std::string> hrefs;
    for (const dav::Item& item : listed)
        hrefs.push_back(item.href);
    const std::vector<dav::Item> got = fetched(client, server.url(kContacts).toStdString(), hrefs);
    QCOMPARE(got.size(), listed.size());
    for (const dav::Item& item : got) {
        const auto written = std::find_if(writes.begin(), writes.end(),
                                          [&](const dav::Write& write) { return write.href == item.href; });
        QVERIFY(written != writes.end());
        QCOMPARE(item.card, written->card);
    }
}

void TestDav::silentServerTimesOut()
{
    HostileServer server({});
    QVERIFY(server.listening());
    int asked = 0;
    dav::Options given = options(server.url("/"), asked);
    given.timeoutMs = 300;
    dav::Client client(given);
    const QString message = failure([&] { client.list(server.url("/u/book/").toStdString()); });
    QCOMPARE(message, "Unable to reach " + server.url("/u/book/") + ": no answer within 1 s");
    QVERIFY(server.received().startsWith("PROPFIND /u/book/ "));
}

// Over plain http to another machine the password would cross the network readable:
// the client stops at the server's 401 without asking it.
void TestDav::passwordStaysOffPlainHttp()
{
    QHostAddress outward;
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            outward = address;
    }
    if (outward.isNull())
        QSKIP("this machine has no address but the loopback one");
    HostileServer server("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n"
                         "Content-Length: 0\r\nConnection: close\r\n\r\n",
                         outward);
    QVERIFY(server.listening());
    int asked = 0;
    dav::Client client(options(server.url("/"), asked));
    const QString message = failure([&] { client.addressBooks(); });
    QCOMPARE(message, "Will not send the password over plain http to " + outward.toString() + ": give an https:// address");
    QCOMPARE(asked, 0);
    QVERIFY(server.received().startsWith("PROPFIND "));
    QVERIFY(!server.received().toLower().contains("authorization"));
}

void TestDav::passwordGoesOnlyWhereSafe_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("safe");
    QTest::newRow("https") << "https://dav.example.org/" << true;
    QTest::newRow("http") << "http://dav.example.org/" << false;
    QTest::newRow("http, 127.0.0.1") << "http://127.0.0.1:5232/" << true;
    QTest::newRow("http, 127.8.9.10") << "http://127.8.9.10/" << true;
    QTest::newRow("http, ::1") << "http://[::1]:5232/" << true;
    QTest::newRow("http, localhost") << "http://LocalHost:5232/" << true;
    QTest::newRow("http, a LAN address") << "http://192.168.1.2/" << false;
    QTest::newRow("http, localhost as a subdomain") << "http://localhost.example.org/" << false;
    QTest::newRow("http, 127.0.0.1 as a subdomain") << "http://127.0.0.1.example.org/" << false;
    QTest::newRow("ftp") << "ftp://127.0.0.1/" << false;
}

void TestDav::passwordGoesOnlyWhereSafe()
{
    QFETCH(QString, url);
    QFETCH(bool, safe);
    QCOMPARE(dav::mayCarryPassword(QUrl(url)), safe);
}

void TestDav::typedUrls_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("hadPassword");
    QTest::newRow("user and password") << "https://ann:secret@dav.example.org/d/" << "https://dav.example.org/d/" << "ann" << true;
    QTest::newRow("a user alone") << "http://ann@127.0.0.1:5232/" << "http://127.0.0.1:5232/" << "ann" << false;
    QTest::newRow("no scheme: https") << "ann:secret@dav.example.org" << "https://dav.example.org" << "ann" << true;
    QTest::newRow("an @ in the password") << "https://ann:p@ss@dav.example.org/" << "https://dav.example.org/" << "ann" << true;
    QTest::newRow("encoded user") << "https://ann%40home:pw@dav.example.org/" << "https://dav.example.org/" << "ann@home" << true;
    QTest::newRow("an @ in the path stays") << "https://dav.example.org/u/ann@example.org/" << "https://dav.example.org/u/ann@example.org/"
                                         << "" << false;
    QTest::newRow("a blank, as a browser takes it") << " https://dav.example.org/my book/ " << "https://dav.example.org/my%20book/"
                                                    << "" << false;
    QTest::newRow("a slash in the password: no address, no password shown")
        << "https://ann:pa/ss@dav.example.org:99999/" << "https://dav.example.org:99999/" << "ann" << true;
}

void TestDav::typedUrls()
{
    QFETCH(QString, typed);
    const dav::TypedUrl read = dav::readTypedUrl(typed.toStdString());
    QTEST(QString::fromStdString(read.url), "url");
    QTEST(QString::fromStdString(read.user), "user");
    QTEST(read.hadPassword, "hadPassword");
}

void TestDav::hrefsInsideTheAddressBook_data()
{
    QTest::addColumn<QString>("href");
    QTest::addColumn<QString>("expected");  // the path taken; empty when refused
    QTest::newRow("absolute path") << "/u/book/a.vcf" << "/u/book/a.vcf";
    QTest::newRow("one spelling") << "/u/b%6Fok/j%C3%B6rg%40x%20y.vcf" << "/u/book/j%C3%B6rg@x%20y.vcf";
    QTest::newRow("a tilde, encoded") << "/u/book/%7Eann.vcf" << "/u/book/~ann.vcf";
    QTest::newRow("a tilde") << "/u/book/~ann.vcf" << "/u/book/~ann.vcf";
    QTest::newRow("relative") << "a.vcf" << "/u/book/a.vcf";
    QTest::newRow("full URL") << "http://Host:8080/u/book/a.vcf?x" << "/u/book/a.vcf";
    QTest::newRow("the book itself") << "/u/book/" << "/u/book/";
    QTest::newRow("another book") << "/u/bookish/a.vcf" << "";
    QTest::newRow("climbing out") << "/u/book/../other/a.vcf" << "";
    QTest::newRow("climbing out, encoded") << "/u/book/%2e%2e/other/a.vcf" << "";
    QTest::newRow("relative, climbing out") << "../other/a.vcf" << "";
    QTest::newRow("a slash encoded") << "/u%2Fbook/a.vcf" << "";
    QTest::newRow("climbing out through encoded slashes") << "/u/book/..%2Fother%2Fx.vcf" << "";
    QTest::newRow("another host") << "http://evil.example:8080/u/book/a.vcf" << "";
    QTest::newRow("another port") << "http://host:8081/u/book/a.vcf" << "";
    QTest::newRow("another scheme") << "https://host:8080/u/book/a.vcf" << "";
    QTest::newRow("network path") << "//evil.example/u/book/a.vcf" << "";
    QTest::newRow("empty") << "" << "";
}

void TestDav::hrefsInsideTheAddressBook()
{
    QFETCH(QString, href);
    QFETCH(QString, expected);
    const QUrl book("http://host:8080/u/book/");
    QCOMPARE(dav::pathInside(book, book, href).value_or(QString()), expected);
}

void TestDav::hostileAnswersAreRefused_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("discovery");  // else a list of the address book
    QTest::addColumn<QString>("expected");  // what the message holds

    const QByteArray fine = member("/u/book/a.vcf");
    QTest::newRow("a DTD") << httpAnswer("207 Multi-Status", multistatus(fine, "<!DOCTYPE D:multistatus>\n"))
                           << false << "is refused: it holds a DTD";
    QTest::newRow("entities") << httpAnswer("207 Multi-Status",
                                            multistatus(member("/u/book/&a;.vcf"),
                                                        "<!DOCTYPE m [<!ENTITY a \"x\"><!ENTITY b \"&a;&a;\">]>\n"))
                              << false << "is refused: it holds a DTD";
    QTest::newRow("an external entity")
        << httpAnswer("207 Multi-Status",
                      multistatus(member("/u/book/&e;.vcf"), "<!DOCTYPE m [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>\n"))
        << false << "is refused: it holds a DTD";
    QTest::newRow("not a multistatus") << httpAnswer("207 Multi-Status", "<html><body>hello</body></html>") << false
                                       << "is refused: it is not a WebDAV multistatus";
    QTest::newRow("cut short") << httpAnswer("207 Multi-Status", multistatus(fine).chopped(20)) << false
                               << "is refused: line 2: ";
    QTest::newRow("an href outside") << httpAnswer("207 Multi-Status", multistatus(fine + member("/u/other/b.vcf")))
                                     << false << "names \"/u/other/b.vcf\", outside";
    QTest::newRow("an href on another host")
        << httpAnswer("207 Multi-Status", multistatus(member("http://evil.example/u/book/b.vcf"))) << false
        << "names \"http://evil.example/u/book/b.vcf\", outside";
    QTest::newRow("an href climbing out")
        << httpAnswer("207 Multi-Status", multistatus(member("/u/book/../../b.vcf"))) << false
        << "names \"/u/book/../../b.vcf\", outside";
    // Answers held whole are those of discovery; listings are read as they come.
    QTest::newRow("too large") << httpAnswer("207 Multi-Status", multistatus(fine.repeated(200))) << true
                               << "is larger than 4096 bytes: it is refused";
    QTest::newRow("a card over the limit")
        << httpAnswer("207 Multi-Status", multistatus(fine.repeated(200) + cardResponse("/u/book/big.vcf", QByteArray(5000, 'x'))))
        << false << "is refused: the card \"/u/book/big.vcf\" is larger than 4096 bytes";
    QTest::newRow("a status with a control character")
        << httpAnswer("500 Bad\x1b[2JRed", {}) << false << "answered 500 Bad?[2JRed to PROPFIND http://";
    QTest::newRow("a redirect elsewhere")
        << httpAnswer("301 Moved Permanently", {}, "Location: http://evil.example/dav/\r\n") << true
        << "on to http://evil.example/dav/, another server";
    QTest::newRow("a home elsewhere")
        << httpAnswer("207 Multi-Status",
                      multistatus("<D:response><D:href>/</D:href><D:propstat><D:prop><C:addressbook-home-set>"
                                  "<D:href>https://evil.example/u/</D:href></C:addressbook-home-set></D:prop>"
                                  "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"))
        << true << "names the user's address books at https://evil.example/u/, on another server";
}

void TestDav::hostileAnswersAreRefused()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, discovery);
    QFETCH(QString, expected);
    HostileServer server(answer);
    QVERIFY(server.listening());
    int asked = 0;
    dav::Options given = options(server.url("/"), asked);
    given.maxAnswerBytes = 4096;
    given.maxCardBytes = 4096;
    dav::Client client(given);
    const QString message = failure([&] {
        if (discovery)
            client.addressBooks();
        else
            client.list(server.url("/u/book/").toStdString());
    });
    QVERIFY2(message.contains(expected), qPrintable(message));
}

// A listing is read once, whatever the server leaves out, and no further than the most
// cards a client takes: a listing without a sync token is every card all the same, and
// one that names more cards than that is stopped, asked for no more.
void TestDav::listingsAreAskedOnce_data()
{
    QTest::addColumn<bool>("bySyncCollection");  // else by PROPFIND
    QTest::addColumn<int>("cards");
    QTest::addColumn<QString>("expected");  // the message; empty: every card listed
    for (const bool bySyncCollection : {true, false}) {
        const char* how = bySyncCollection ? "by sync-collection" : "by PROPFIND";
        QTest::addRow("%s, without a sync token", how) << bySyncCollection << 3 << QString();
        QTest::addRow("%s, beyond the most cards", how)
            << bySyncCollection << 4 << "The server lists more than 3 cards in %book, more than a sync takes: the listing was stopped";
    }
}

void TestDav::listingsAreAskedOnce()
{
    QFETCH(bool, bySyncCollection);
    QFETCH(int, cards);
    QFETCH(QString, expected);
    QByteArray members;
    for (int k = 0; k < cards; ++k)
        members += member("/u/book/c" + QByteArray::number(k) + ".vcf");
    HostileServer server(httpAnswer("207 Multi-Status", multistatus(members)));
    QVERIFY(server.listening());
    int asked = 0;
    dav::Options given = options(server.url("/"), asked);
    given.maxCards = 3;
    dav::Client client(given);
    const std::string book = server.url("/u/book/").toStdString();
    size_t listed = 0;
    const QString message = failure([&] {
        if (!bySyncCollection) {
            listed = client.list(book).size();
        } else if (const std::optional<dav::Changes> changes = client.changesSince(book, {})) {
            listed = changes->changed.size();
            QVERIFY(changes->token.empty());
        }
    });
    QCOMPARE(message, QString(expected).replace("%book", QString::fromStdString(book)));
    QCOMPARE(listed, expected.isEmpty() ? size_t(cards) : 0);
    QCOMPARE(server.received().count(" HTTP/1.1\r\n"), 1);
}

// An answer read in two pieces, split at any byte (inside a tag, an entity, a UTF-8
// character, a CR LF), gives what it gives read whole.
// Wherever the answer is split, and however small the pieces in which the reader takes
// its texts over, each card comes out byte for byte: references, CDATA, comments and
// markup holding '>' or '&' are never cut.
void TestDav::answerSplitAnywhere_data()
{
    QTest::addColumn<long long>("textPiece");
    QTest::newRow("texts whole") << (64LL << 10);
    QTest::newRow("texts in pieces of a byte") << 1LL;
    QTest::newRow("texts in pieces of 7 bytes") << 7LL;
}

void TestDav::answerSplitAnywhere()
{
    QFETCH(long long, textPiece);
    const QByteArray ann = "BEGIN:VCARD\nVERSION:3.0\nFN:J\xC3\xB6rg \xE6\x97\xA5 &amp; \xF0\x9F\x98\x80\r\n"
                           "NOTE:<![CDATA[a <b> & ]] c]]>&#x263A;<!-- a > b -->&lt;x\r\r\nEND:VCARD\n";
    const QByteArray bob = "BEGIN:VCARD\r\nFN:Bob\r\nNOTE:a raw \x0b tab\r\nEND:VCARD\r\n";
    const QByteArray xml = multistatus(cardResponse("/u/book/ann.vcf", ann) + "<?note a > b?><D:x a='>&amp;'/>"
                                       + cardResponse("/u/book/bob.vcf", bob) + "<D:sync-token>t-1</D:sync-token>");
    const std::vector<std::pair<QString, std::string>> expected = {
        {"/u/book/ann.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:J\xC3\xB6rg \xE6\x97\xA5 & \xF0\x9F\x98\x80\r\n"
                            "NOTE:a <b> & ]] c\xE2\x98\xBA<x\r\n\r\nEND:VCARD\r\n"},
        {"/u/book/bob.vcf", bob.toStdString()}};
    for (qsizetype at = 0; at <= xml.size(); ++at) {
        dav::MultistatusReader reader(1 << 20, textPiece);
        std::vector<dav::Response> read = reader.add(xml.left(at));
        for (dav::Response& response : reader.add(xml.mid(at)))
            read.push_back(std::move(response));
        reader.finish();
        QCOMPARE(read.size(), expected.size());
        for (size_t i = 0; i < read.size(); ++i) {
            QCOMPARE(read[i].hrefs, QStringList{expected[i].first});
            QCOMPARE(read[i].etag.value_or(QString()), "\"e-" + expected[i].first + "\"");
            QVERIFY2(read[i].card == expected[i].second, qPrintable(QString::number(at)));
        }
        QCOMPARE(reader.syncToken().value_or(QString()), "t-1");
    }
}

void TestDav::hostileAnswersInPieces_data()
{
    QTest::addColumn<QByteArrayList>("pieces");
    QTest::addColumn<qlonglong>("most");      // the largest response taken
    QTest::addColumn<QString>("expected");  // what the message holds

    const QByteArray head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    const QByteArray open = "<D:multistatus xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\">";
    const QByteArray fine = cardResponse("/u/book/a.vcf", "BEGIN:VCARD\r\nEND:VCARD\r\n");
    QTest::newRow("a DTD in the second piece")
        << QByteArrayList{head, "<!DOCTYPE m [<!ENTITY a \"x\">]>\n" + open + fine + "</D:multistatus>"} << 4096LL
        << "it holds a DTD";
    const QByteArray big = cardResponse("/u/book/big.vcf", QByteArray(3000, 'x'));
    QTest::newRow("a card over the limit, in pieces")
        << QByteArrayList{head + open + fine + big.left(1000), big.mid(1000, 1000), big.mid(2000), "</D:multistatus>"}
        << 2048LL << "the card \"/u/book/big.vcf\" is larger than 2048 bytes";
    QTest::newRow("a card over the limit, in one piece")
        << QByteArrayList{head + open + big + "</D:multistatus>"} << 2048LL
        << "the card \"/u/book/big.vcf\" is larger than 2048 bytes";
    QTest::newRow("an href over the limit")
        << QByteArrayList{head + open + "<D:response><D:href>/u/book/", QByteArray(3000, 'h')} << 2048LL
        << "it holds a response larger than 2048 bytes";
    QTest::newRow("a text over the limit, outside a response")
        << QByteArrayList{head + open + "<D:sync-token>", QByteArray(3000, 't')} << 2048LL
        << "it holds a text larger than 2048 bytes";
    QTest::newRow("a stand-in of its own after raw controls")
        << QByteArrayList{head + open + cardResponse("/u/book/a.vcf", "NOTE:\x0b"),
                          cardResponse("/u/book/b.vcf", "NOTE:\xF4\x8F\xBC\x8B") + "</D:multistatus>"}
        << 4096LL << "control characters that XML cannot carry";
    QTest::newRow("a stand-in of its own split between pieces, then raw controls")
        << QByteArrayList{head + open + "<D:response><D:href>/u/book/a.vcf</D:href><!-- \xF4\x8F",
                          "\xBC\x8B -->" + cardResponse("/u/book/b.vcf", "NOTE:\x0b") + "</D:multistatus>"}
        << 4096LL << "line 2: ";
    QTest::newRow("cut short") << QByteArrayList{head + open, fine.chopped(3)} << 4096LL
                               << "Premature end of document";
    QTest::newRow("text where an element was") << QByteArrayList{head + open + "<D:response><D:href>/u/", "<D:b/></D:href>"}
                                               << 4096LL << "line 2: Expected character data";
}

// A fault is found in whichever piece it comes, and a response too large is refused
// before it is all in.
void TestDav::hostileAnswersInPieces()
{
    QFETCH(QByteArrayList, pieces);
    QFETCH(qlonglong, most);
    QFETCH(QString, expected);
    dav::MultistatusReader reader(most);
    const QString message = failure([&] {
        for (const QByteArray& piece : pieces)
            reader.add(piece);
        reader.finish();
    });
    QVERIFY2(message.contains(expected), qPrintable(message));
}

QTEST_GUILESS_MAIN(TestDav)
#include "tst_dav.moc"
