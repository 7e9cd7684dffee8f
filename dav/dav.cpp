/*
 * Acts as a CardDAV client: it finds the user's address books, lists and fetches cards, asks what
 * changed since a token, and writes or deletes cards. Requests go out through the one session that
 * Impl holds, and long answers are parsed as they arrive instead of being collected as XML first.
 * Redirects and hrefs that lead to another origin than the session's home are refused, and a
 * listing may name nothing outside the address book asked about. The token and ETags an answer
 * gives are meant to come back later: the token in the next changesSince, an ETag as the condition
 * of a write. Unexpected statuses become exceptions, except in write, where each card gets its own
 * outcome.
 */
#include "dav/dav.h"

#include "platform/sysutils.h"
#include "dav/dav_answer.h"
#include "dav/dav_origin.h"
#include "dav/dav_quirks.h"
#include "dav/dav_session.h"

#include <QStringList>
#include <QUuid>
#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>

namespace dav {

namespace {

// Counts redirects followed, not requests: propfindFollowing runs from hop 0 to hop 5, so up to
// six requests go out, and a redirect in answer to the sixth is an error.
constexpr int kMostRedirects = 5;
// Longer lists are cut into several REPORTs: 2500 hrefs make three, of 1000, 1000 and 500.
constexpr size_t kHrefsPerFetch = 1000;
// Shared by fetch and write. Paging through changes cannot use it, since each page is asked for
// with the token the page before it gave.
constexpr int kInFlight = 8;
// A server that keeps answering "truncated" with a new token is not followed for ever.
constexpr int kMostChangePages = 10000;

const QByteArray kXmlType = "application/xml; charset=utf-8";
// Declared on the root element of each body built here, so the property strings callers pass in
// must use exactly the prefixes D: and C:.
const QByteArray kNamespaces = "xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\"";

// The props are markup and go in as they are, unescaped, so they must be well-formed elements and
// not text from outside.
QByteArray propfindBody(const QByteArray& props)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:propfind " + kNamespaces + "><D:prop>" + props
           + "</D:prop></D:propfind>\n";
}

// The token is the server's own opaque text and may hold characters special to XML, hence the
// escaping. An empty token asks for the whole collection, and level 1 keeps the answer to its
// direct members.
QByteArray syncCollectionBody(const std::string& token)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:sync-collection " + kNamespaces + "><D:sync-token>"
           + xmlEscaped(QString::fromStdString(token))
           + "</D:sync-token><D:sync-level>1</D:sync-level><D:prop><D:getetag/></D:prop></D:sync-collection>\n";
}

QByteArray multigetBody(std::vector<std::string>::const_iterator first, std::vector<std::string>::const_iterator last)
{
    // Asks for the ETag along with the card, so that the two belong to the same state of it; an
    // ETag from an earlier listing may be out of date by now.
    QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<C:addressbook-multiget " + kNamespaces
                      + "><D:prop><D:getetag/><C:address-data/></D:prop>";
    for (auto href = first; href != last; ++href)
        body += "<D:href>" + xmlEscaped(QString::fromStdString(*href)) + "</D:href>";
    return body + "</C:addressbook-multiget>\n";
}

