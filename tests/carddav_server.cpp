/*
 * Runs a real Radicale or Xandikos server as a child process for the tests, on a loopback port of
 * its own, and gives them a plain HTTP client to set up and inspect address books. The first start
 * picks the port and writes what the server needs; later starts reuse both, so a server can be
 * stopped and started again under the same URL. The output of the server and of openssl, and the
 * notes on what failed, gather in one log. Requests block until answered, and a listing or card
 * that cannot be fetched fails the running test.
 */
#include "tests/carddav_server.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QXmlStreamReader>

namespace {

// Limits the launch, then anew the wait for the port, and each openssl run. The "30 s" in start's
// message is written out and must follow this value.
constexpr int kStartMs = 30000;
constexpr int kStopMs = 10000;
constexpr int kRequestMs = 30000;

// A write cut short counts as a failure.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// A port that was free a moment ago: the server binds it right after.
quint16 freePort()
{
    // Port 0 lets the system choose. The probe closes on return, which frees the port for the
    // server. The result 0 means none was found, and start reads the same value in port_ as "not
    // prepared yet".
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

} // namespace

CardDavServer::CardDavServer(Kind kind, const QString& user, const QString& password, Transport transport)
    : kind_(kind), user_(user), password_(password), transport_(transport)
{
}

// Keeps the server from outliving the test that owns it.
CardDavServer::~CardDavServer()
{
    stop();
}

QString CardDavServer::program(Kind kind)
{
    return kind == Kind::Radicale ? "radicale" : "xandikos";
}

bool CardDavServer::installed(Kind kind)
{
    return !QStandardPaths::findExecutable(program(kind)).isEmpty();
}

bool CardDavServer::start()
{
    if (running())
        return true;
    // stop leaves port_ as it is, so a restart skips the preparation and keeps port, files and
    // stored cards: a test can take the server down and bring it back.
    if (port_ == 0 && !prepare())
        return false;
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::MergedChannels);
    // Appending keeps the output of earlier runs and the notes when the server is restarted.
    process_->setStandardOutputFile(file("server.log"), QIODevice::Append);
    process_->start(QStandardPaths::findExecutable(program(kind_)), arguments());
    if (!process_->waitForStarted(kStartMs)) {
        note(program(kind_) + " did not start: " + process_->errorString());
        return false;
    }
    // A started process does not listen yet, so the port is tried until it accepts a connection.
    // Returning earlier would let a test's first request be refused.
    QDeadlineTimer deadline(kStartMs);
    while (!deadline.hasExpired()) {
        if (process_->state() != QProcess::Running) {
            note(program(kind_) + " ended at start-up");
            return false;
        }
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port_);
        if (probe.waitForConnected(500)) {
            probe.abort();
            return true;
        }
        // A refused connection comes back at once; without the pause the loop would spin until the
        // server is up.
        QThread::msleep(50);
    }
    note(program(kind_) + " did not listen within 30 s");
    stop();
    return false;
}

// Asks the server to end, and kills it if it has not done so within 10 s. Does nothing when there
// is no process, so it may be called at any time.
void CardDavServer::stop()
{
    if (!process_)
        return;
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(kStopMs)) {
            process_->kill();
            process_->waitForFinished(kStopMs);
        }
    }
    process_.reset();
}

bool CardDavServer::running() const
{
    return process_ && process_->state() == QProcess::Running;
}

QString CardDavServer::baseUrl() const
{
    return QString("%1://127.0.0.1:%2/").arg(transport_ == Transport::Https ? "https" : "http").arg(port_);
}

QString CardDavServer::url(const QString& path) const
{
    // baseUrl ends in a slash, so one at the start of the path is dropped: "/ann/" and "ann/" give
    // the same URL.
    return baseUrl() + (path.startsWith('/') ? path.mid(1) : path);
}

// For user "ann", Radicale has the address books under /ann/ and Xandikos under /ann/contacts/.
QString CardDavServer::homePath() const
{
    return "/" + user_ + (kind_ == Kind::Radicale ? "/" : "/contacts/");
}

QString CardDavServer::caFile() const
{
    return transport_ == Transport::Https ? file("ca.pem") : QString();
}

QString CardDavServer::storageFolder() const
{
    return file("collections");
}

