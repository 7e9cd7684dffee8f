#include "dav/dav_session.h"

#include "platform/sysutils.h"
#include "dav/dav_answer.h"
#include "dav/dav_origin.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <exception>
#include <unordered_map>
#include <unordered_set>

namespace dav {

namespace {

// The certificate failed because nothing the client trusts vouches for it; a CA file helps.
bool isTrustError(QSslError::SslError error)
{
    switch (error) {
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::CertificateUntrusted:
    case QSslError::InvalidCaCertificate:
        return true;
    default:
        return false;
    }
}

std::string certificateMessage(const QUrl& url, const QList<QSslError>& errors)
{
    QStringList reasons;
    bool trust = false;
    for (const QSslError& error : errors) {
        reasons << error.errorString();
        trust = trust || isTrustError(error.error());
    }
    reasons.removeDuplicates();
    const std::string why = reasons.join("; ").toStdString();
    if (trust)
        return "The server's certificate is not trusted: " + why + " (" + originOf(url).toStdString()
               + "; give its CA with --ca-file)";
    return "The server's certificate is refused: " + why + " (" + originOf(url).toStdString() + ")";
}

std::string secondsText(int ms)
{
    return std::to_string((ms + 999) / 1000) + " s";
}

// OpenSSL's words when what came back is not TLS at all: most often a plain http server.
bool answeredWithoutTls(QNetworkReply* reply)
{
    const QString why = reply->errorString();
    return reply->error() == QNetworkReply::SslHandshakeFailedError
           && (why.contains("wrong version number") || why.contains("packet length too long"));
}

std::string unreachable(const QUrl& url, QNetworkReply* reply, int timeoutMs)
{
    if (answeredWithoutTls(reply)) {
        QUrl plain = url;
        plain.setScheme("http");
        return "Unable to reach " + shown(url)
               + ": the server does not answer in https; if it is a plain http server, give the address as "
               + shown(plain);
    }
    std::string why;
    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
        why = "the connection was refused (is the server running?)";
        break;
    case QNetworkReply::HostNotFoundError:
        why = "the host name was not found";
        break;
    case QNetworkReply::RemoteHostClosedError:
        why = "the server closed the connection";
        break;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        why = "no answer within " + secondsText(timeoutMs);
        break;
    default:
        why = reply->errorString().toStdString();
    }
    return "Unable to reach " + shown(url) + ": " + why;
}

// What a status means to the user, for those a CardDAV client meets.
std::string meaning(int status)
{
    switch (status) {
    case 400: return "the server did not understand the request";
    case 401: return "the server wants a login";
    case 403: return "the user may not do this there";
    case 404: return "there is nothing at this address";
    case 405: return "this address does not take this request (is it a CardDAV address?)";
    case 409: return "the request conflicts with what the server holds";
    case 413: return "the card is too large for the server";
    case 415: return "the server does not take this kind of content";
    case 423: return "it is locked on the server";
    case 500: return "the server failed";
    case 502:
    case 503:
    case 504: return "the server is not available now";
    case 507: return "the server is out of space";
    default:
        if (status >= 300 && status < 400)
            return "the server sends the request elsewhere";
        return status >= 500 ? "the server failed" : "the server refused the request";
    }
}

// Words the server chose, fit to be shown: at most a line's worth, and no control
// character (a terminal would obey one).
std::string printable(const QByteArray& words)
{
    constexpr qsizetype kLongest = 200;
    std::string shown;
    for (const char c : words.left(kLongest))
        shown += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
    return words.size() > kLongest ? shown + "..." : shown;
}

} // namespace

std::string unexpectedAnswer(const Request& request, const Answer& answer)
{
    std::string status = std::to_string(answer.status);
    if (!answer.reason.isEmpty())
        status += " " + printable(answer.reason);
    std::string message = "The server answered " + status + " to " + request.method.toStdString() + " "
                          + shown(request.url) + ": " + meaning(answer.status);
    if (!answer.location.isEmpty())
        message += " (to " + printable(answer.location) + ")";
    return message;
}