Request davRequest(const QByteArray& method, const QUrl& url, const QByteArray& depth, const QByteArray& body)
{
    return {method, url, {{"Depth", depth}, {"Content-Type", kXmlType}}, body};
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Puts the method and address in front of a reader's complaint, which by itself does not say which
// request it concerns.
Exception refused(const Request& request, const Exception& why)
{
    return Exception("The server's answer to " + request.method.toStdString() + " " + shown(request.url)
                     + " is refused: " + why.Message());
}

// The multistatus of a 207 answer held whole; anything else is a failure the user is told of.
Multistatus multistatusOf(const Request& request, const Answer& answer)
{
    if (answer.status != 207)
        throw Exception(unexpectedAnswer(request, answer));
    try {
        return readMultistatus(answer.body);
    } catch (const Exception& e) {
        throw refused(request, e);
    }
}

// An answer whose multistatus was read as it arrived.
struct Read {
    Answer answer;                     // its body left empty when a 207
    std::optional<QString> syncToken;  // a 207's
};

// The path of each href of the answer, all of which must lie inside `collection`.
QStringList pathsInside(const Request& request, const QUrl& collection, const Response& response)
{
    // One href outside is enough to refuse the whole answer. The message is complete here, so
    // sendReading lets it pass without wrapping it in refused again.
    QStringList paths;
    for (const QString& href : response.hrefs) {
        const std::optional<QString> path = pathInside(request.url, collection, href);
        if (!path)
            throw Exception("The server's answer to " + request.method.toStdString() + " " + shown(request.url)
                            + " is refused: it names \"" + href.toStdString() + "\", outside "
                            + shown(collection));
        paths << *path;
    }
    return paths;
}

QString withFinalSlash(QString path)
{
    return path.endsWith('/') ? path : path + '/';
}

// Splits before decoding, so that an encoded slash stays inside its segment: "/dav/my%20friends/"
// gives "my friends". A path of slashes alone gives an empty string.
QString lastSegment(const QString& path)
{
    const QStringList segments = path.split('/', Qt::SkipEmptyParts);
    return segments.isEmpty() ? QString() : QUrl::fromPercentEncoding(segments.last().toUtf8());
}

// A response without a content type counts as a card, because the sync-collection body asks for
// the ETag alone. Where the type is given, "text/x-vcard" passes as well as "text/vcard".
bool isCard(const Response& response)
{
    return !response.collection
           && (!response.contentType || response.contentType->contains("vcard", Qt::CaseInsensitive));
}

// What a sync-collection answer says of the cards, in the order it says it: of each card
// its ETag, or that it was removed. Kept as the listing's items themselves, so that they
// become the changes in place.
struct News {
    // The two vectors run in parallel: removed[i] tells about items[i], so both must grow
    // together. A removed card has an empty ETag.
    std::vector<Item> items;
    std::vector<bool> removed;
};

// The changes the news make, each card once: its latest news, at the place where it first
// came up (a server may name a card again in a later page).
Changes changesOf(News news, const std::string& token)
{
    std::vector<Item>& items = news.items;
    std::vector<bool> dropped(items.size(), false);
    {
        // Sorts indices and leaves the items where they are, since their places record the order
        // of arrival. The sort must be stable: within a run of equal hrefs the indices then stay
        // in that order, and the last one is the latest news.
        std::vector<size_t> byHref(items.size());
        std::iota(byHref.begin(), byHref.end(), 0);
        std::stable_sort(byHref.begin(), byHref.end(), [&](size_t a, size_t b) { return items[a].href < items[b].href; });
        for (size_t first = 0, last = 0; first < byHref.size(); first = ++last) {
            while (last + 1 < byHref.size() && items[byHref[last + 1]].href == items[byHref[first]].href)
                ++last;
            if (last == first)
                continue;
            // The latest news moves to the place of the first. With a, b, a again, the sorted
            // indices are 0, 2, 1: item 2 is moved into place 0 and place 2 is dropped, which
            // leaves the new a, then b.
            items[byHref[first]] = std::move(items[byHref[last]]);
            news.removed[byHref[first]] = news.removed[byHref[last]];
            for (size_t later = first + 1; later <= last; ++later)
                dropped[byHref[later]] = true;
        }
    }
    Changes changes;
    changes.token = token;
    // Closes the gaps in place: kept is the next free slot and cannot pass i. With a kept, b
    // removed and c kept, c moves from 2 to 1 and the vector is cut to two. When the slot is i
    // itself nothing moves, which avoids moving an item onto itself.
    size_t kept = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (dropped[i])
            continue;
        if (news.removed[i])
            changes.removed.push_back(std::move(items[i].href));
        else if (kept++ != i)
            items[kept - 1] = std::move(items[i]);
    }
    items.resize(kept);
    changes.changed = std::move(items);
    return changes;
}

// Counts the cards a listing names, and stops it past the most a client takes.
class CardCount {
public:
    // Keeps a reference to the address book's name, not a copy, so the string must outlive the
    // counter.
    CardCount(size_t most, const std::string& addressBook) : most_(most), addressBook_(addressBook) {}
    void add()
    {
        // Counts mentions, not distinct cards: one named on two pages counts twice. With a limit
        // of 3, the third passes and the fourth throws.
        if (++count_ > most_)
            throw Exception("The server lists more than " + std::to_string(most_) + " cards in " + addressBook_
                            + ", more than a sync takes: the listing was stopped");
    }

private:
    const size_t most_;
    const std::string& addressBook_;
    size_t count_ = 0;
};

