// A real CardDAV server for tests: Debian's Radicale, started on a free port of 127.0.0.1
// with a throwaway configuration (its storage, a plain-text htpasswd file holding one
// user, owner-only rights, quiet logging), over http or over https with a certificate
// signed by a test CA made at start-up with the openssl command.
//
//     SKIP_WITHOUT_RADICALE();
//     RadicaleServer server("penwick", "secret");
//     QVERIFY2(server.start(), qPrintable(server.log()));
//     QVERIFY(server.makeAddressBook("/penwick/contacts/"));
//     ... server.url("/penwick/contacts/") ...
//     server.stop(); ... server.start();   // the same port, the same cards
//
// The server runs until stop() or the object's end. A QCoreApplication must exist.
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <utility>

// Ends the current test function as skipped where Radicale is not installed.
#define SKIP_WITHOUT_RADICALE()                                                    \
    do {                                                                           \
        if (!RadicaleServer::installed())                                          \
            QSKIP("radicale is not installed");                                    \
    } while (false)

class RadicaleServer {
public:
    enum class Transport { Http, Https };

    RadicaleServer(const QString& user, const QString& password, Transport transport = Transport::Http);
    ~RadicaleServer();
    RadicaleServer(const RadicaleServer&) = delete;
    RadicaleServer& operator=(const RadicaleServer&) = delete;

    static bool installed();

    // Starts the server and waits until it listens (at most 30 s). The first start picks
    // a free port and makes the configuration (and the certificates); a start after
    // stop() serves the same storage on the same port. False when it did not come up:
    // log() says why.
    bool start();
    // Ends the server (SIGTERM, then SIGKILL after 10 s); the storage stays.
    void stop();
    bool running() const;

    quint16 port() const { return port_; }
    // "http://127.0.0.1:PORT/" (or https), and a path ("/penwick/contacts/") under it.
    QString baseUrl() const;
    QString url(const QString& path) const;
    // The test CA's certificate (PEM) that signed the server's: https only, else empty.
    QString caFile() const;
    QString storageFolder() const;
    // What the server and the openssl command wrote.
    QString log() const;

    // One request as the user, with the password sent at once (the test CA trusted over
    // https): for tests that change the server behind a client's back.
    struct Answer {
        int status = 0;        // 0 when no answer came
        QByteArray body;
        QByteArray etag;
        QString error;         // what went wrong when no answer came
    };
    using Headers = QList<std::pair<QByteArray, QByteArray>>;
    Answer request(const QByteArray& method, const QString& path, const QByteArray& body = {},
                   const Headers& headers = {}) const;

    // Makes an address book at the path ("/USER/NAME/"), with a display name when one is
    // given. True when the server made it (201).
    bool makeAddressBook(const QString& path, const QString& displayName = {}) const;

private:
    bool prepare();
    bool makeCertificates();
    bool runOpenssl(const QStringList& arguments);
    void note(const QString& line) const;
    QString file(const QString& name) const { return dir_.filePath(name); }

    QString user_;
    QString password_;
    Transport transport_;
    QTemporaryDir dir_;
    quint16 port_ = 0;
    std::unique_ptr<QProcess> process_;
};
