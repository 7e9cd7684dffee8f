// A WebDAV multistatus answer read into plain values: the server is outside input, so
// the XML is read without a DTD (an answer that holds one is refused, and with it every
// entity declaration) and any fault in it raises. Pure: bytes in, values out.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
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
    std::optional<QString> addressData;
};

struct Multistatus {
    std::vector<Response> responses;
    std::optional<QString> syncToken;
    // The answer held control characters that XML cannot carry (some servers send a
    // card's raw): they stand in its texts for characters that cardText() gives back.
    bool controlsStoodIn = false;
};

// The answer of a PROPFIND or a REPORT; raises an Exception saying what is wrong ("it
// holds a DTD") when it is not a well-formed DAV:multistatus without a DTD.
Multistatus readMultistatus(const QByteArray& xml);

// True when the body is a DAV:error naming the precondition (e.g. "valid-sync-token") in
// the DAV: namespace. Anything unreadable is no such error.
bool namesPrecondition(const QByteArray& xml, const QString& precondition);

// The status code of a status line ("HTTP/1.1 404 Not Found" gives 404); 0 when unreadable.
int statusCode(const QString& statusLine);

// A card's text as XML hands it over, as vCard wants it: UTF-8 with lines ended by CR LF
// (an XML reader turns every CR LF into LF), and the control characters the answer held
// raw given back where they stood in for them.
std::string cardText(const QString& addressData, bool controlsStoodIn);

// The text made safe to stand as XML character data.
QByteArray xmlEscaped(const QString& text);

} // namespace dav
