#include "sync/dav_answer.h"

#include "platform/sysutils.h"

#include <QXmlStreamReader>

namespace dav {

namespace {

const QString kDav = "DAV:";
const QString kCardDav = "urn:ietf:params:xml:ns:carddav";

class MultistatusReader {
public:
    explicit MultistatusReader(const QByteArray& xml) : xml_(xml) {}

    Multistatus read()
    {
        Multistatus answer;
        if (!startRoot() || !is(kDav, "multistatus"))
            fail("it is not a WebDAV multistatus");
        while (xml_.readNextStartElement()) {
            if (is(kDav, "response"))
                answer.responses.push_back(readResponse());
            else if (is(kDav, "sync-token"))
                answer.syncToken = text();
            else
                xml_.skipCurrentElement();
        }
        finish();
        return answer;
    }

    // Reads up to the root element; a DTD before it is refused, since only a DTD can
    // declare entities (and external ones fetch what the server chooses).
    bool startRoot()
    {
        while (!xml_.atEnd()) {
            switch (xml_.readNext()) {
            case QXmlStreamReader::DTD:
                fail("it holds a DTD");
            case QXmlStreamReader::StartElement:
                return true;
            default:
                break;
            }
        }
        check();
        return false;
    }

    bool is(const QString& ns, const char* name) const
    {
        return xml_.namespaceUri() == ns && xml_.name() == QLatin1String(name);
    }

private:
    Response readResponse()
    {
        Response response;
        while (xml_.readNextStartElement()) {
            if (is(kDav, "href"))
                response.hrefs << text().trimmed();
            else if (is(kDav, "status"))
                response.status = statusCode(text());
            else if (is(kDav, "propstat"))
                readPropstat(response);
            else
                xml_.skipCurrentElement();
        }
        return response;
    }

    // The status follows the properties, so they are read aside and kept only when it
    // says they were found.
    void readPropstat(Response& response)
    {
        Response found;
        int status = 0;
        while (xml_.readNextStartElement()) {
            if (is(kDav, "prop"))
                readProp(found);
            else if (is(kDav, "status"))
                status = statusCode(text());
            else
                xml_.skipCurrentElement();
        }
        if (status < 200 || status > 299)
            return;
        auto keep = [](auto& to, const auto& from) {
            if (from)
                to = from;
        };
        keep(response.etag, found.etag);
        keep(response.contentType, found.contentType);
        keep(response.displayName, found.displayName);
        keep(response.addressData, found.addressData);
        response.collection = response.collection || found.collection;
        response.addressBook = response.addressBook || found.addressBook;
        response.principal << found.principal;
        response.homes << found.homes;
    }

    void readProp(Response& found)
    {
        while (xml_.readNextStartElement()) {
            if (is(kDav, "getetag"))
                found.etag = text().trimmed();
            else if (is(kDav, "getcontenttype"))
                found.contentType = text().trimmed();
            else if (is(kDav, "displayname"))
                found.displayName = text();
            else if (is(kCardDav, "address-data"))
                found.addressData = text();
            else if (is(kDav, "resourcetype"))
                readResourceType(found);
            else if (is(kDav, "current-user-principal"))
                found.principal = hrefs();
            else if (is(kCardDav, "addressbook-home-set"))
                found.homes = hrefs();
            else
                xml_.skipCurrentElement();
        }
    }

    void readResourceType(Response& found)
    {
        while (xml_.readNextStartElement()) {
            found.collection = found.collection || is(kDav, "collection");
            found.addressBook = found.addressBook || is(kCardDav, "addressbook");
            xml_.skipCurrentElement();
        }
    }

    QStringList hrefs()
    {
        QStringList list;
        while (xml_.readNextStartElement()) {
            if (is(kDav, "href"))
                list << text().trimmed();
            else
                xml_.skipCurrentElement();
        }
        return list;
    }

    QString text()
    {
        QString value = xml_.readElementText();
        check();
        return value;
    }

    // Reads to the end, so that a fault after the root element is found too.
    void finish()
    {
        while (!xml_.atEnd())
            xml_.readNext();
        check();
    }

    void check() const
    {
        if (xml_.hasError())
            fail(QString("line %1: %2").arg(xml_.lineNumber()).arg(xml_.errorString()).toStdString());
    }

    [[noreturn]] static void fail(const std::string& why) { throw Exception(why); }

    QXmlStreamReader xml_;
};

} // namespace

Multistatus readMultistatus(const QByteArray& xml)
{
    return MultistatusReader(xml).read();
}

bool namesPrecondition(const QByteArray& xml, const QString& precondition)
{
    QXmlStreamReader scan(xml);
    bool root = true;
    bool named = false;
    while (!scan.atEnd()) {
        const QXmlStreamReader::TokenType token = scan.readNext();
        if (token == QXmlStreamReader::DTD)
            return false;
        if (token != QXmlStreamReader::StartElement)
            continue;
        const bool dav = scan.namespaceUri() == kDav;
        if (root && !(dav && scan.name() == QLatin1String("error")))
            return false;
        named = named || (!root && dav && scan.name() == precondition);
        root = false;
    }
    return named && !scan.hasError();
}

int statusCode(const QString& statusLine)
{
    const QStringList parts = statusLine.simplified().split(' ');
    return parts.size() >= 2 ? parts[1].toInt() : 0;
}

std::string cardText(const QString& addressData)
{
    const QByteArray utf8 = addressData.toUtf8();
    std::string card;
    card.reserve(utf8.size() + utf8.size() / 32);
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '\n' && (i == 0 || utf8[i - 1] != '\r'))
            card += '\r';
        card += utf8[i];
    }
    return card;
}

QByteArray xmlEscaped(const QString& text)
{
    return text.toHtmlEscaped().toUtf8();
}

} // namespace dav
