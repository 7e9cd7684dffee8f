#include "dav/dav_answer.h"

#include "platform/sysutils.h"

#include <QXmlStreamReader>
#include <algorithm>
#include <climits>
#include <string_view>

namespace dav {

namespace {

const QString kDav = "DAV:";
const QString kCardDav = "urn:ietf:params:xml:ns:carddav";

// Control characters that XML 1.0 cannot carry, which some servers send raw inside a
// card's text (a vertical tab in a NOTE). Each stands in the XML for a character of the
// last private-use plane, and the card's text gives the byte back, so that the card is
// read as the server holds it.
//
// The answer is read piece by piece, so this is decided as the pieces come: controls are
// stood in until the answer shows a stand-in character of its own; from then on it is
// read as it is (the reader refuses a raw control), and an own stand-in after controls
// were stood in refuses the answer, since the two could no more be told apart.
constexpr char kStandInLead[] = "\xF4\x8F\xBC";  // U+10FF00 in UTF-8, less its last byte
constexpr unsigned char kStandInBase = 0x80;
constexpr char32_t kStandIn = 0x10FF00;

bool isRawControl(unsigned char c)
{
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

QByteArray withControlsStoodIn(const QByteArray& xml)
{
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

void appendUtf8(std::string& to, char32_t c)
{
    if (c < 0x80) {
        to += char(c);
    } else if (c < 0x800) {
        to += char(0xC0 | (c >> 6));
        to += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        to += char(0xE0 | (c >> 12));
        to += char(0x80 | ((c >> 6) & 0x3F));
        to += char(0x80 | (c & 0x3F));
    } else {
        to += char(0xF0 | (c >> 18));
        to += char(0x80 | ((c >> 12) & 0x3F));
        to += char(0x80 | ((c >> 6) & 0x3F));
        to += char(0x80 | (c & 0x3F));
    }
}

// Character data of a card, added to its text as vCard wants it: in UTF-8 straight from
// the reader's text (the card is copied once), each LF made CR LF, and the stand-ins
// given back as their controls when the answer's controls were stood in.
void appendCardText(std::string& card, QStringView text, bool standIns)
{
    card.reserve(card.size() + size_t(text.size()) + size_t(text.size()) / 32);
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        } else if (QChar::isSurrogate(c)) {
            c = QChar::ReplacementCharacter;
        }
        if (standIns && c >= kStandIn && c < kStandIn + 0x20) {
            card += char(c - kStandIn);
            continue;
        }
        if (c == '\n' && (card.empty() || card.back() != '\r'))
            card += '\r';
        appendUtf8(card, c);
    }
}

// QXmlStreamReader hands over a text only once it has seen its end, and holds all of it in
// UTF-16 until then: a card of 100 MB would be held twice over before its first byte
// reached the card, and a third time as the card's own UTF-8. An empty comment, once in
// every `every` bytes of character data, makes the reader hand the text over in pieces; a comment means nothing to the answer. Where the bytes are markup
// (a tag, a comment, CDATA, an instruction) nothing is put; after a declaration nothing is
// put at all (the reader refuses a DTD anyway).
class TextBreaker {
public:
    explicit TextBreaker(long long every) : every_(every) {}

    QByteArray broken(const QByteArray& piece)
    {
        QByteArray out;
        qsizetype copied = 0;
        for (qsizetype i = 0; i < piece.size(); ++i) {
            if (step(piece[i])) {
                out.append(piece.constData() + copied, i + 1 - copied).append("<!---->");
                copied = i + 1;
            }
        }
        if (copied == 0)
            return piece;
        return out.append(piece.constData() + copied, piece.size() - copied);
    }

private:
    enum class At { Text, Opening, Tag, Comment, CData, Instruction, Declaration };