namespace {

// What every request of a session shares.
struct Connection {
    Options options;
    QUrl home;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    QNetworkAccessManager network;
    std::optional<QByteArray> credentials;  // "Basic ...", once the password was asked
    int sent = 0;
    // Until when the requests may go on: set at the first, after its password was asked.
    QDeadlineTimer deadline = QDeadlineTimer::Forever;

    // Why `request` is stopped when all the requests together took their time.
    std::string tooLongInAll(const Request& request, bool answering) const
    {
        return "The sync took longer than " + secondsText(options.clientTimeoutMs) + " in all: it was stopped "
               + (answering ? "while waiting for the answer to " : "before ") + request.method.toStdString() + " "
               + shown(request.url);
    }

    // Why the password may not go to this URL; empty when it may.
    std::string passwordRefusal(const QUrl& url) const
    {
        if (!sameOrigin(url, home))
            return "Will not send the password to " + originOf(url).toStdString() + ", another server than "
                   + originOf(home).toStdString();
        if (!mayCarryPassword(url))
            return "Will not send the password over plain http to " + url.host().toStdString()
                   + ": give an https:// address";
        return {};
    }

    // The password goes with the first request to the user's server, when a user is
    // given and it may go there.
    bool sendsPasswordAtOnce(const QUrl& url) const
    {
        return !options.user.empty() && options.password && passwordRefusal(url).empty();
    }

    QByteArray askCredentials() const
    {
        if (!options.password)
            throw Exception("The server at " + originOf(home).toStdString() + " wants a password");
        const std::string password = options.password();
        return "Basic " + QByteArray::fromStdString(options.user + ":" + password).toBase64();
    }
};

// Requests in flight, a window of them at a time, until all are answered or one fails.
class Batch {
    static constexpr qint64 kPiece = 64 * 1024;
    static constexpr qint64 kBuffered = 256 * 1024;

public:
    Batch(Connection& session, const std::vector<Request>& requests, int window, const Session::Pieces& pieces,
          const Session::MayRead& mayRead)
        : session_(session), requests_(requests), pieces_(pieces), mayRead_(mayRead), answers_(requests.size()),
          window_(std::max(window, 1))
    {
    }

    std::vector<Answer> run()
    {
        while (inFlight_.size() < size_t(window_) && next_ < requests_.size())
            launch(next_++);
        if (!inFlight_.empty() && !failure_)
            loop_.exec();
        // The replies handed to deleteLater in the loop's last turn.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (failure_)
            std::rethrow_exception(failure_);
        return std::move(answers_);
    }

    ~Batch()
    {
        for (auto& [reply, flight] : inFlight_) {
            QObject::disconnect(reply, nullptr, &context_, nullptr);
            reply->abort();
            delete reply;
        }
    }

private:
    struct Flight {
        size_t index = 0;
        bool withPassword = false;
        bool tooLarge = false;
        bool tooLong = false;
        bool cutShort = false;  // its time is what was left of all the requests'
        QList<QSslError> sslErrors;
        QByteArray body;  // an answer held whole
    };

