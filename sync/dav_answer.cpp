#include "sync/dav_answer.h"

#include "platform/sysutils.h"

#include <QXmlStreamReader>
#include <algorithm>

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

// Control characters that XML 1.0 cannot carry, which some servers send raw inside a
// card's text (a vertical tab in a NOTE). Each stands in the XML for a character of the
// last private-use plane, and cardText() gives the byte back, so that the card is read
// as the server holds it. Where the answer holds such stand-ins of its own they could not
// be told apart: then the answer is read as it is, and refused if the reader refuses it.
constexpr char kStandInLead[] = "\xF4\x8F\xBC";  // U+10FF00 in UTF-8, less its last byte
constexpr unsigned char kStandInBase = 0x80;

bool isRawControl(unsigned char c)
{
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

QByteArray withControlsStoodIn(const QByteArray& xml)
{
    const auto raw = std::find_if(xml.begin(), xml.end(), [](char c) { return isRawControl(c); });
    if (raw == xml.end() || xml.contains(kStandInLead))
        return xml;
    QByteArray out;
    out.reserve(xml.size() + 64);
    for (const char c : xml) {
        if (isRawControl(static_cast<unsigned char>(c)))
            out.append(kStandInLead).append(static_cast<char>(kStandInBase + c));
        else
            out.append(c);
    }
    return out;
}

} // namespace

Multistatus readMultistatus(const QByteArray& xml)
{
    const QByteArray read = withControlsStoodIn(xml);
    Multistatus answer = MultistatusReader(read).read();
    answer.controlsStoodIn = read.size() != xml.size();
    return answer;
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

std::string cardText(const QString& addressData, bool controlsStoodIn)
{
    const QByteArray utf8 = addressData.toUtf8();
    std::string card;
    card.reserve(utf8.size() + utf8.size() / 32);
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '\n' && (i == 0 || utf8[i - 1] != '\r'))
            card += '\r';
        if (controlsStoodIn && utf8[i] == kStandInLead[0] && i + 3 < utf8.size() && utf8.mid(i, 3) == kStandInLead
            && static_cast<unsigned char>(utf8[i + 3]) >= kStandInBase
            && static_cast<unsigned char>(utf8[i + 3]) < kStandInBase + 0x20) {
            card += static_cast<char>(static_cast<unsigned char>(utf8[i + 3]) - kStandInBase);
            i += 3;
            continue;
        }
        card += utf8[i];
    }
    return card;
}

QByteArray xmlEscaped(const QString& text)
{
    return text.toHtmlEscaped().toUtf8();
}

} // namespace dav