    // True where a comment goes after this byte.
    bool step(char c)
    {
        switch (at_) {
        case At::Text:
            if (c == '<') {
                at_ = At::Opening;
                opening_.clear();
                return false;
            }
            if (c == '&')
                inReference_ = true;
            else if (c == ';')
                inReference_ = false;
            // Not inside a reference or a UTF-8 sequence, and not between a CR and its LF,
            // which the reader makes one line break.
            if (++sinceBreak_ >= every_ && !inReference_ && static_cast<unsigned char>(c) < 0x80 && c != '\r') {
                sinceBreak_ = 0;
                return true;
            }
            return false;
        case At::Opening:
            opening_ += c;
            if (opening_ == "!--") {
                enter(At::Comment);
            } else if (opening_ == "![CDATA[") {
                enter(At::CData);
            } else if (opening_ == "?") {
                enter(At::Instruction);
            } else if (opening_.front() == '!') {
                if (!startsWith("!--", opening_) && !startsWith("![CDATA[", opening_))
                    at_ = At::Declaration;
            } else {
                at_ = At::Tag;
                quote_ = 0;
                return step(c);
            }
            return false;
        case At::Tag:
            if (quote_ != 0) {
                if (c == quote_)
                    quote_ = 0;
            } else if (c == '"' || c == '\'') {
                quote_ = c;
            } else if (c == '>') {
                at_ = At::Text;
            }
            return false;
        case At::Comment:
            return ended(c, "-->");
        case At::CData:
            return ended(c, "]]>");
        case At::Instruction:
            return ended(c, "?>");
        case At::Declaration:
            return false;
        }
        return false;
    }

    static bool startsWith(std::string_view whole, std::string_view start)
    {
        return whole.substr(0, start.size()) == start;
    }

    void enter(At at)
    {
        at_ = at;
        last_.clear();
    }

    // Keeps the last bytes read inside a markup; back to text at its end.
    bool ended(char c, std::string_view end)
    {
        last_ += c;
        if (last_.size() > end.size())
            last_.erase(0, 1);
        if (last_ == end)
            at_ = At::Text;
        return false;
    }

    const long long every_;
    At at_ = At::Text;
    std::string opening_;  // the bytes after '<' until the markup's kind is known
    std::string last_;
    char quote_ = 0;
    bool inReference_ = false;
    long long sinceBreak_ = 0;
};

} // namespace

// The reader is driven by the pieces: each piece is added to the XML reader and its
// tokens read until it runs out of data (a PrematureEndOfDocumentError, which the next
// piece resumes), so where it stands is kept here, element by element.
struct MultistatusReader::State {
    // What an open element is to the answer.
    enum class Role { Multistatus, Response, Propstat, Prop, ResourceType, Principal, Homes, Text };
    // Where the text of a text element goes.
    enum class Text { Href, Status, PropstatStatus, SyncToken, Etag, ContentType, DisplayName, Card, ListedHref };

    State(long long most, long long textPiece) : most(most), breaker(textPiece) {}

    QXmlStreamReader xml;
    const long long most;
    std::vector<Role> open;
    int skipping = 0;  // the depth inside an element of no interest
    Text textOf = Text::Href;
    QString text;
    std::string card;
    Response response;
    Response found;  // the properties of the propstat being read
    int foundStatus = 0;
    std::optional<QString> syncToken;
    bool ended = false;
    TextBreaker breaker;

    bool stoodIn = false;
    bool ownStandIns = false;
    QByteArray tail;  // the last bytes of the previous piece, for a stand-in split between two

    long long fed = 0;           // bytes added so far
    long long fedAtToken = 0;    // bytes added when the last token was read
    long long fedAtResponse = -1;  // bytes added when the response being read began
    qint64 responseOffset = 0;     // where it began, in characters (within a piece too)

    [[noreturn]] void fail(const std::string& why) const { throw Exception(why); }

    [[noreturn]] void failAtLine(const QString& why) const
    {
        fail(QString("line %1: %2").arg(xml.lineNumber()).arg(why).toStdString());
    }

    bool is(const QString& ns, const char* name) const
    {
        return xml.namespaceUri() == ns && xml.name() == QLatin1String(name);
    }

    QByteArray standIn(const QByteArray& piece)
    {
        const QByteArray seam = tail + piece.left(2);
        tail = (tail + piece).right(2);
        if (piece.contains(kStandInLead) || seam.contains(kStandInLead)) {
            if (stoodIn)
                fail("it holds control characters that XML cannot carry, and characters that stand in for them");
            ownStandIns = true;
        }
        const bool raw = std::any_of(piece.begin(), piece.end(), [](char c) { return isRawControl(c); });
        if (!raw || ownStandIns)
            return piece;
        stoodIn = true;
        return withControlsStoodIn(piece);
    }

