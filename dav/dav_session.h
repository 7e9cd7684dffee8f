// The HTTP requests of a CardDAV client to one server, blocking: each call runs a local
// event loop until its answers are in. It logs in by HTTP Basic (the password asked
// once, before the first request when a user is given, else at the first 401, and then
// sent at once with each request), only where the password may go (see dav_origin.h);
// verifies the server's certificate (the system's CAs and Options::caFile, never an
// error ignored); follows no redirect (the caller sees the 3xx); caps each answer's time,
// the time of all its requests together, and the size of each answer it holds whole; and turns every failure to get an answer
// into an Exception that tells the user what happened.
#pragma once

#include "dav/dav.h"

#include <QByteArray>
#include <QList>
#include <QUrl>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace dav {

struct Request {
    QByteArray method;
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

struct Answer {
    int status = 0;
    QByteArray reason;    // the status line's words ("Not Found")
    QByteArray body;      // empty when it was handed over piece by piece
    QByteArray etag;      // the ETag header, as sent
    QByteArray location;  // the Location header, as sent
};

class Session {
public:
    // Raises when the URL is not an http or https address, or the CA file gives no certificate.
    explicit Session(const Options& options);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The URL the user gave, and its origin: the only place the password goes.
    const QUrl& home() const;

    // The body of a 207 answer to the request at `index`, a piece as it arrives, and an
    // empty piece once it is all in.
    using Pieces = std::function<void(size_t index, const QByteArray& piece)>;
    // Whether the 207 answer at `index` may be read on now; one held back waits at the
    // server (Qt reads little ahead) and is asked again after the others' next pieces.
    using MayRead = std::function<bool(size_t index)>;

    Answer send(const Request& request);
    // The requests, up to `window` of them in flight at once; the answers in their order.
    // A 207 answer's body goes to `pieces` as it arrives, when given, and is then not
    // capped in size: only what the caller keeps of it is held. Any other answer is held
    // whole, up to Options::maxAnswerBytes.
    std::vector<Answer> send(const std::vector<Request>& requests, int window = 8, const Pieces& pieces = {},
                             const MayRead& mayRead = {});

    int requests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The message for an answer the caller did not expect: the status, what it means, the
// request ("The server answered 403 Forbidden to PUT https://...: the user may not do this").
std::string unexpectedAnswer(const Request& request, const Answer& answer);

} // namespace dav
