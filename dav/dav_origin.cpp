#include "dav/dav_origin.h"

#include <QHostAddress>
#include <QStringList>

namespace dav {

namespace {

int portOf(const QUrl& url)
{
    return url.port(url.scheme() == "https" ? 443 : url.scheme() == "http" ? 80 : -1);
}

// The path's segments, each decoded; nothing when one of them climbs ("." or "..") or
// holds a slash of its own (encoded as %2F): a server would take that for two segments.
std::optional<QStringList> segmentsOf(const QString& path)
{
    QStringList segments;
    for (const QString& raw : path.split('/', Qt::SkipEmptyParts)) {
        const QString segment = QUrl::fromPercentEncoding(raw.toUtf8());
        if (segment == "." || segment == ".." || segment.contains('/'))
            return std::nullopt;
        segments << segment;
    }
    return segments;
}

// The path as the href writes it, from its first byte `from` up to a query or fragment.
QString writtenPath(const QString& href, qsizetype from)
{
    if (from < 0)
        return "/";
    qsizetype end = href.size();
    for (QChar stop : {QChar('?'), QChar('#')}) {
        const qsizetype at = href.indexOf(stop, from);
        if (at >= 0 && at < end)
            end = at;
    }
    return href.mid(from, end - from);
}

// Decoded segments written again in one spelling: only what a path segment may not hold
// is encoded, so that a server's "%7E" and "~" give the same path.
QString normalPathOf(const QStringList& segments, bool folder)
{
    QString path;
    for (const QString& segment : segments)
        path += '/' + QString::fromLatin1(QUrl::toPercentEncoding(segment, "!$&'()*+,;=:@"));
    return path.isEmpty() || folder ? path + '/' : path;
}

} // namespace

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.isValid() && b.isValid() && a.scheme() == b.scheme()
           && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && portOf(a) == portOf(b);
}

bool mayCarryPassword(const QUrl& url)
{
    if (url.scheme() == "https")
        return true;
    if (url.scheme() != "http")
        return false;
    const QString host = url.host();
    if (host.compare("localhost", Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

std::optional<QString> pathInside(const QUrl& requestUrl, const QUrl& collection, const QString& href)
{
    if (href.isEmpty())
        return std::nullopt;
    const QUrl reference(href);
    if (!reference.isValid())
        return std::nullopt;
    const QUrl target = requestUrl.resolved(reference);
    if (!sameOrigin(target, collection))
        return std::nullopt;
    QString path;
    if (!reference.scheme().isEmpty())
        path = writtenPath(href, href.indexOf('/', href.indexOf("//") + 2));
    else if (href.startsWith('/') && !href.startsWith("//"))
        path = writtenPath(href, 0);
    else
        path = target.path(QUrl::FullyEncoded);

    const std::optional<QStringList> inner = segmentsOf(path);
    const std::optional<QStringList> outer = segmentsOf(collection.path(QUrl::FullyEncoded));
    if (!inner || !outer || inner->size() < outer->size())
        return std::nullopt;
    for (qsizetype i = 0; i < outer->size(); ++i) {
        if ((*inner)[i] != (*outer)[i])
            return std::nullopt;
    }
    return normalPathOf(*inner, path.endsWith('/'));
}

std::optional<QString> normalPath(const QString& path)
{
    const std::optional<QStringList> segments = segmentsOf(path);
    if (!segments)
        return std::nullopt;
    return normalPathOf(*segments, path.endsWith('/'));
}

bool samePath(const QString& a, const QString& b)
{
    const std::optional<QStringList> left = segmentsOf(a);
    return left && left == segmentsOf(b);
}

QString originOf(const QUrl& url)
{
    return url.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo
                        | QUrl::FullyEncoded);
}

std::string shown(const QUrl& url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo).toStdString();
}

TypedUrl readTypedUrl(const std::string& typed)
{
    QString text = QString::fromStdString(typed).trimmed();
    if (!text.contains("://"))
        text = "https://" + text;
    // The user info is cut out of the text itself, so that an address QUrl cannot read
    // is shown without it too: up to the last "@" of the authority, or, in an address
    // that is not one, of the whole text.
    const qsizetype authority = text.indexOf("://") + 3;
    qsizetype authorityEnd = text.size();
    for (const QChar stop : {QChar('/'), QChar('?'), QChar('#')}) {
        const qsizetype at = text.indexOf(stop, authority);
        if (at >= 0 && at < authorityEnd)
            authorityEnd = at;
    }
    qsizetype userEnd = text.lastIndexOf('@', authorityEnd - 1);
    if (userEnd < authority && !QUrl(text, QUrl::TolerantMode).isValid())
        userEnd = text.lastIndexOf('@');
    TypedUrl read;
    if (userEnd >= authority) {
        const QString userInfo = text.mid(authority, userEnd - authority);
        const qsizetype colon = userInfo.indexOf(':');
        read.user = QUrl::fromPercentEncoding(userInfo.left(colon).toUtf8()).toStdString();
        read.hadPassword = colon >= 0;
        text.remove(authority, userEnd + 1 - authority);
    }
    const QUrl url(text, QUrl::TolerantMode);
    read.url = (url.isValid() ? url.toString(QUrl::FullyEncoded) : text).toStdString();
    return read;
}

} // namespace dav