    std::vector<Response> add(const QByteArray& piece)
    {
        xml.addData(breaker.broken(standIn(piece)));
        fed += piece.size();
        std::vector<Response> done;
        while (!ended) {
            const QXmlStreamReader::TokenType token = xml.readNext();
            if (xml.error() == QXmlStreamReader::PrematureEndOfDocumentError)
                break;
            if (xml.hasError())
                failAtLine(xml.errorString());
            fedAtToken = fed;
            take(token, done);
        }
        if (fed - fedAtToken > most || (fedAtResponse >= 0 && fed - fedAtResponse > most))
            tooLarge();
        return done;
    }

    void finish()
    {
        if (ended)
            return;
        if (!xml.hasError())
            xml.readNext();
        failAtLine(xml.errorString());
    }

    [[noreturn]] void tooLarge() const
    {
        const std::string size = "larger than " + sizeText(most);
        if (fedAtResponse < 0)
            fail("it holds a text " + size);
        if (response.hrefs.isEmpty())
            fail("it holds a response " + size);
        fail("the card \"" + response.hrefs.first().toStdString() + "\" is " + size);
    }

    void take(QXmlStreamReader::TokenType token, std::vector<Response>& done)
    {
        switch (token) {
        case QXmlStreamReader::DTD:
            // Only a DTD can declare entities (and external ones fetch what the server chooses).
            fail("it holds a DTD");
        case QXmlStreamReader::StartElement:
            start();
            break;
        case QXmlStreamReader::EndElement:
            end(done);
            break;
        case QXmlStreamReader::Characters:
            if (skipping == 0 && !open.empty() && open.back() == Role::Text) {
                if (textOf == Text::Card)
                    appendCardText(card, xml.text(), stoodIn);
                else
                    text += xml.text();
            }
            break;
        case QXmlStreamReader::EndDocument:
            ended = true;
            break;
        default:
            break;
        }
    }

    void startText(Text what)
    {
        open.push_back(Role::Text);
        textOf = what;
        text.clear();
        card.clear();
    }

    void start()
    {
        if (skipping > 0) {
            ++skipping;
            return;
        }
        if (open.empty()) {
            if (!is(kDav, "multistatus"))
                fail("it is not a WebDAV multistatus");
            open.push_back(Role::Multistatus);
            return;
        }
        switch (open.back()) {
        case Role::Multistatus:
            if (is(kDav, "response")) {
                response = {};
                fedAtResponse = fedAtToken;
                responseOffset = xml.characterOffset();
                open.push_back(Role::Response);
            } else if (is(kDav, "sync-token")) {
                startText(Text::SyncToken);
            } else {
                skipping = 1;
            }
            break;
        case Role::Response:
            if (is(kDav, "href")) {
                startText(Text::Href);
            } else if (is(kDav, "status")) {
                startText(Text::Status);
            } else if (is(kDav, "propstat")) {
                found = {};
                foundStatus = 0;
                open.push_back(Role::Propstat);
            } else {
                skipping = 1;
            }
            break;
        case Role::Propstat:
            if (is(kDav, "prop"))
                open.push_back(Role::Prop);
            else if (is(kDav, "status"))
                startText(Text::PropstatStatus);
            else
                skipping = 1;
            break;
        case Role::Prop:
            startProperty();
            break;
        case Role::ResourceType:
            found.collection = found.collection || is(kDav, "collection");
            found.addressBook = found.addressBook || is(kCardDav, "addressbook");
            skipping = 1;
            break;
        case Role::Principal:
        case Role::Homes:
            if (is(kDav, "href"))
                startText(Text::ListedHref);
            else
                skipping = 1;
            break;
        case Role::Text:
            // As QXmlStreamReader::readElementText would say.
            failAtLine("Expected character data.");
        }
    }

