// A hostile HTTP server in the test's own process, on a free port of the loopback
// address; the test's event loop must run for it to serve.
#pragma once

#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

// A server that gives every request the same answer, for answers no CardDAV server
// sends (or none at all, when the answer is empty). It keeps the requests it was sent.
class HostileServer : public QObject {
public:
    explicit HostileServer(const QByteArray& answer, const QHostAddress& address = QHostAddress::LocalHost)
        : answer_(answer)
    {
        listening_ = server_.listen(address, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    bool listening() const { return listening_; }
    QString url(const QString& path) const
    {
        return QString("http://%1:%2%3").arg(server_.serverAddress().toString()).arg(server_.serverPort()).arg(path);
    }
    const QByteArray& received() const { return received_; }
    // The answer's head goes at once and its body a byte every `ms`, as a server that
    // would hold a client without end.
    void trickle(int ms) { trickleMs_ = ms; }

private:
    void serve(QTcpSocket* socket)
    {
        QByteArray& request = pending_[socket];
        request += socket->readAll();
        const qsizetype headEnd = request.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        qsizetype length = 0;
        for (const QByteArray& line : request.left(headEnd).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (request.size() < headEnd + 4 + length)
            return;
        received_ += request;
        pending_.remove(socket);
        if (answer_.isEmpty())
            return;
        if (trickleMs_ == 0) {
            socket->write(answer_);
            socket->disconnectFromHost();
            return;
        }
        const qsizetype bodyStart = answer_.indexOf("\r\n\r\n") + 4;
        socket->write(answer_.left(bodyStart));
        auto* drip = new QTimer(socket);
        connect(drip, &QTimer::timeout, socket, [this, socket, drip, sent = bodyStart]() mutable {
            socket->write(answer_.mid(sent++, 1));
            if (sent == answer_.size()) {
                drip->stop();
                socket->disconnectFromHost();
            }
        });
        drip->start(trickleMs_);
    }

    QByteArray answer_;
    int trickleMs_ = 0;
    QTcpServer server_;
    bool listening_ = false;
    QHash<QTcpSocket*, QByteArray> pending_;
    QByteArray received_;
};
