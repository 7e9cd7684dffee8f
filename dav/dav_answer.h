// A WebDAV multistatus answer read into plain values: the server is outside input, so
// the XML is read without a DTD (an answer that holds one is refused, and with it every
// entity declaration) and any fault in it raises. Pure: bytes in, values out.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dav {

// One <response>: its hrefs as the server wrote them, its own status, and the properties
// the server found (those of a propstat whose status is 2xx; the others are dropped).
struct Response {
    QStringList hrefs;
    int status = 0;  // the response's own status; 0 when it gives propstats instead

    std::optional<QString> etag;
    bool collection = false;   // resourcetype holds DAV:collection
    bool addressBook = false;  // resourcetype holds CARDDAV:addressbook
    std::optional<QString> contentType;
    std::optional<QString> displayName;
    QStringList principal;     // the hrefs of current-user-principal
    QStringList homes;         // the hrefs of CARDDAV:addressbook-home-set
    // The card of CARDDAV:address-data, as vCard wants it: UTF-8 with lines ended by
    // CR LF (an XML reader turns every CR LF into LF), and any control character the
    // answer held raw given back.
    std::optional<std::string> card;
};

// A multistatus read as it arrives: each piece of the answer is added as it comes, and
// every <response> is handed over as soon as it is whole, so that no more than one
// response is held. The answer of a PROPFIND or a REPORT; a fault raises an Exception
// saying what is wrong ("it holds a DTD") when it is found.
class MultistatusReader {
public:
    // A response (in practice, its card) of more than `mostResponseBytes` as sent is
    // refused, naming the card. A text (a card) is taken from the XML reader in pieces of
    // about `textPieceBytes`, so that it is never held whole in UTF-16 as well.
    explicit MultistatusReader(long long mostResponseBytes, long long textPieceBytes = 64 << 10);
    ~MultistatusReader();
    MultistatusReader(const MultistatusReader&) = delete;
    MultistatusReader& operator=(const MultistatusReader&) = delete;

    // The next piece of the answer; the responses it completed, in order.
    std::vector<Response> add(const QByteArray& piece);
    // The bytes added since the response being read began (or, between responses, since
    // the last thing read): what this reader holds for it.
    long long heldBytes() const;
    // True once the answer's end was read.
    bool ended() const;
    // The answer is all in: raises when it is cut short.
    void finish();
    // The sync-token of a sync-collection answer, once read.
    const std::optional<QString>& syncToken() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

struct Multistatus {
    std::vector<Response> responses;
    std::optional<QString> syncToken;
};

// A small answer held whole (those of discovery), read at once.
Multistatus readMultistatus(const QByteArray& xml);

// True when the body is a DAV:error naming the precondition (e.g. "valid-sync-token") in
// the DAV: namespace. Anything unreadable is no such error.
bool namesPrecondition(const QByteArray& xml, const QString& precondition);

// The status code of a status line ("HTTP/1.1 404 Not Found" gives 404); 0 when unreadable.
int statusCode(const QString& statusLine);

// The text made safe to stand as XML character data.
QByteArray xmlEscaped(const QString& text);

// A size for a message: "64 MiB", "4096 bytes".
std::string sizeText(long long bytes);

} // namespace dav