QString CardDavServer::log() const
{
    // The local variable hides the method of the same name, hence this->.
    QFile file(this->file("server.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Writes to the log the server also appends to, so a failure stands beside the server's own words.
// Without the file the note is dropped.
void CardDavServer::note(const QString& line) const
{
    QFile file(this->file("server.log"));
    if (file.open(QIODevice::Append))
        file.write(line.toUtf8() + "\n");
}

// A listing that failed fails the test: an empty one would pass for no cards.
void CardDavServer::fail(const QString& what) const
{
    note(what);
    // qFail marks the test as failed but does not leave the function: callers still have to return
    // or go on by themselves.
    QTest::qFail(qPrintable(what), __FILE__, __LINE__);
}

// The configuration, the user's password file and, for https, the certificates.
bool CardDavServer::prepare()
{
    if (!dir_.isValid())
        return false;
    // Chosen first, as the configuration below and the command line both name it.
    port_ = freePort();
    if (port_ == 0) {
        note("no free port on 127.0.0.1");
        return false;
    }
    const bool https = transport_ == Transport::Https;
    // Xandikos is set up by its arguments alone, so there is nothing to write; https is refused
    // here before any certificate is made.
    if (kind_ == Kind::Xandikos) {
        if (https)
            note("xandikos serves http only");
        return !https;
    }
    if (https && !makeCertificates())
        return false;
    QString config = QString("[server]\nhosts = 127.0.0.1:%1\n").arg(port_);
    if (https)
        config += QString("ssl = True\ncertificate = %1\nkey = %2\n").arg(file("server.pem"), file("server.key"));
    // No delay after a refused login: the tests try wrong passwords on purpose.
    config += QString("[auth]\ntype = htpasswd\nhtpasswd_filename = %1\nhtpasswd_encryption = plain\ndelay = 0\n")
                  .arg(file("users"));
    // Users reach only what lies under their own name, so address books must be made below
    // homePath.
    config += "[rights]\ntype = owner_only\n";
    config += QString("[storage]\nfilesystem_folder = %1\n").arg(storageFolder());
    config += "[web]\ntype = none\n[logging]\nlevel = warning\n";
    // The password is stored as it is, to match "plain" above. The colon separates the two, so the
    // user name must not contain one.
    return writeFile(file("config"), config.toUtf8())
           && writeFile(file("users"), (user_ + ':' + password_ + '\n').toUtf8());
}

// Xandikos makes the user's principal and its address book home (autocreate) and is told
// where the principal is; it has no configuration file.
QStringList CardDavServer::arguments() const
{
    if (kind_ == Kind::Radicale)
        return {"--config", file("config")};
    return {"--directory", storageFolder(), "--listen-address", "127.0.0.1", "--port", QString::number(port_),
            "--autocreate", "--current-user-principal", "/" + user_ + "/"};
}

// True only if openssl started, ended by itself in time and returned 0. Its output goes to the
// log.
bool CardDavServer::runOpenssl(const QStringList& arguments)
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.setStandardOutputFile(file("server.log"), QIODevice::Append);
    openssl.start("openssl", arguments);
    if (openssl.waitForFinished(kStartMs) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0)
        return true;
    note("openssl " + arguments.join(' ') + " failed: " + openssl.errorString());
    return false;
}

// A test CA and a server certificate it signed, for 127.0.0.1 and localhost.
bool CardDavServer::makeCertificates()
{
    // The steps are chained with &&, so the first failure ends them, and their order matters: the
    // last one signs server.csr with the CA's key and takes its extensions from server.ext.
    // Clients compare the host with subjectAltName, so the IP entry there must match the host in
    // baseUrl. -nodes leaves the keys without a passphrase, as nobody is there to type one.
    const QStringList newKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    return writeFile(file("server.ext"),
                     "basicConstraints = CA:FALSE\n"
                     "keyUsage = digitalSignature, keyEncipherment\n"
                     "extendedKeyUsage = serverAuth\n"
                     "subjectAltName = IP:127.0.0.1, DNS:localhost\n")
           && runOpenssl(QStringList{"req", "-x509"} + newKey
                         + QStringList{"-keyout", file("ca.key"), "-out", file("ca.pem"), "-days", "2",
                                       "-subj", "/CN=Penwick test CA"})
           && runOpenssl(QStringList{"req"} + newKey
                         + QStringList{"-keyout", file("server.key"), "-out", file("server.csr"),
                                       "-subj", "/CN=127.0.0.1"})
           && runOpenssl({"x509", "-req", "-in", file("server.csr"), "-CA", file("ca.pem"), "-CAkey",
                          file("ca.key"), "-CAcreateserial", "-out", file("server.pem"), "-days", "2",
                          "-extfile", file("server.ext")});
}

// Sends one request and waits for its answer in a local event loop. Each call has its own network
// manager, so no connection or login carries over from one to the next.
CardDavServer::Answer CardDavServer::request(const QByteArray& method, const QString& path,
                                               const QByteArray& body, const Headers& headers) const
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(url(path)));
    // A redirect is handed back with its 3xx status instead of being followed, so the test sees
    // what the server itself answered.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Authorization", "Basic " + (user_ + ':' + password_).toUtf8().toBase64());
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    if (transport_ == Transport::Https) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Replaces the system's authorities for this request: only the test CA vouches for the
        // server.
        tls.setCaCertificates(QSslCertificate::fromPath(caFile()));
        request.setSslConfiguration(tls);
    }
    // A server that stops answering makes the reply fail and finish, which ends the loop below.
    request.setTransferTimeout(kRequestMs);
    QNetworkReply* reply = network.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    answer.etag = reply->rawHeader("ETag");
    // Status 0 means no HTTP answer came at all, such as a refused connection or a timeout. For an
    // HTTP error `error` stays empty, and the status and body tell what happened.
    if (answer.status == 0)
        answer.error = reply->errorString();
    delete reply;
    return answer;
}

