// A real CardDAV server for tests, started on a free port of 127.0.0.1 with a throwaway
// folder: Debian's Radicale (its storage, a plain-text htpasswd file holding one user,
// owner-only rights, quiet logging; over http or over https with a certificate signed by
// a test CA made at start-up with the openssl command), or Debian's Xandikos (a git
// repository a collection, no login at all, http only).
//
//     CardDavServer server(CardDavServer::Kind::Xandikos, "penwick", "secret");
//     SKIP_WITHOUT_SERVER(server.kind());
//     QVERIFY2(server.start(), qPrintable(server.log()));
//     const QString book = server.homePath() + "contacts/";
//     QVERIFY(server.makeAddressBook(book));
//     ... server.url(book) ... server.cards(book) ...
//     server.stop(); ... server.start();   // the same port, the same cards
//
// The server runs until stop() or the object's end. A QCoreApplication must exist.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <utility>

// Ends the current test function as skipped where the server is not installed.
#define SKIP_WITHOUT_SERVER(kind)                                                  \
    do {                                                                           \
        if (!CardDavServer::installed(kind))                                       \
            QSKIP(qPrintable(CardDavServer::program(kind) + " is not installed")); \
    } while (false)

class CardDavServer {
public:
    enum class Kind { Radicale, Xandikos };
    enum class Transport { Http, Https };

    // Xandikos checks no password and serves http only: a start over https fails.
    CardDavServer(Kind kind, const QString& user, const QString& password, Transport transport = Transport::Http);
    ~CardDavServer();
    CardDavServer(const CardDavServer&) = delete;
    CardDavServer& operator=(const CardDavServer&) = delete;

    // "radicale" or "xandikos": the command, and a name for test rows.
    static QString program(Kind kind);
    static bool installed(Kind kind);

    // Starts the server and waits until it listens (at most 30 s). The first start picks
    // a free port and makes the configuration (and the certificates); a start after
    // stop() serves the same storage on the same port. False when it did not come up:
    // log() says why.
    bool start();
    // Ends the server (SIGTERM, then SIGKILL after 10 s); the storage stays.
    void stop();
    bool running() const;

    Kind kind() const { return kind_; }
    quint16 port() const { return port_; }
    // "http://127.0.0.1:PORT/" (or https), and a path ("/penwick/contacts/") under it.
    QString baseUrl() const;
    QString url(const QString& path) const;
    // Where the user's address books are made: "/USER/" on Radicale, "/USER/contacts/" on
    // Xandikos, whose principal holds its address books one level down.
    QString homePath() const;
    // The test CA's certificate (PEM) that signed the server's: https only, else empty.
    QString caFile() const;
    // The folder the server keeps its collections in, laid out its own way.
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

    // Makes an address book at the path (under homePath()), with a display name when one
    // is given. True when the server made it (201).
    bool makeAddressBook(const QString& path, const QString& displayName = {}) const;

    // The paths of the cards in the address book at the path, as its listing (a PROPFIND
    // of depth 1) gives them, sorted; and the cards themselves (a GET each), by the last
    // part of their paths. Both are asked of the server, whatever its storage; a request
    // that fails fails the current test.
    QStringList cardPaths(const QString& addressBook) const;
    QMap<QString, QByteArray> cards(const QString& addressBook) const;

private:
    bool prepare();
    QStringList arguments() const;
    bool makeCertificates();
    bool runOpenssl(const QStringList& arguments);
    void note(const QString& line) const;
    void fail(const QString& what) const;
    QString file(const QString& name) const { return dir_.filePath(name); }

    Kind kind_;
    QString user_;
    QString password_;
    Transport transport_;
    QTemporaryDir dir_;
    quint16 port_ = 0;
    std::unique_ptr<QProcess> process_;
};