    void launch(size_t index)
    {
        const Request& request = requests_[index];
        QNetworkRequest out(request.url);
        out.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        out.setTransferTimeout(session_.options.timeoutMs);
        out.setSslConfiguration(session_.tls);
        out.setHeader(QNetworkRequest::UserAgentHeader, "penwick-book");
        for (const auto& [name, value] : request.headers)
            out.setRawHeader(name, value);
        Flight flight;
        flight.index = index;
        if (!session_.credentials && session_.sendsPasswordAtOnce(request.url))
            session_.credentials = session_.askCredentials();
        flight.withPassword = session_.credentials && session_.passwordRefusal(request.url).empty();
        if (flight.withPassword)
            out.setRawHeader("Authorization", *session_.credentials);

        if (session_.sent == 0)
            session_.deadline.setRemainingTime(session_.options.clientTimeoutMs, Qt::PreciseTimer);
        const qint64 left = session_.deadline.remainingTime();
        if (left == 0)
            throw Exception(session_.tooLongInAll(request, false));
        // The request's own time, or what is left of all the requests' when that is shorter.
        flight.cutShort = left < session_.options.requestTimeoutMs;
        QNetworkReply* reply = session_.network.sendCustomRequest(out, request.method, request.body);
        ++session_.sent;
        inFlight_.emplace(reply, flight);
        Flight& kept = inFlight_.at(reply);
        // Never ignored: the errors are kept for the message, and the reply fails.
        QObject::connect(reply, &QNetworkReply::sslErrors, &context_,
                         [&kept](const QList<QSslError>& errors) { kept.sslErrors = errors; });
        // Read as it comes, and Qt reads no more from the server than is read here: a
        // limit Qt's HTTP thread takes only once the request is under way, so given as
        // soon as it is sent.
        for (const auto sent : {&QNetworkReply::requestSent, &QNetworkReply::metaDataChanged})
            QObject::connect(reply, sent, &context_, [reply] { reply->setReadBufferSize(kBuffered); });
        QObject::connect(reply, &QNetworkReply::readyRead, &context_, [this, reply] { read(reply, false); });
        QObject::connect(reply, &QNetworkReply::finished, &context_, [this, reply] { finished(reply); });
        auto* whole = new QTimer(reply);
        whole->setSingleShot(true);
        QObject::connect(whole, &QTimer::timeout, &context_, [this, reply] {
            const auto flying = inFlight_.find(reply);
            if (flying == inFlight_.end())
                return;
            flying->second.tooLong = true;
            reply->abort();
        });
        whole->setTimerType(Qt::PreciseTimer);
        whole->start(static_cast<int>(kept.cutShort ? left : session_.options.requestTimeoutMs));
    }

    // What has come of the answer: handed over when it is a 207 and the caller reads
    // pieces, else kept (a 401's is dropped: the request is made again). A few pieces a
    // turn of the event loop unless `all`, so that a new request's limit on what Qt
    // reads for it is not held up behind the other answers.
    void read(QNetworkReply* reply, bool all)
    {
        const auto flying = inFlight_.find(reply);
        if (flying == inFlight_.end() || failure_ || !reply->isReadable())
            return;
        Flight& flight = flying->second;
        try {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const long long most = session_.options.maxAnswerBytes;
            const bool streamed = status == 207 && pieces_;
            for (qint64 taken = 0; all || taken < kBuffered; ) {
                if (streamed && !all && mayRead_ && !mayRead_(flight.index)) {
                    held_.insert(reply);
                    return;
                }
                const QByteArray piece = reply->read(kPiece);
                if (piece.isEmpty())
                    break;
                taken += piece.size();
                if (streamed) {
                    pieces_(flight.index, piece);
                } else if (status != 401) {
                    flight.body += piece;
                    if (flight.body.size() > most || reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > most) {
                        flight.tooLarge = true;
                        if (!reply->isFinished())
                            reply->abort();
                        return;
                    }
                }
            }
            if (reply->bytesAvailable() > 0)
                readLater(reply);
            if (streamed && !held_.empty()) {
                std::unordered_set<QNetworkReply*> held;
                held.swap(held_);
                for (QNetworkReply* other : held)
                    readLater(other);
            }
        } catch (...) {
            failure_ = std::current_exception();
            loop_.quit();
        }
    }

    void readLater(QNetworkReply* reply)
    {
        QMetaObject::invokeMethod(&context_, [this, reply] { read(reply, false); }, Qt::QueuedConnection);
    }

    void finished(QNetworkReply* reply)
    {
        const auto found = inFlight_.find(reply);
        if (found == inFlight_.end())
            return;
        read(reply, true);
        const Flight flight = found->second;
        inFlight_.erase(found);
        held_.erase(reply);
        if (pieces_ && !failure_ && reply->error() == QNetworkReply::NoError
            && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 207) {
            try {
                pieces_(flight.index, {});
            } catch (...) {
                failure_ = std::current_exception();
            }
            for (QNetworkReply* other : held_)
                readLater(other);
            held_.clear();
        }
        QObject::disconnect(reply, nullptr, &context_, nullptr);
        reply->deleteLater();
        try {
            if (failure_)
                std::rethrow_exception(failure_);
            take(flight, reply);
            while (inFlight_.size() < size_t(window_) && next_ < requests_.size())
                launch(next_++);
        } catch (...) {
            failure_ = std::current_exception();
        }
        if (failure_ || inFlight_.empty())
            loop_.quit();
    }

