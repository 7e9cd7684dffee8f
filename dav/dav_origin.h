// Where a CardDAV client may send the password and which hrefs of an answer it may take:
// the rules that keep a server (or a man in the middle) from steering the client
// elsewhere. Pure: URLs in, answers out.
#pragma once

#include <QString>
#include <QUrl>
#include <optional>
#include <string>

namespace dav {

// The same scheme, host and port (a port left out counts as the scheme's own).
bool sameOrigin(const QUrl& a, const QUrl& b);

// The password may travel there: over https, or over http to the loopback address
// (127.0.0.0/8, ::1, "localhost"), where nobody can listen on the way.
bool mayCarryPassword(const QUrl& url);

// The absolute path that `href` (read in the answer to a request for `requestUrl`)
// names, in its normal spelling (normalPath), when it lies on the origin of `collection`
// and inside its path (the collection itself included); nothing when it lies anywhere
// else. Paths are compared segment by segment, percent-encoding decoded; a "." or ".."
// segment, or one holding an encoded slash, is never inside.
std::optional<QString> pathInside(const QUrl& requestUrl, const QUrl& collection, const QString& href);

// The path in one spelling, so that paths are compared as texts: each segment decoded
// once and encoded again where a segment must be ("%7E" and "~" are one path, "%40" and
// "@" too). Nothing when a segment climbs or holds an encoded slash.
std::optional<QString> normalPath(const QString& path);

// The two paths name the same collection: equal segment by segment, a final "/" aside.
bool samePath(const QString& a, const QString& b);

// The origin alone ("https://host:port"), for messages and for URLs made from paths.
QString originOf(const QUrl& url);

// The URL as a message shows it to the user: whole, but without any user name in it.
std::string shown(const QUrl& url);

// A server's address as the user typed it, read as a browser reads it: blanks around it
// dropped, https when it names no scheme, a blank inside encoded (%20); and the user
// name and password written into it ("https://ann:secret@host/") taken out, so that the
// password is neither kept nor shown.
struct TypedUrl {
    std::string url;           // without the user name and password
    std::string user;          // the user name it held, decoded; empty when none
    bool hadPassword = false;
};
TypedUrl readTypedUrl(const std::string& typed);

} // namespace dav
