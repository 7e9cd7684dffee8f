// Fuzz target: arbitrary bytes as a server's multistatus answer. Reading it either raises
// the program's Exception or gives responses; every href taken from them lies inside the
// address book (and is taken again unchanged), and every card's lines end in CR LF.
#include "platform/sysutils.h"
#include "dav/dav_answer.h"
#include "dav/dav_origin.h"

#include <QStringList>
#include <QUrl>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void checkHref(const QString& href)
{
    static const QUrl book("https://dav.example.org/u/book/");
    const std::optional<QString> path = dav::pathInside(book, book, href);
    if (!path)
        return;
    check(path->startsWith('/'));
    check(dav::pathInside(book, book, *path) == path);
    const QStringList segments = path->split('/', Qt::SkipEmptyParts);
    check(segments.size() >= 2 && QUrl::fromPercentEncoding(segments[0].toUtf8()) == "u"
          && QUrl::fromPercentEncoding(segments[1].toUtf8()) == "book");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray xml = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    dav::Multistatus answer;
    try {
        answer = dav::readMultistatus(xml);
    } catch (const Exception&) {
        return 0;
    }
    for (const dav::Response& response : answer.responses) {
        for (const QString& href : response.hrefs + response.principal + response.homes)
            checkHref(href);
        if (response.card) {
            const std::string& card = *response.card;
            for (size_t at = card.find('\n'); at != std::string::npos; at = card.find('\n', at + 1))
                check(at > 0 && card[at - 1] == '\r');
        }
    }
    return 0;
}