// The response of a depth-0 answer that describes the requested URL itself.
const Response* responseFor(const Request& request, const Multistatus& answer)
{
    // Unlike pathsInside, this passes over hrefs that lie elsewhere. The pointer returned leads
    // into `answer`, which must outlive it; null means that nothing described the URL.
    for (const Response& response : answer.responses) {
        for (const QString& href : response.hrefs) {
            const std::optional<QString> path = pathInside(request.url, request.url, href);
            if (path && samePath(*path, request.url.path(QUrl::FullyEncoded)))
                return &response;
        }
    }
    return nullptr;
}

} // namespace

struct Client::Impl {
    explicit Impl(const Options& options)
        : session(options), mostCardBytes(options.maxCardBytes), mostCards(options.maxCards)
    {
    }

    // Shared by all the client's methods; its home is the origin that other addresses are checked
    // against.
    Session session;
    const long long mostCardBytes;
    const size_t mostCards;

    // Sends the requests, `window` of them in flight, and reads each 207 answer as it
    // arrives: every <response> goes to take(i, response) as soon as it is whole, and
    // each answer's reader is dropped once its answer has ended. Once an answer is in a
    // large response (a card with a photo), the others wait until that answer has ended,
    // so that one large card is held at a time (an XML reader keeps the room its largest
    // text took until it is dropped).
    std::vector<Read> sendReading(const std::vector<Request>& requests, int window,
                                  const std::function<void(size_t, Response&&)>& take)
    {
        constexpr long long kLarge = 1 << 20;
        // The answer that alone may go on for now, if there is one. The last lambda given to send
        // tells the session so: with answer 2 in here, it says yes for 2 and no for the others
        // until end(2) clears it.
        std::optional<size_t> large;
        std::vector<std::unique_ptr<MultistatusReader>> readers(requests.size());
        std::vector<Read> read(requests.size());
        // Kept apart from the readers, because a reader is null both before its first piece and
        // after its end. Without this, a late piece would start a fresh reader on a finished
        // answer.
        std::vector<bool> ended(requests.size(), false);
        auto readerOf = [&](size_t i) -> MultistatusReader& {
            if (!readers[i])
                readers[i] = std::make_unique<MultistatusReader>(mostCardBytes);
            return *readers[i];
        };
        // Goes through readerOf so that an answer without a single piece still gets a reader,
        // whose finish() then judges the empty document. The token must be read before the reader
        // is dropped.
        auto end = [&](size_t i) {
            try {
                readerOf(i).finish();
            } catch (const Exception& e) {
                throw refused(requests[i], e);
            }
            read[i].syncToken = readers[i]->syncToken();
            readers[i].reset();
            ended[i] = true;
            if (large == i)
                large.reset();
        };
        const std::vector<Answer> answers = session.send(requests, window, [&](size_t i, const QByteArray& piece) {
            // An empty piece marks the end of the answer. The reader may have seen the end of the
            // document before that, in which case there is nothing left to do.
            if (piece.isEmpty()) {
                if (!ended[i])
                    end(i);
                return;
            }
            // White space may follow the end of an XML document; other text may not.
            if (ended[i]) {
                if (!piece.trimmed().isEmpty())
                    throw refused(requests[i], Exception("it holds more after its end"));
                return;
            }
            std::vector<Response> done;
            try {
                done = readerOf(i).add(piece);
            } catch (const Exception& e) {
                throw refused(requests[i], e);
            }
            // Runs outside the try, so that what take throws keeps its own message. The responses
            // go out before the rest of the answer is known, so a failure further on leaves take
            // already called for them.
            for (Response& response : done)
                take(i, std::move(response));
            // The first to pass the limit holds the place. A second one that has passed it too
            // waits, and takes the place with its next piece once the first has ended.
            if (readers[i]->heldBytes() > kLarge && !large)
                large = i;
            if (readers[i]->ended())
                end(i);
        }, [&](size_t i) { return !large || *large == i; });
        for (size_t i = 0; i < answers.size(); ++i) {
            read[i].answer = answers[i];
            // Catches a 207 that was not closed while it arrived, so that a document cut short is
            // refused and not returned as whole.
            if (answers[i].status == 207 && !ended[i])
                end(i);
        }
        return read;
    }