    void startProperty()
    {
        if (is(kDav, "getetag"))
            startText(Text::Etag);
        else if (is(kDav, "getcontenttype"))
            startText(Text::ContentType);
        else if (is(kDav, "displayname"))
            startText(Text::DisplayName);
        else if (is(kCardDav, "address-data"))
            startText(Text::Card);
        else if (is(kDav, "resourcetype"))
            open.push_back(Role::ResourceType);
        else if (is(kDav, "current-user-principal"))
            open.push_back(Role::Principal);
        else if (is(kCardDav, "addressbook-home-set"))
            open.push_back(Role::Homes);
        else
            skipping = 1;
    }

    void end(std::vector<Response>& done)
    {
        if (skipping > 0) {
            --skipping;
            return;
        }
        const Role role = open.back();
        open.pop_back();
        switch (role) {
        case Role::Text:
            endText();
            break;
        case Role::Propstat:
            keepFound();
            break;
        case Role::Response:
            if (fedAtToken - fedAtResponse > most || xml.characterOffset() - responseOffset > most)
                tooLarge();
            fedAtResponse = -1;
            done.push_back(std::move(response));
            response = {};
            break;
        default:
            break;
        }
    }

    void endText()
    {
        switch (textOf) {
        case Text::Href:
            response.hrefs << text.trimmed();
            break;
        case Text::Status:
            response.status = statusCode(text);
            break;
        case Text::PropstatStatus:
            foundStatus = statusCode(text);
            break;
        case Text::SyncToken:
            syncToken = text;
            break;
        case Text::Etag:
            found.etag = text.trimmed();
            break;
        case Text::ContentType:
            found.contentType = text.trimmed();
            break;
        case Text::DisplayName:
            found.displayName = text;
            break;
        case Text::Card:
            found.card = std::move(card);
            card = {};
            break;
        case Text::ListedHref:
            (open.back() == Role::Principal ? found.principal : found.homes) << text.trimmed();
            break;
        }
        text.clear();
    }

    // The status follows the properties, so they are read aside and kept only when it
    // says they were found.
    void keepFound()
    {
        if (foundStatus < 200 || foundStatus > 299)
            return;
        auto keep = [](auto& to, auto& from) {
            if (from)
                to = std::move(from);
        };
        keep(response.etag, found.etag);
        keep(response.contentType, found.contentType);
        keep(response.displayName, found.displayName);
        keep(response.card, found.card);
        response.collection = response.collection || found.collection;
        response.addressBook = response.addressBook || found.addressBook;
        response.principal << found.principal;
        response.homes << found.homes;
    }
};

MultistatusReader::MultistatusReader(long long mostResponseBytes, long long textPieceBytes)
    : state_(std::make_unique<State>(mostResponseBytes, textPieceBytes))
{
}

MultistatusReader::~MultistatusReader() = default;

std::vector<Response> MultistatusReader::add(const QByteArray& piece)
{
    return state_->add(piece);
}

long long MultistatusReader::heldBytes() const
{
    return state_->fed - (state_->fedAtResponse >= 0 ? state_->fedAtResponse : state_->fedAtToken);
}

bool MultistatusReader::ended() const
{
    return state_->ended;
}

void MultistatusReader::finish()
{
    state_->finish();
}

const std::optional<QString>& MultistatusReader::syncToken() const
{
    return state_->syncToken;
}

Multistatus readMultistatus(const QByteArray& xml)
{
    constexpr qsizetype kPiece = 64 * 1024;
    MultistatusReader reader(LLONG_MAX);
    Multistatus answer;
    for (qsizetype at = 0; at < xml.size(); at += kPiece) {
        for (Response& response : reader.add(xml.mid(at, kPiece)))
            answer.responses.push_back(std::move(response));
    }
    reader.finish();
    answer.syncToken = reader.syncToken();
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

QByteArray xmlEscaped(const QString& text)
{
    return text.toHtmlEscaped().toUtf8();
}

std::string sizeText(long long bytes)
{
    const long long mib = 1LL << 20;
    return bytes % mib == 0 ? std::to_string(bytes / mib) + " MiB" : std::to_string(bytes) + " bytes";
}

} // namespace dav