bool CardDavServer::makeAddressBook(const QString& path, const QString& displayName) const
{
    QByteArray name;
    // Escaped, as a name like "A & B" would break the XML. An empty name leaves the property out.
    if (!displayName.isEmpty())
        name = "<D:displayname>" + displayName.toHtmlEscaped().toUtf8() + "</D:displayname>";
    const QByteArray body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<D:mkcol xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\">\n"
        "  <D:set><D:prop><D:resourcetype><D:collection/><C:addressbook/></D:resourcetype>"
        + name + "</D:prop></D:set>\n</D:mkcol>\n";
    const Answer answer = request("MKCOL", path, body, {{"Content-Type", "application/xml; charset=utf-8"}});
    if (answer.status != 201)
        note(QString("MKCOL %1 answered %2 %3").arg(path).arg(answer.status).arg(QString::fromUtf8(answer.body)));
    return answer.status == 201;
}

QStringList CardDavServer::cardPaths(const QString& addressBook) const
{
    const QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                            "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/></D:prop></D:propfind>\n";
    // Depth 1 asks for the address book and its direct members, not for anything deeper.
    const Answer answer = request("PROPFIND", addressBook, body,
                                  {{"Depth", "1"}, {"Content-Type", "application/xml; charset=utf-8"}});
    if (answer.status != 207) {
        fail(QString("PROPFIND %1 answered %2 %3").arg(addressBook).arg(answer.status).arg(answer.error));
        return {};
    }
    // Each <response> names a member; the collection itself is marked <collection/>.
    QStringList paths;
    QXmlStreamReader xml(answer.body);
    QString href;
    bool collection = false;
    while (!xml.atEnd()) {
        xml.readNext();
        // Compared by namespace, since a server may choose any prefix for DAV: elements.
        if (xml.namespaceUri() != u"DAV:")
            continue;
        // Only the first href of a response names the member; the test for an empty one ignores
        // hrefs that a property may hold.
        if (xml.isStartElement() && xml.name() == u"href" && href.isEmpty()) {
            href = xml.readElementText();
        } else if (xml.isStartElement() && xml.name() == u"collection") {
            collection = true;
        } else if (xml.isEndElement() && xml.name() == u"response") {
            // At the end of a response both facts are known, whatever order they came in. Path
            // takes off the host, if given, and decodes: "/ann/b/x%20y.vcf" becomes "/ann/b/x
            // y.vcf".
            if (!collection && !href.isEmpty())
                paths << QUrl(href).path();
            href.clear();
            collection = false;
        }
    }
    if (xml.hasError())
        fail("PROPFIND " + addressBook + " gave no readable listing: " + xml.errorString());
    // The order no longer depends on the server, so tests can compare lists.
    paths.sort();
    return paths;
}

QMap<QString, QByteArray> CardDavServer::cards(const QString& addressBook) const
{
    QMap<QString, QByteArray> found;
    for (const QString& path : cardPaths(addressBook)) {
        const Answer answer = request("GET", path);
        if (answer.status != 200)
            fail(QString("GET %1 answered %2 %3").arg(path).arg(answer.status).arg(answer.error));
        // Keyed by the last part of the path: "/ann/b/x.vcf" is found as "x.vcf".
        found[path.section('/', -1)] = answer.body;
    }
    return found;
}