    // A PROPFIND that follows redirects within the origin, as discovery must (servers
    // answer /.well-known/carddav by one); the request as finally sent, and its answer.
    std::pair<Request, Answer> propfindFollowing(QUrl url, const QByteArray& depth, const QByteArray& props)
    {
        for (int hop = 0; hop <= kMostRedirects; ++hop) {
            // Each hop sends the same PROPFIND with its body again, after a 303 too. The request
            // is returned with the answer because the hrefs in it are relative to the address that
            // answered last.
            Request request = davRequest("PROPFIND", url, depth, propfindBody(props));
            Answer answer = session.send(request);
            if (!isRedirect(answer.status) || answer.location.isEmpty())
                return {request, answer};
            const QUrl next = url.resolved(QUrl(QString::fromUtf8(answer.location)));
            // Compared with the session's home and not with the previous hop, so a chain of
            // redirects cannot drift away from the origin.
            if (!sameOrigin(next, session.home()))
                throw Exception("The server sends " + shown(url) + " on to " + shown(next)
                                + ", another server: give that address if it is to be trusted");
            url = next;
        }
        throw Exception("The server sends " + shown(url) + " on from address to address without end");
    }

    // A URL on the server from a href found in an answer to a request for `base`; only
    // on the origin the user gave.
    QUrl onServer(const QUrl& base, const QString& href, const char* what)
    {
        const QUrl url = base.resolved(QUrl(href));
        if (!sameOrigin(url, session.home()))
            throw Exception("The server names " + std::string(what) + " at " + shown(url) + ", on another server than "
                            + originOf(session.home()).toStdString() + ": give that address if it is to be trusted");
        return url;
    }

    // Where a PUT's card is kept: where it was written, or where the server's Location
    // says when it made the card elsewhere in the same address book.
    std::optional<std::string> keptAt(const QUrl& written, const Answer& answer) const
    {
        const QString path = written.path(QUrl::FullyEncoded);
        const std::optional<QString> own = normalPath(path);
        // Location is heeded just for a 201, where it names what was created; otherwise the card
        // is where it was written.
        if (answer.status != 201 || answer.location.isEmpty())
            return own.value_or(path).toStdString();
        // The folder is the written path up to its last slash: for "/book/x.vcf" it is "/book/". A
        // Location outside it, or naming the folder itself, gives no place for a card, and write
        // reports that as Refused.
        QUrl folder = written;
        folder.setPath(path.left(path.lastIndexOf('/') + 1), QUrl::TolerantMode);
        const std::optional<QString> there = pathInside(written, folder, QString::fromUtf8(answer.location));
        if (!there || samePath(*there, folder.path(QUrl::FullyEncoded)))
            return std::nullopt;
        return there->toStdString();
    }

    QUrl pathOnServer(const QString& path) const
    {
        QUrl url = session.home();
        // The path is percent-encoded already. Tolerant mode keeps "%20" as it is, where setPath's
        // default would encode the percent sign again into "%2520". A query in the home's URL is
        // dropped, as it does not belong to the new path.
        url.setPath(path, QUrl::TolerantMode);
        url.setQuery(QString());
        return url;
    }

    QUrl addressBookUrl(const std::string& addressBook) const
    {
        QUrl url(QString::fromStdString(addressBook));
        if (!sameOrigin(url, session.home()))
            throw Exception("The address book " + addressBook + " is not on the server "
                            + originOf(session.home()).toStdString());
        // The slash matters when names are resolved: against "/book" a relative "x.vcf" becomes
        // "/x.vcf", against "/book/" it becomes "/book/x.vcf".
        url.setPath(withFinalSlash(url.path(QUrl::FullyEncoded)), QUrl::TolerantMode);
        return url;
    }

    // The principal's URL, from the answer about the given URL or else from /.well-known/carddav.
    std::optional<QUrl> principal(const Request& request, const Response* about)
    {
        if (about && !about->principal.isEmpty())
            return onServer(request.url, about->principal.first(), "the user's principal");
        const auto [known, answer] = propfindFollowing(pathOnServer("/.well-known/carddav"), "0",
                                                       "<D:current-user-principal/>");
        // Not an error here: discover then finds no homes and says so in words that suit the user
        // better than a status.
        if (answer.status != 207)
            return std::nullopt;
        for (const Response& response : multistatusOf(known, answer).responses) {
            if (!response.principal.isEmpty())
                return onServer(known.url, response.principal.first(), "the user's principal");
        }
        return std::nullopt;
    }