    void take(const Flight& flight, QNetworkReply* reply)
    {
        const Request& request = requests_[flight.index];
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (flight.tooLarge)
            throw Exception("The answer to " + request.method.toStdString() + " " + shown(request.url)
                            + " is larger than " + sizeText(session_.options.maxAnswerBytes) + ": it is refused");
        if (flight.tooLong) {
            if (flight.cutShort)
                throw Exception(session_.tooLongInAll(request, true));
            throw Exception("The answer to " + request.method.toStdString() + " " + shown(request.url)
                            + " took longer than " + secondsText(session_.options.requestTimeoutMs)
                            + ": the request was stopped");
        }
        if (!flight.sslErrors.isEmpty())
            throw Exception(certificateMessage(request.url, flight.sslErrors));
        if (status == 0)
            throw Exception(unreachable(request.url, reply, session_.options.timeoutMs));
        if (status == 401) {
            loginAndRetry(flight);
            return;
        }
        Answer& answer = answers_[flight.index];
        answer.status = status;
        answer.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
        answer.body = flight.body;
        answer.etag = reply->rawHeader("ETag");
        answer.location = reply->rawHeader("Location");
    }

    void loginAndRetry(const Flight& flight)
    {
        const Request& request = requests_[flight.index];
        if (flight.withPassword)
            throw Exception("The server refused the user name or password (user \"" + session_.options.user
                            + "\" at " + originOf(session_.home).toStdString() + ")");
        const std::string refusal = session_.passwordRefusal(request.url);
        if (!refusal.empty())
            throw Exception(refusal);
        if (!session_.credentials)
            session_.credentials = session_.askCredentials();
        launch(flight.index);
    }

    Connection& session_;
    const std::vector<Request>& requests_;
    const Session::Pieces& pieces_;
    const Session::MayRead& mayRead_;
    std::unordered_set<QNetworkReply*> held_;  // answers waiting for mayRead_
    std::vector<Answer> answers_;
    const int window_;
    size_t next_ = 0;
    std::unordered_map<QNetworkReply*, Flight> inFlight_;
    std::exception_ptr failure_;
    QObject context_;
    QEventLoop loop_;
};

QUrl homeOf(const std::string& given)
{
    QUrl url(QString::fromStdString(given), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https") || url.host().isEmpty())
        throw Exception("Not a server address: \"" + given + "\" (give an http:// or https:// address)");
    url.setUserInfo({});
    url.setFragment({});
    if (url.path().isEmpty())
        url.setPath("/");
    return url;
}

} // namespace

struct Session::Impl : Connection {};

Session::Session(const Options& options) : impl_(std::make_unique<Impl>())
{
    impl_->options = options;
    impl_->home = homeOf(options.url);
    if (!options.caFile.empty()) {
        const QList<QSslCertificate> certificates =
            QSslCertificate::fromPath(QString::fromStdString(options.caFile), QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
        if (certificates.isEmpty())
            throw Exception("No certificate could be read from \"" + options.caFile + "\" (a PEM file is needed)");
        // Adding CAs ends the loading of the system's on demand: they are taken in here.
        impl_->tls.setCaCertificates(QSslConfiguration::systemCaCertificates() + certificates);
    }
}

Session::~Session() = default;

const QUrl& Session::home() const
{
    return impl_->home;
}

Answer Session::send(const Request& request)
{
    return send(std::vector<Request>{request}).front();
}

std::vector<Answer> Session::send(const std::vector<Request>& requests, int window, const Pieces& pieces,
                                  const MayRead& mayRead)
{
    return Batch(*impl_, requests, window, pieces, mayRead).run();
}

int Session::requests() const
{
    return impl_->sent;
}

} // namespace dav