    QStringList homesOf(const QUrl& principal)
    {
        const auto [request, answer] = propfindFollowing(principal, "0", "<C:addressbook-home-set/>");
        QStringList homes;
        for (const Response& response : multistatusOf(request, answer).responses) {
            for (const QString& home : response.homes)
                homes << onServer(request.url, home, "the user's address books").toString(QUrl::FullyEncoded);
        }
        return homes;
    }

    std::vector<AddressBook> addressBooksIn(const QUrl& home)
    {
        const auto [request, answer] =
            propfindFollowing(home, "1", "<D:resourcetype/><D:displayname/>");
        std::vector<AddressBook> books;
        for (const Response& response : multistatusOf(request, answer).responses) {
            // Checked before the filter below, so a href outside the home refuses the answer even
            // when it belongs to something other than an address book. At depth 1 the home itself
            // is listed too, and counts if it is an address book.
            const QStringList paths = pathsInside(request, request.url, response);
            if (!response.addressBook)
                continue;
            for (const QString& path : paths)
                books.push_back(addressBook(path, response));
        }
        return books;
    }

    AddressBook addressBook(const QString& path, const Response& response) const
    {
        // A display name that is missing or blank gives way to the last segment of the path, so
        // that the book still has something to be called by.
        const QString name = response.displayName ? response.displayName->trimmed() : QString();
        return {pathOnServer(withFinalSlash(path)).toString(QUrl::FullyEncoded).toStdString(),
                (name.isEmpty() ? lastSegment(path) : name).toStdString()};
    }
};

Client::Client(Options options) : impl_(std::make_unique<Impl>(options)) {}

// Defaulted here and not in the class, because destroying the unique_ptr needs Impl to be a
// complete type.
Client::~Client() = default;

// The given URL itself when it is an address book, else the user's CardDAV homes.
struct Client::Found {
    // When discover returns, either this is set or homes has at least one entry; makeAddressBook
    // relies on that when it takes the first home.
    std::optional<AddressBook> itself;
    QStringList homes;
};

Client::Found Client::discover()
{
    const auto [request, answer] = impl_->propfindFollowing(
        impl_->session.home(), "0",
        "<D:resourcetype/><D:displayname/><D:current-user-principal/><C:addressbook-home-set/>");
    const Response* about = nullptr;
    // Declared outside the if because `about` points into it and is used until the end of the
    // search.
    std::optional<Multistatus> found;
    if (answer.status == 207) {
        found = multistatusOf(request, answer);
        about = responseFor(request, *found);
    }
    if (about && about->addressBook)
        return {impl_->addressBook(request.url.path(QUrl::FullyEncoded), *about), {}};

    QStringList homes;
    // Goes from the cheapest source to the dearest: homes named in the first answer, then those of
    // the principal, which takes another request, or two when the principal has to come from the
    // well-known address.
    if (about && !about->homes.isEmpty()) {
        for (const QString& home : about->homes)
            homes << impl_->onServer(request.url, home, "the user's address books").toString(QUrl::FullyEncoded);
    } else if (const std::optional<QUrl> principal = impl_->principal(request, about)) {
        homes = impl_->homesOf(*principal);
    }
    if (homes.isEmpty())
        throw Exception("No address books were found at " + shown(impl_->session.home())
                        + ": the server names no CardDAV home for the user");
    homes.removeDuplicates();
    return {std::nullopt, homes};
}

std::string Client::makeAddressBook(const std::string& name)
{
    const Found found = discover();
    if (found.itself)
        throw Exception(shown(impl_->session.home()) + " is an address book already");
    QString segment;
    for (const QChar c : QString::fromStdString(name).toLower()) {
        // Keeps the path to plain ASCII: "Work Friends" becomes "work-friends". The name itself
        // goes unchanged into the display name.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        segment += plain ? c : QChar('-');
    }
    // True when no letter, digit or underscore is left, as for a name in another script, and for
    // an empty name, where both counts are 0. Such names would collide or give no segment, so a
    // random one is used.
    if (segment.count('-') == segment.size())
        segment = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QUrl url(found.homes.first());
    url.setPath(withFinalSlash(url.path(QUrl::FullyEncoded)) + segment + "/", QUrl::TolerantMode);
    const QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:mkcol " + kNamespaces
                            + "><D:set><D:prop><D:resourcetype><D:collection/><C:addressbook/></D:resourcetype>"
                              "<D:displayname>" + xmlEscaped(QString::fromStdString(name))
                            + "</D:displayname></D:prop></D:set></D:mkcol>\n";
    const Request request{"MKCOL", url, {{"Content-Type", kXmlType}}, body};
    const Answer answer = impl_->session.send(request);
    // "Work Friends" and "work-friends" lead to the same path. MKCOL fails where something exists
    // already, so the second ends in this exception and the first book stays as it was.
    if (answer.status != 201)
        throw Exception(unexpectedAnswer(request, answer));
    return url.toString(QUrl::FullyEncoded).toStdString();
}

std::vector<AddressBook> Client::addressBooks()
{
    Found found = discover();
    if (found.itself)
        return {*found.itself};
    const QStringList& homes = found.homes;
    std::vector<AddressBook> books;
    for (const QString& home : homes) {
        for (AddressBook& book : impl_->addressBooksIn(QUrl(home))) {
            // Two homes may list the same book; the first mention stays, compared by the encoded
            // URL that addressBook() builds for each.
            const bool known = std::any_of(books.begin(), books.end(),
                                           [&](const AddressBook& other) { return other.url == book.url; });
            if (!known)
                books.push_back(std::move(book));
        }
    }
    return books;
}

std::optional<Changes> Client::changesSince(const std::string& addressBook, const std::string& token)
{
    const QUrl book = impl_->addressBookUrl(addressBook);
    News news;
    // Lives outside the loop, so the limit holds for all pages together and not for each one.
    CardCount count(impl_->mostCards, addressBook);
    std::string asked = token;
    for (int page = 0; page < kMostChangePages; ++page) {
        const std::vector<Request> request = {davRequest("REPORT", book, "0", syncCollectionBody(asked))};
        // Taken as they come, but made news only once the answer is known to be a 207.
        bool truncated = false;
        const Read read = impl_->sendReading(request, 1, [&](size_t, Response&& response) {
            for (const QString& path : pathsInside(request[0], book, response)) {
                // The book's own response is no card. A 507 on it is how the server says that the
                // answer stops short and the rest is to be asked for with the new token.
                if (samePath(path, book.path(QUrl::FullyEncoded))) {
                    truncated = truncated || response.status == 507;
                    continue;
                }
                const bool removed = response.status == 404;
                // A removed card comes with a 404 and needs no ETag; one that is still there is
                // taken just with an ETag, since a change could not be told without it.
                if (!removed && !(response.etag && isCard(response)))
                    continue;
                count.add();
                news.items.push_back({path.toStdString(), removed ? std::string() : response.etag->toStdString(), {}});
                news.removed.push_back(removed);
            }
        }).front();
        const Answer& answer = read.answer;
        // Which test applies depends on the token this page was asked with, so after an empty
        // first one the later pages use the first test. Null means the changes cannot be had this
        // way; news gathered from earlier pages are discarded with it.
        if (!asked.empty() ? refusesToken(answer.status) : lacksSyncCollection(answer.status, answer.body))
            return std::nullopt;
        if (answer.status != 207)
            throw Exception(unexpectedAnswer(request[0], answer));
        if (!read.syncToken || read.syncToken->isEmpty()) {
            // Every card, listed whole, though without a token for the next time.
            if (asked.empty() && !truncated)
                return changesOf(std::move(news), std::string());
            return std::nullopt;
        }
        const std::string next = read.syncToken->toStdString();
        // A truncated page that gives back the token it was asked with ends the loop as well,
        // since the next request would be the same one again.
        if (!truncated || next == asked)
            return changesOf(std::move(news), next);
        asked = next;
    }
    throw Exception("The server gives the changes of " + addressBook + " in more than "
                    + std::to_string(kMostChangePages) + " parts: they are not followed further");
}

std::vector<Item> Client::list(const std::string& addressBook)
{
    const QUrl book = impl_->addressBookUrl(addressBook);
    const std::vector<Request> request = {
        davRequest("PROPFIND", book, "1", propfindBody("<D:getetag/><D:resourcetype/><D:getcontenttype/>"))};
    std::vector<Item> items;
    CardCount count(impl_->mostCards, addressBook);
    const Read read = impl_->sendReading(request, 1, [&](size_t, Response&& response) {
        for (const QString& path : pathsInside(request[0], book, response)) {
            // The content type was asked for here, so isCard can sort out other files. Unlike in
            // changesSince, a card without an ETag is kept, with an empty one.
            if (samePath(path, book.path(QUrl::FullyEncoded)) || !isCard(response) || response.status == 404)
                continue;
            count.add();
            items.push_back({path.toStdString(), response.etag.value_or(QString()).toStdString(), {}});
        }
    }).front();
    if (read.answer.status != 207)
        throw Exception(unexpectedAnswer(request[0], read.answer));
    return items;
}

void Client::fetch(const std::string& addressBook, const std::vector<std::string>& hrefs,
                   const std::function<void(Item&&)>& take)
{
    const QUrl book = impl_->addressBookUrl(addressBook);
    std::vector<Request> requests;
    // An empty list makes no requests, and take is not called.
    for (size_t first = 0; first < hrefs.size(); first += kHrefsPerFetch) {
        const auto from = hrefs.begin() + first;
        const auto to = hrefs.begin() + std::min(hrefs.size(), first + kHrefsPerFetch);
        requests.push_back(davRequest("REPORT", book, "0", multigetBody(from, to)));
    }
    // Cards reach take as they arrive, so those of different requests may mix and the order of
    // hrefs is not kept. A response without card data is passed over, so fewer items than hrefs
    // may come.
    const std::vector<Read> read = impl_->sendReading(requests, kInFlight, [&](size_t i, Response&& response) {
        const QStringList paths = pathsInside(requests[i], book, response);
        if (response.card && !paths.isEmpty())
            take({paths.first().toStdString(), response.etag.value_or(QString()).toStdString(), std::move(*response.card)});
    });
    // Checked once all answers are in, so take may already have had cards from other requests when
    // this throws.
    for (size_t i = 0; i < requests.size(); ++i) {
        if (read[i].answer.status != 207)
            throw Exception(unexpectedAnswer(requests[i], read[i].answer));
    }
}

std::vector<Written> Client::write(const std::vector<Write>& writes)
{
    // All requests are built and checked before the first is sent, so a bad entry throws while the
    // server is still untouched.
    std::vector<Request> requests;
    requests.reserve(writes.size());
    for (const Write& write : writes) {
        if (write.href.empty() || write.href[0] != '/')
            throw Exception("Not a path on the server: \"" + write.href + "\"");
        // Without an ETag the condition below would be "If-None-Match: *", which lets a DELETE
        // through just where there is nothing to delete.
        if (write.remove && write.ifMatch.empty())
            throw Exception("A card is removed only with its ETag: " + write.href);
        Request request;
        request.url = impl_->pathOnServer(QString::fromStdString(write.href));
        if (write.remove) {
            request.method = "DELETE";
        } else {
            request.method = "PUT";
            request.headers.push_back({"Content-Type", "text/vcard; charset=utf-8"});
            request.body = QByteArray::fromStdString(write.card);
        }
        // No ETag means a new card: the PUT succeeds only if nothing is at that path yet. With
        // one, the write goes through only if the card is still in the state the caller knew, so a
        // change made elsewhere is not overwritten.
        if (write.ifMatch.empty())
            request.headers.push_back({"If-None-Match", "*"});
        else
            request.headers.push_back({"If-Match", QByteArray::fromStdString(write.ifMatch)});
        requests.push_back(std::move(request));
    }
    const std::vector<Answer> answers = impl_->session.send(requests, kInFlight);
    std::vector<Written> written;
    written.reserve(answers.size());
    // Answers, requests and writes share their index, and so do the outcomes returned: a failed
    // write keeps its place and does not stop the others.
    for (size_t i = 0; i < answers.size(); ++i) {
        const Answer& answer = answers[i];
        Written outcome;
        outcome.code = answer.status;
        outcome.status = outcomeOfWrite(answer.status);
        if (outcome.status == Written::Status::Refused)
            outcome.reason = unexpectedAnswer(requests[i], answer);
        if (outcome.status == Written::Status::Done && !writes[i].remove) {
            outcome.etag = answer.etag.toStdString();
            if (const std::optional<std::string> kept = impl_->keptAt(requests[i].url, answer)) {
                outcome.href = *kept;
            } else {
                // The server did create the card, but its place cannot be used as a href in this
                // book, so Done is turned into Refused with a reason.
                outcome.status = Written::Status::Refused;
                outcome.reason = "The server says it kept the card written to " + shown(requests[i].url)
                                 + " outside the address book";
            }
        }
        written.push_back(std::move(outcome));
    }
    return written;
}

int Client::requests() const
{
    return impl_->session.requests();
}

} // namespace dav
