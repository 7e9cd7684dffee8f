// The three-way merge of a sync, case by case, and the state a sync keeps in its file.
#include "sync/merge.h"
#include "sync/state.h"
#include "platform/sysutils.h"
#include "test_files.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <set>

#include <algorithm>
#include <functional>
#include <random>

using booksync::Card;
using booksync::CardChange;
using booksync::Local;
using booksync::Prefer;
using booksync::Record;

namespace {

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// "Name <address>": a person of the book.
Local localOf(const QString& text)
{
    // The last " <" is taken, so a name may itself hold one. The mid() skips the blank and the
    // bracket, and chopped(1) drops the closing ">": "Ann <>" gives the name "Ann" and an empty
    // address. Blanks around the name stay part of it, which the rows on blanks and letter case
    // depend on.
    const qsizetype open = text.lastIndexOf(" <");
    return {text.left(open).toStdString(), text.mid(open + 2).chopped(1).toStdString()};
}

// "href Name <address>": a card with the ETag "c-href", or a record with the ETag
// "r-href", the one the card had when last synced.
Card cardOf(const QString& text, const char* etagPrefix = "c-")
{
    // Only the first blank ends the href, so further blanks belong to the name: "h1  ANN <n@x>" is
    // the card h1 of " ANN". An href in these texts can therefore hold no blank.
    const qsizetype space = text.indexOf(' ');
    const Local person = localOf(text.mid(space + 1));
    const std::string href = text.left(space).toStdString();
    // The last field is the reason a card cannot be read; left empty, the card counts as read.
    return {href, etagPrefix + href, person.name, person.address, {}};
}

Record recordOf(const QString& text)
{
    // The record gets another ETag than the card of the same href, "r-h1" against "c-h1", so
    // recordsOf() can tell a record brought up to date from one carried over.
    const Card card = cardOf(text, "r-");
    return {card.href, card.etag, card.name, card.address};
}

// T is named by the caller, as it cannot be deduced from the arguments; Make is deduced. The order
// of the texts is kept, which matters where the first of two cards or sections of one name is the
// one used.
template <typename T, typename Make>
std::vector<T> listOf(const QStringList& texts, Make make)
{
    std::vector<T> list;
    for (const QString& text : texts)
        list.push_back(make(text));
    return list;
}

QString personText(const std::string& name, const std::string& address)
{
    return qs(name) + " <" + qs(address) + ">";
}

QStringList editsOf(const booksync::Plan& plan)
{
    QStringList out;
    // The order of the plan is kept, so a row checks the order of the edits too. An edit without
    // an old name is an addition, and a removal is told by its flag before the names are looked
    // at.
    for (const book::Edit& edit : plan.book) {
        if (edit.remove)
            out << "remove " + qs(edit.name);
        else if (edit.name.empty())
            out << "add " + personText(edit.newName, edit.address);
        else
            out << "set " + qs(edit.name) + ": " + personText(edit.newName, edit.address);
    }
    return out;
}

QStringList changesOf(const booksync::Plan& plan)
{
    QStringList out;
    // The order is kept here as well. A new card is shown without an href, as the plan gives it
    // none to compare; the ETags are left out, since plan() checks them on its own.
    for (const CardChange& change : plan.server) {
        switch (change.kind) {
        case CardChange::Kind::Create:
            out << "create " + personText(change.name, change.address);
            break;
        case CardChange::Kind::SetAddress:
            out << "address " + qs(change.href) + " " + personText(change.name, change.address);
            break;
        case CardChange::Kind::Rename:
            out << "rename " + qs(change.href) + " " + personText(change.name, change.address);
            break;
        case CardChange::Kind::Delete:
            out << "delete " + qs(change.href);
            break;
        }
    }
    return out;
}

// "href Name <address>" for a record with the card's ETag now, "... kept" for one
// kept as it was; sorted, as their order means nothing.
QStringList recordsOf(const booksync::Plan& plan)
{
    QStringList out;
    for (const Record& record : plan.records) {
        QString text = qs(record.href) + " " + personText(record.name, record.address);
        // Three outcomes: the record's old ETag gives " kept", the card's gives nothing, and
        // another is written out. A record h2 with the ETag "r-h1" would read "h2 Ann <a@x> etag
        // r-h1" and fail a row that expects either of the others.
        if (record.etag == "r-" + record.href)
            text += " kept";
        else if (record.etag != "c-" + record.href)
            text += " etag " + qs(record.etag);
        out << text;
    }
    out.sort();
    return out;
}

QString countsOf(const booksync::Plan& plan)
{
    // Added, changed and removed, in that order: one person added to the book gives "+1 ~0 -0".
    // The whole becomes one string, so that a row states all seven numbers at once.
    const auto side = [](const booksync::Counts& counts) {
        return QString("+%1 ~%2 -%3").arg(counts.added).arg(counts.changed).arg(counts.removed);
    };
    return "book " + side(plan.bookCounts) + ", server " + side(plan.serverCounts)
           + QString(", conflicts %1").arg(plan.conflicts);
}

bool operator==(const Record& a, const Record& b)
{
    return a.href == b.href && a.etag == b.etag && a.name == b.name && a.address == b.address;
}

// The reason for being unreadable is compared too: two cards without a person are equal only if
// both can be read or both fail with the same text.
bool operator==(const Card& a, const Card& b)
{
    return a.href == b.href && a.etag == b.etag && a.name == b.name && a.address == b.address
           && a.unreadable == b.unreadable;
}

// Every text of a state holding bytes that a line-based file must escape.
booksync::State awkwardState()
{
    // Tab, CR, LF, backslash and NUL, two bytes that are no UTF-8, and a letter of two bytes. The
    // end is a backslash, a plain "t" and a backslash: it must not come back as a tab, nor may the
    // last backslash swallow what follows. The blank after \xfe ends that escape, which would
    // otherwise take in further hex digits.
    const char bytes[] = "a\tb\rc\nd\\e\0f\xff\xfe \xC3\xA9\\t\\";
    // The length is given, as the constructor from a plain pointer would stop at the NUL in the
    // middle; the 1 taken off is the terminator of the literal.
    const std::string awkward(bytes, sizeof bytes - 1);
    booksync::State state;
    // One setting is left empty, so that an empty value has to survive the file as well.
    state.settings = {"https://dav.example.org/" + awkward, "user " + awkward, awkward, "", "pass\\word " + awkward};
    state.collection = "/c/" + awkward;
    state.token = awkward;
    state.synced = true;
    // Besides an ordinary record and an awkward one, there is one with nothing but empty fields,
    // and one whose fields are a single special byte each. The NUL is built with a length, since
    // the literal "\0" would be taken for an empty string.
    state.records = {{"/c/1.vcf", "\"etag\"", "Ann", "ann@example.org"},
                     {"", "", "", ""},
                     {awkward, awkward, awkward, awkward},
                     {"\n", "\t", "\\", std::string(1, '\0')}};
    // A card as its record holds it, one that gives another person, one without an
    // address, one that cannot be read.
    state.cards = {{"/c/1.vcf", "\"etag\"", "Ann", "ann@example.org", {}},
                   {awkward, awkward, awkward, "", {}},
                   {"/c/2.vcf", "2", "", "", ""},
                   {"/c/3.vcf", "3", "", "", "line 2: " + awkward}};
    return state;
}

// A failing QCOMPARE returns from this function only, not from the test that called it: the test
// is marked as failed but goes on with its next line.
void compareStates(const booksync::State& got, const booksync::State& expected)
{
    QCOMPARE(got.settings.url, expected.settings.url);
    QCOMPARE(got.settings.user, expected.settings.user);
    QCOMPARE(got.settings.addressBook, expected.settings.addressBook);
    QCOMPARE(got.settings.caFile, expected.settings.caFile);
    QCOMPARE(got.settings.passwordCommand, expected.settings.passwordCommand);
    QCOMPARE(got.collection, expected.collection);
    QCOMPARE(got.token, expected.token);
    QCOMPARE(got.synced, expected.synced);
    // The sizes come first because the loop indexes both lists by the size of one. On a mismatch
    // QCOMPARE returns before the loop could read past the shorter list; the same holds for the
    // cards below.
    QCOMPARE(got.records.size(), expected.records.size());
    for (size_t i = 0; i < got.records.size(); ++i)
        QVERIFY2(got.records[i] == expected.records[i], qPrintable(QString("record %1").arg(i)));
    QCOMPARE(got.cards.size(), expected.cards.size());
    for (size_t i = 0; i < got.cards.size(); ++i)
        QVERIFY2(got.cards[i] == expected.cards[i], qPrintable(QString("card %1").arg(i)));
}


// A book and an address book that sync, as the runner drives them: the book takes all
// the plan's edits in one write, the server each change, and the records are the plan's
// and one for each card changed. Each step says what is wrong when the plan asks for what
// neither side could do.
struct World {
    std::vector<Local> book;
    std::vector<Card> server;
    // What both sides agreed on at the last sync, the third side of the merge. apply() replaces it
    // with the plan's records and adds to them as changes of cards succeed or are refused.
    std::vector<Record> records;
    // False makes the next plan a first sync, for which the records do not count; apply() sets it
    // to true.
    bool synced = true;
    // One counter serves both etag() and hrefForNew(), and it only grows, so no ETag is given out
    // twice: after the href "n6" the next ETag is "e7". A reused ETag would let a change pass on a
    // card that is no longer the one seen.
    int made = 0;
    // The server as the last sync left it, and the hrefs changed on it since: what a
    // sync token gives. The view is built from them, as the runner builds it.
    std::vector<Card> picture;
    // Holds the hrefs of removed cards too. That is how view() learns that a card of the picture
    // is gone.
    std::set<std::string> changedSince;

    // The world's own idea of one name: "Ann", "ANN" and "ann " all fold to "ann". It is kept
    // apart from the merge's code, so that the merge is checked against a second reading of the
    // rule.
    static std::string folded(const std::string& name) { return QString::fromStdString(name).trimmed().toLower().toStdString(); }

    // Gives the index of the first person whose folded name matches, or size_t(-1) for none. An
    // index is good only until the book next changes, so apply() looks it up anew for each edit.
    size_t personNamed(const std::string& name) const
    {
        for (size_t i = 0; i < book.size(); ++i) {
            if (folded(book[i].name) == folded(name))
                return i;
        }
        return size_t(-1);
    }

    // Hrefs are compared byte by byte, unlike names. The result is size_t(-1) when no card has the
    // href.
    size_t cardAt(const std::string& href) const
    {
        for (size_t c = 0; c < server.size(); ++c) {
            if (server[c].href == href)
                return c;
        }
        return size_t(-1);
    }

    std::string etag() { return "e" + std::to_string(++made); }

    // A card changed, added or removed on the server since the last sync.
    void touch(const std::string& href) { changedSince.insert(href); }

    // The cards as the runner passes them: those the token names as changed as the
    // server has them, the others as the last sync saw them, whether a record holds them
    // or not.
    std::vector<Card> view() const
    {
        std::vector<Card> cards;
        // A card of the picture is passed on unless its href was touched. One removed on the
        // server is touched and no longer in `server`, so neither loop adds it and the plan sees
        // it as gone.
        for (const Card& card : picture) {
            if (changedSince.count(card.href) == 0)
                cards.push_back(card);
        }
        // The touched cards that still exist, as they are now. They come after the untouched ones,
        // so the order of the view may differ from that of the server.
        for (const Card& card : server) {
            if (changedSince.count(card.href) != 0)
                cards.push_back(card);
        }
        return cards;
    }

    // The sync reads back what it wrote: the token then includes its writes.
    void settle()
    {
        // With the picture equal to the server and nothing touched, view() gives exactly the
        // server's cards until the next touch().
        picture = server;
        changedSince.clear();
    }

    // Where the runner makes a person's new card: at the name's own href, or under a
    // fresh one where another card took it (a renamed card keeps its href).
    std::string hrefForNew(const std::string& name)
    {
        // For "Ann" the own href is "u-ann". If the card there was since renamed to Bob it still
        // sits at "u-ann", and a new Ann gets an href such as "n12" instead of overwriting it.
        const std::string own = "u-" + folded(name);
        return cardAt(own) == size_t(-1) ? own : "n" + std::to_string(++made);
    }

    // `meddle` tells, for each change of a card, whether another program changes the card
    // first: the change is then refused, and the card's record kept as it was before.
    QString apply(const booksync::Plan& plan, const std::function<bool()>& meddle)
    {
        // The edits are carried out in the plan's order, each on the book as the one before left
        // it. An edit is refused with a text if the book could not take it at that point, so a
        // wrong order shows up as well as a wrong edit.
        for (const book::Edit& edit : plan.book) {
            // An addition has no old name and is looked up by its new one, to find out whether the
            // book already has a section for it.
            const size_t i = personNamed(edit.name.empty() ? edit.newName : edit.name);
            if (edit.remove) {
                if (i == size_t(-1))
                    return "removes no one: " + qs(edit.name);
                book.erase(book.begin() + long(i));
            } else if (edit.name.empty()) {
                // An addition may meet a section of that name as long as it has no address, since
                // such a section is no person. It is then filled in below rather than doubled.
                if (i != size_t(-1) && !book[i].address.empty())
                    return "adds a name the book holds: " + qs(edit.newName);
                if (i == size_t(-1))
                    book.push_back({edit.newName, edit.address});
                else
                    book[i].address = edit.address;
            } else {
                // The new name may be free or belong to the very person being changed: "Ann" to
                // "ANN" finds the same index and is fine, "Ann" to "Bob" while a Bob exists is
                // not.
                const size_t other = personNamed(edit.newName);
                if (i == size_t(-1) || (other != size_t(-1) && other != i))
                    return "changes no one or renames onto another: " + qs(edit.name) + " -> " + qs(edit.newName);
                book[i] = {edit.newName, edit.address};
            }
        }
        // The plan's records leave out those of the cards about to be changed, since their new
        // ETags are known only once the server has them. The loop below adds one for each change
        // but a deletion that goes through.
        records = plan.records;
        // Walks plan.before beside plan.server. That list has an entry for each change but the
        // creations, in the same order, so the index must move on for each such change whether it
        // is made or refused.
        size_t before = 0;
        for (const CardChange& change : plan.server) {
            if (change.kind == CardChange::Kind::Create) {
                // The members in braces are evaluated from left to right, so the href is settled
                // before the ETag is drawn from the same counter. The record below then copies
                // both from the card just stored.
                server.push_back({hrefForNew(change.name), etag(), change.name, change.address, {}});
                records.push_back({server.back().href, server.back().etag, change.name, change.address});
                continue;
            }
            // Like a conditional request to a server: the change holds only for the ETag the plan
            // saw. As the view was current when the plan was made and no one has meddled with this
            // card yet, another ETag here means the plan carried a wrong one.
            const size_t c = cardAt(change.href);
            if (c == size_t(-1) || server[c].etag != change.etag)
                return "changes a card not as it is: " + qs(change.href);
            // Another program got there first. The card gets a new ETag and the address "m@x",
            // which the random cases do not use, so the change cannot pass for one the sync or the
            // scenario made.
            if (meddle()) {
                touch(change.href);
                server[c] = {change.href, etag(), server[c].name, "m@x", {}};
                // The old record goes back in, not one of the card as it is now. The next plan
                // then sees that the card differs from what was last synced; with a record of
                // "m@x" it would take the other program's change as already known.
                records.push_back(plan.before[before++]);
                continue;
            }
            // Moves past the entry of a change that succeeds, as the refused branch does with its
            // own increment.
            ++before;
            // A deleted card leaves no record behind: both sides are now without the person.
            if (change.kind == CardChange::Kind::Delete) {
                server.erase(server.begin() + long(c));
                continue;
            }
            // The card is replaced as a whole with a new ETag, and its record takes that same ETag
            // and person, so the next plan finds nothing to do for it. The href stays, even on a
            // rename.
            server[c] = {change.href, etag(), change.name, change.address, {}};
            records.push_back({change.href, server[c].etag, change.name, change.address});
        }
        // The first sync counts as done even if some changes were refused, as their records were
        // put back for the next round.
        synced = true;
        settle();
        // An empty text means that nothing was wrong; the caller checks for that.
        return {};
    }

    // One line with the whole state for the message of a failed case, enough to rebuild it by hand
    // as a row of plan_data().
    QString describe() const
    {
        QStringList out;
        for (const Local& person : book)
            out << "book " + personText(person.name, person.address);
        for (const Card& card : server)
            out << "card " + qs(card.href) + " " + personText(card.name, card.address);
        for (const Record& record : records)
            out << "record " + qs(record.href) + " " + personText(record.name, record.address);
        return out.join("; ") + (synced ? "" : "; first sync");
    }
};
} // namespace

// QtTest runs each private slot as a test, and a slot ending in _data fills the rows for the slot
// of the same name. The temporary folder is shared by the tests that write files and goes away
// with the object, so those tests use file names of their own or overwrite what is there.
class TestMerge : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

private slots:
    void plan_data()
    {
        // Each row streams its values in the order of these columns, and the types must match:
        // lists as QStringList, while a bare literal is taken as a QString. The texts of persons,
        // cards and records are those that localOf(), cardOf() and recordOf() read.
        QTest::addColumn<QStringList>("book");
        QTest::addColumn<QStringList>("records");
        QTest::addColumn<QStringList>("cards");
        QTest::addColumn<bool>("synced");
        QTest::addColumn<Prefer>("prefer");
        QTest::addColumn<QStringList>("edits");
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<QStringList>("kept");    // the records that hold afterwards
        QTest::addColumn<QString>("counts");
        QTest::addColumn<QStringList>("notices");  // a text each notice holds, in order

        const QStringList none;
        const Prefer server = Prefer::Server;
        const Prefer local = Prefer::Local;
        // The text of countsOf() for a plan that changes neither side.
        const QString nothing = "book +0 ~0 -0, server +0 ~0 -0, conflicts 0";

        // The new card is not among the records that hold afterwards: its href and ETag exist only
        // once the server has stored it. For the same reason the rows that change or delete a card
        // do not list a record for it.
        QTest::newRow("added to the book: a new card")
            << QStringList{"Ann <a@x>"} << none << none << true << server
            << none << QStringList{"create Ann <a@x>"} << none << "book +0 ~0 -0, server +1 ~0 -0, conflicts 0" << none;
        QTest::newRow("added on the server: added to the book")
            << none << none << QStringList{"h1 Ann <a@x>"} << true << server
            << QStringList{"add Ann <a@x>"} << none << QStringList{"h1 Ann <a@x>"}
            << "book +1 ~0 -0, server +0 ~0 -0, conflicts 0" << none;
        // The order is ann, Bob, cat, without regard to letter case; by bytes "Bob" would come
        // before "ann". The records are listed by href, as recordsOf() sorts them.
        QTest::newRow("added on the server: the new persons go into the book by name")
            << none << none << QStringList{"h1 cat <c@x>", "h2 Bob <b@x>", "h3 ann <a@x>"} << true << server
            << QStringList{"add ann <a@x>", "add Bob <b@x>", "add cat <c@x>"} << none
            << QStringList{"h1 cat <c@x>", "h2 Bob <b@x>", "h3 ann <a@x>"} << "book +3 ~0 -0, server +0 ~0 -0, conflicts 0"
            << none;
        // No record and no notice either: such a card is not a person to the sync, so there is
        // nothing to compare next time.
        QTest::newRow("a card without an address is left alone")
            << none << none << QStringList{"h1 Plumber <>"} << true << server
            << none << none << none << nothing << none;
        // The person has no record yet, but name and address agree, so one is made from the card
        // and nothing is written on either side.
        QTest::newRow("added alike on both sides: in sync")
            << QStringList{"Ann <a@x>"} << none << QStringList{"h1 Ann <a@x>"} << true << server
            << none << none << QStringList{"h1 Ann <a@x>"} << nothing << none;
        // Both spellings are the same person and the addresses agree, so this is no conflict;
        // without a record the preferred side decides how the name is written.
        QTest::newRow("added alike but for letter case: the server's spelling kept")
            << QStringList{"Ann <a@x>"} << none << QStringList{"h1 ANN <a@x>"} << true << server
            << QStringList{"set Ann: ANN <a@x>"} << none << QStringList{"h1 ANN <a@x>"}
            << "book +0 ~1 -0, server +0 ~0 -0, conflicts 0" << none;
        QTest::newRow("added alike but for letter case, prefer local: the book's spelling kept")
            << QStringList{"Ann <a@x>"} << none << QStringList{"h1 ANN <a@x>"} << true << local
            << none << QStringList{"rename h1 Ann <a@x>"} << none << "book +0 ~0 -0, server +0 ~1 -0, conflicts 0" << none;
        QTest::newRow("first sync, composed in the book and decomposed on the server: one person")
            << QStringList{"Jos\u00e9 N\u00fa\u00f1ez <j@x>"} << none << QStringList{"h1 Jose\u0301 Nu\u0301n\u0303ez <j@x>"}
            << false << server << none << none << QStringList{"h1 Jose\u0301 Nu\u0301n\u0303ez <j@x>"} << nothing << none;
        QTest::newRow("composed in the book, decomposed on the server and in the record: in sync")
            << QStringList{"Jos\u00e9 <j@x>"} << QStringList{"h1 Jose\u0301 <j@x>"} << QStringList{"h1 Jose\u0301 <j@x>"}
            << true << server << none << none << QStringList{"h1 Jose\u0301 <j@x>"} << nothing << none;
        // Only the address differs from the record, so only it is taken over. The edit finds the
        // person by the book's composed name and leaves it as it is, while the record follows the
        // card.
        QTest::newRow("decomposed card readdressed: the book's composed name kept")
            << QStringList{"Jos\u00e9 <j@x>"} << QStringList{"h1 Jose\u0301 <j@x>"} << QStringList{"h1 Jose\u0301 <n@x>"}
            << true << server << QStringList{"set Jos\u00e9: Jos\u00e9 <n@x>"} << none << QStringList{"h1 Jose\u0301 <n@x>"}
            << "book +0 ~1 -0, server +0 ~0 -0, conflicts 0" << none;
        // With no record nobody can say which address is the newer, so it is a conflict: the
        // preferred side wins, and the notice holds the address that is lost, here a@x.
        QTest::newRow("added on both sides, other addresses: the server's kept")
            << QStringList{"Ann <a@x>"} << none << QStringList{"h1 Ann <b@x>"} << true << server
            << QStringList{"set Ann: Ann <b@x>"} << none << QStringList{"h1 Ann <b@x>"}
            << "book +0 ~1 -0, server +0 ~0 -0, conflicts 1" << QStringList{"a@x"};
        QTest::newRow("added on both sides, other addresses, prefer local: the card's address set")
            << QStringList{"Ann <a@x>"} << none << QStringList{"h1 Ann <b@x>"} << true << local
            << none << QStringList{"address h1 Ann <a@x>"} << none
            << "book +0 ~0 -0, server +0 ~1 -0, conflicts 1" << QStringList{"b@x"};
        // A single rename carries name and address together. Setting the address alone would leave
        // the card's "ann" against the book's "Ann".
        QTest::newRow("added on both sides, other addresses and letter case, prefer local: the card renamed")
            << QStringList{"Ann <a@x>"} << none << QStringList{"h1 ann <b@x>"} << true << local
            << none << QStringList{"rename h1 Ann <a@x>"} << none
            << "book +0 ~0 -0, server +0 ~1 -0, conflicts 1" << QStringList{"b@x"};
        // Used as records, these would mislead: Dan has a record but no card, which in a later
        // sync means removed on the server. With `synced` false they are ignored, so Dan gets a
        // new card and Ann's old z@x plays no part.
        QTest::newRow("first sync: a union, nothing removed, records of another server not used")
            << QStringList{"Ann <a@x>", "Bob <b@x>", "Dan <d@x>"} << QStringList{"h4 Dan <d@x>", "h1 Ann <z@x>"}
            << QStringList{"h1 Ann <a@x>", "h2 Cat <c@x>"} << false << server
            << QStringList{"add Cat <c@x>"} << QStringList{"create Bob <b@x>", "create Dan <d@x>"}
            << QStringList{"h1 Ann <a@x>", "h2 Cat <c@x>"} << "book +1 ~0 -0, server +2 ~0 -0, conflicts 0" << none;
        // With the record in use this would be a plain change on the server, a@x to b@x, and no
        // conflict. As a first sync does not trust it, the same three texts give a conflict.
        QTest::newRow("first sync, one name with two addresses: a conflict")
            << QStringList{"Ann <a@x>"} << QStringList{"h1 Ann <a@x>"} << QStringList{"h1 Ann <b@x>"} << false << server
            << QStringList{"set Ann: Ann <b@x>"} << none << QStringList{"h1 Ann <b@x>"}
            << "book +0 ~1 -0, server +0 ~0 -0, conflicts 1" << QStringList{"a@x"};
        QTest::newRow("address changed in the book: the card's address set")
            << QStringList{"Ann <n@x>"} << QStringList{"h1 Ann <a@x>"} << QStringList{"h1 Ann <a@x>"} << true << server
            << none << QStringList{"address h1 Ann <n@x>"} << none << "book +0 ~0 -0, server +0 ~1 -0, conflicts 0" << none;
        QTest::newRow("address changed on the server: the book follows")
            << QStringList{"Ann <a@x>"} << QStringList{"h1 Ann <a@x>"} << QStringList{"h1 Ann <n@x>"} << true << server
            << QStringList{"set Ann: Ann <n@x>"} << none << QStringList{"h1 Ann <n@x>"}
            << "book +0 ~1 -0, server +0 ~0 -0, conflicts 0" << none;
        // One edit of the person rather than a removal and an addition: the card's unchanged href
        // ties the new name to the old record.
        QTest::newRow("renamed on the server: renamed in place")
            << QStringList{"Ann <a@x>"} << QStringList{"h1 Ann <a@x>"} << QStringList{"h1 Anne <a@x>"} << true << server
            << QStringList{"set Ann: Anne <a@x>"} << none << QStringList{"h1 Anne <a@x>"}
            << "book +0 ~1 -0, server +0 ~0 -0, conflicts 0" << none;
        QTest::newRow("renamed and readdressed on the server")
            << QStringList{"Ann <a@x>"} << QStringList{"h1 Ann <a@x>"} << QStringList{"h1 Anne <n@x>"} << true << server
            << QStringList{"set Ann: Anne <n@x>"} << none << QStringList{"h1 Anne <n@x>"}
            << "book +0 ~1 -0, server +0 ~0 -0, conflicts 0" << none;
        QTest::newRow("letter case changed on the server: the book renamed")
            << QStringList{"Ann <a@x>"} << QStringList{"h1 Ann <a@x>"} << QStringList{"h1 ANN <a@x>"} << true << server
            << QStringList{"set Ann: ANN <a@x>"} << none << QStringList{"h1 ANN <a@x>"}
            << "book +0 ~1 -0, server +0 ~0 -0, conflicts 0" << none;
        // The preference decides conflicts only. The record shows that the server alone changed
        // the spelling, so the book follows even here, unlike the case above where no record
        // exists.
        QTest::newRow("letter case changed on the server, prefer local: the book renamed")
            << QStringList{"Ann <a@x>"} << QStringList{"h1 Ann <a@x>"} << QStringList{"h1 ANN <a@x>"} << true << local
            << QStringList{"set Ann: ANN <a@x>"} << none << QStringList{"h1 ANN <a@x>"}
            << "book +0 ~1 -0, server +0 ~0 -0, conflicts 0" << none;
        // The second blank belongs to the name, which is " ANN". The change of letter case makes
        // the book take the name just as the card spells it, blank included.
        QTest::newRow("letter case and address changed on the server: both")
            << QStringList{"Ann <a@x>"} << QStringList{"h1 Ann <a@x>"} << QStringList{"h1  ANN <n@x>"} << true << server
            << QStringList{"set Ann:  ANN <n@x>"} << none << QStringList{"h1  ANN <n@x>"}
            << "book +0 ~1 -0, server +0 ~0 -0, conflicts 0" << none;
        QTest::newRow("letter case changed in the book: the card renamed")
            << QStringList{"CAROL CASE <c@x>"} << QStringList{"h1 Carol Case <c@x>"} << QStringList{"h1 Carol Case <c@x>"}
            << true << server << none << QStringList{"rename h1 CAROL CASE <c@x>"} << none
            << "book +0 ~0 -0, server +0 ~1 -0, conflicts 0" << none;
        QTest::newRow("letter case and address changed in the book: the card renamed and readdressed")
            << QStringList{"CAROL CASE <n@x>"} << QStringList{"h1 Carol Case <c@x>"} << QStringList{"h1 Carol Case <c@x>"}
            << true << server << none << QStringList{"rename h1 CAROL CASE <n@x>"} << none
            << "book +0 ~0 -0, server +0 ~1 -0, conflicts 0" << none;
        // The book's name is " Carol Case" and a tab, and the card's has neither: blanks at the
        // ends do not count as a change, so nothing is sent and the record is renewed.
        QTest::newRow("blanks added around the name in the book: no change")
            << QStringList{" Carol Case\t <c@x>"} << QStringList{"h1 Carol Case <c@x>"} << QStringList{"h1 Carol Case <c@x>"}
            << true << server << none << none << QStringList{"h1 Carol Case <c@x>"} << nothing << none;
        // Three spellings, the record's "Ann", the book's "ANN" and the card's "ann": both sides
        // moved away from the record and not to the same text, so this is a conflict where the row
        // without a record is none.
        QTest::newRow("letter case changed on both sides: the server's kept, the book's named")
            << QStringList{"ANN <a@x>"} << QStringList{"h1 Ann <a@x>"} << QStringList{"h1 ann <a@x>"} << true << server
            << QStringList{"set ANN: ann <a@x>"} << none << QStringList{"h1 ann <a@x>"}
            << "book +0 ~1 -0, server +0 ~0 -0, conflicts 1" << QStringList{"the book's was ANN"};
        QTest::newRow("letter case changed on both sides, prefer local: the book's kept, the server's named")
            << QStringList{"ANN <a@x>"} << QStringList{"h1 Ann <a@x>"} << QStringList{"h1 ann <a@x>"} << true << local
            << none << QStringList{"rename h1 ANN <a@x>"} << none
            << "book +0 ~0 -0, server +0 ~1 -0, conflicts 1" << QStringList{"the server's was ann"};
        // Both went from a@x to n@x. Equal results need no winner, and the record moves on to n@x.
        QTest::newRow("changed alike on both sides: in sync")
            << QStringList{"Ann <n@x>"} << QStringList{"h1 Ann <a@x>"} << QStringList{"h1 Ann <n@x>"} << true << server
            << none << none << QStringList{"h1 Ann <n@x>"} << nothing << none;
        QTest::newRow("changed on both sides: the server wins, the book's named")
            << QStringList{"Ann <b@x>"} << QStringList{"h1 Ann <a@x>"} << QStringList{"h1 Ann <s@x>"} << true << server
            << QStringList{"set Ann: Ann <s@x>"} << none << QStringList{"h1 Ann <s@x>"}
            << "book +0 ~1 -0, server +0 ~0 -0, conflicts 1" << QStringList{"b@x"};
        QTest::newRow("changed on both sides, prefer local: the card's address set, the server's named")
            << QStringList{"Ann <b@x>"} << QStringList{"h1 Ann <a@x>"} << QStringList{"h1 Ann <s@x>"} << true << local
            << none << QStringList{"address h1 Ann <b@x>"} << none
            << "book +0 ~0 -0, server +0 ~1 -0, conflicts 1" << QStringList{"s@x"};
        // The person is compared as a whole: a new name on one side and a new address on the other
        // are not merged into "Anne <b@x>". The winner's name and address both stand, and the
        // notice holds the address given up.
        QTest::newRow("renamed on the server, readdressed in the book: the server wins")
            << QStringList{"Ann <b@x>"} << QStringList{"h1 Ann <a@x>"} << QStringList{"h1 Anne <a@x>"} << true << server
            << QStringList{"set Ann: Anne <a@x>"} << none << QStringList{"h1 Anne <a@x>"}
            << "book +0 ~1 -0, server +0 ~0 -0, conflicts 1" << QStringList{"b@x"};
        // The other way round, the card gets back the book's "Ann" together with b@x in one
        // rename, and the notice holds the person the server had.
        QTest::newRow("renamed on the server, readdressed in the book, prefer local: renamed back with the address")
            << QStringList{"Ann <b@x>"} << QStringList{"h1 Ann <a@x>"} << QStringList{"h1 Anne <a@x>"} << true << local
            << none << QStringList{"rename h1 Ann <b@x>"} << none
            << "book +0 ~0 -0, server +0 ~1 -0, conflicts 1" << QStringList{"Anne <a@x>"};
        QTest::newRow("removed from the book: the card deleted")
            << none << QStringList{"h1 Ann <a@x>"} << QStringList{"h1 Ann <a@x>"} << true << server
            << none << QStringList{"delete h1"} << none << "book +0 ~0 -0, server +0 ~0 -1, conflicts 0" << none;
        // A removal gives way to a change made on the other side, so that new data is not lost. It
        // is not counted as a conflict but told in a notice; the row "removed on the server,
        // changed in the book" is its mirror.
        QTest::newRow("removed from the book, changed on the server: brought back")
            << none << QStringList{"h1 Ann <a@x>"} << QStringList{"h1 Ann <n@x>"} << true << server
            << QStringList{"add Ann <n@x>"} << none << QStringList{"h1 Ann <n@x>"}
            << "book +1 ~0 -0, server +0 ~0 -0, conflicts 0" << QStringList{"Ann"};
        // One person gone and one new with the same address are taken for a rename, so the card
        // stays at its href instead of being deleted and made anew. As this is a guess, the notice
        // names both.
        QTest::newRow("removed and added with its address: the card renamed, and named")
            << QStringList{"Bob <a@x>"} << QStringList{"h1 Ann <a@x>"} << QStringList{"h1 Ann <a@x>"} << true << server
            << none << QStringList{"rename h1 Bob <a@x>"} << none << "book +0 ~0 -0, server +0 ~1 -0, conflicts 0"
            << QStringList{"Ann (h1): removed from the book, and Bob added with the same address"};
        // With two newcomers at a@x there is no telling which one Ann became, so no guess is made.
        // The deletion comes before the new cards.
        QTest::newRow("removed and two added with its address: neither takes the card")
            << QStringList{"Bob <a@x>", "Cid <a@x>"} << QStringList{"h1 Ann <a@x>"} << QStringList{"h1 Ann <a@x>"} << true
            << server << none << QStringList{"delete h1", "create Bob <a@x>", "create Cid <a@x>"} << none
            << "book +0 ~0 -0, server +2 ~0 -1, conflicts 0" << none;
        // An address that Cid holds as well says nothing about who Ann became, so Bob is a new
        // person and Ann's card goes.
        QTest::newRow("removed and added with an address another person holds: the card deleted, a new one made")
            << QStringList{"Bob <fam@x>", "Cid <fam@x>"} << QStringList{"h1 Ann <fam@x>", "h2 Cid <fam@x>"}
            << QStringList{"h1 Ann <fam@x>", "h2 Cid <fam@x>"} << true << server
            << none << QStringList{"delete h1", "create Bob <fam@x>"} << QStringList{"h2 Cid <fam@x>"}
            << "book +0 ~0 -0, server +1 ~0 -1, conflicts 0" << none;
        // One newcomer can take over only one card: the first removed person's is renamed, the
        // second's deleted. The notice goes with the deleted one and points to the renamed card.
        QTest::newRow("two removed with one address, one added with it: one card renamed, one deleted")
            << QStringList{"Cid <a@x>"} << QStringList{"h1 Ann <a@x>", "h2 Bob <a@x>"}
            << QStringList{"h1 Ann <a@x>", "h2 Bob <a@x>"} << true << server
            << none << QStringList{"rename h1 Cid <a@x>", "delete h2"} << none
            << "book +0 ~0 -0, server +0 ~1 -1, conflicts 0" << QStringList{"the card renamed to Cid"};
        QTest::newRow("removed on the server: removed from the book")
            << QStringList{"Ann <a@x>"} << QStringList{"h1 Ann <a@x>"} << none << true << server
            << QStringList{"remove Ann"} << none << none << "book +0 ~0 -1, server +0 ~0 -0, conflicts 0" << none;
        // To the sync a person without an address is no person, so an emptied card counts as
        // removed although it is still on the server.
        QTest::newRow("a card that lost its address: removed from the book")
            << QStringList{"Ann <a@x>"} << QStringList{"h1 Ann <a@x>"} << QStringList{"h1 Ann <>"} << true << server
            << QStringList{"remove Ann"} << none << none << "book +0 ~0 -1, server +0 ~0 -0, conflicts 0" << none;
        // The change in the book outlives the removal on the server. The old href is gone, so this
        // is a new card and not an address set on h1.
        QTest::newRow("removed on the server, changed in the book: made again")
            << QStringList{"Ann <n@x>"} << QStringList{"h1 Ann <a@x>"} << none << true << server
            << none << QStringList{"create Ann <n@x>"} << none << "book +0 ~0 -0, server +1 ~0 -0, conflicts 0"
            << QStringList{"Ann"};
        QTest::newRow("removed on both sides: the record dropped")
            << none << QStringList{"h1 Ann <a@x>"} << none << true << server << none << none << none << nothing << none;
        // The last sync wrote the book but ended before its records were stored, so the record
        // still says Bob. Both sides agree on Robert, and the record just catches up, without a
        // second edit.
        QTest::newRow("cut after the book followed a rename: in sync")
            << QStringList{"Robert <a@x>"} << QStringList{"h1 Bob <a@x>"} << QStringList{"h1 Robert <a@x>"} << true
            << server << none << none << QStringList{"h1 Robert <a@x>"} << nothing << none;
        // The card h1 was stored but its record was not. It is matched to Ann by name and address,
        // so that she does not get a second card.
        QTest::newRow("cut after a card was made: in sync")
            << QStringList{"Ann <a@x>", "Bob <b@x>"} << QStringList{"h2 Bob <b@x>"}
            << QStringList{"h1 Ann <a@x>", "h2 Bob <b@x>"} << true << server
            << none << none << QStringList{"h1 Ann <a@x>", "h2 Bob <b@x>"} << nothing << none;
        // The book can hold a name once, so the first card in the list is the person and the other
        // two are named in notices. The \v after "DAN" is trimmed when names are compared, and it
        // must not reach the notice, which plan() checks for control characters.
        QTest::newRow("two cards of one name: the first used, the other named")
            << none << none << QStringList{"h1 Dan <d@x>", "h2 DAN\v <e@x>", "h3 dan <f@x>"} << true << server
            << QStringList{"add Dan <d@x>"} << none << QStringList{"h1 Dan <d@x>"}
            << "book +1 ~0 -0, server +0 ~0 -0, conflicts 0" << QStringList{"h2", "h3"};
        // The record outranks the order: h2 comes second in the list but is the card already
        // synced, so h1 is the one named.
        QTest::newRow("two cards of one name: the one synced before a card added")
            << QStringList{"Dan <d@x>"} << QStringList{"h2 Dan <d@x>"} << QStringList{"h1 dan <e@x>", "h2 Dan <d@x>"}
            << true << server << none << none << QStringList{"h2 Dan <d@x>"} << nothing << QStringList{"h1"};
        // The book cannot hold two persons called Ann, so nothing is written. The record stays as
        // it was, old name and old ETag, so the next sync still sees the rename and can take it up
        // once the name is free.
        QTest::newRow("renamed on the server to a name the book holds: both left alone")
            << QStringList{"Ann <a@x>", "Bob <b@x>"} << QStringList{"h1 Bob <b@x>"} << QStringList{"h1 Ann <b@x>"}
            << true << server << none << none << QStringList{"h1 Bob <b@x> kept"} << nothing << QStringList{"Ann"};
        // The record's h1 is gone and h2, which has no record, bears the same name. h2 is compared
        // with the record of h1: only the server moved from a@x to n@x, so there is no conflict,
        // and Ann is neither removed nor added.
        QTest::newRow("a card made again by another program stands in for the old")
            << QStringList{"Ann <a@x>"} << QStringList{"h1 Ann <a@x>"} << QStringList{"h2 Ann <n@x>"} << true << server
            << QStringList{"set Ann: Ann <n@x>"} << none << QStringList{"h2 Ann <n@x>"}
            << "book +0 ~1 -0, server +0 ~0 -0, conflicts 0" << none;
        // By its record h1 is Bob's, but it now matches the Robert in the book in full. It is
        // taken as Robert's, and Bob, left without a card, gets a new one rather than being
        // removed.
        QTest::newRow("a card now of another person alike: that person's, and a card for the first")
            << QStringList{"Bob <a@x>", "Robert <a@x>"} << QStringList{"h1 Bob <a@x>"} << QStringList{"h1 Robert <a@x>"}
            << true << server << none << QStringList{"create Bob <a@x>"} << QStringList{"h1 Robert <a@x>"}
            << "book +0 ~0 -0, server +1 ~0 -0, conflicts 0" << none;
        // Ann's section has lost its address, which counts as a removal and deletes her card.
        // Bob's empty section does not count as a person either, so the card's Bob comes as an
        // addition, which fills that section in, as World::apply() does.
        QTest::newRow("a section without an address is no person")
            << QStringList{"Ann <>", "Bob <>"} << QStringList{"h1 Ann <a@x>"} << QStringList{"h1 Ann <a@x>", "h2 Bob <b@x>"}
            << true << server << QStringList{"add Bob <b@x>"} << QStringList{"delete h1"} << QStringList{"h2 Bob <b@x>"}
            << "book +1 ~0 -0, server +0 ~0 -1, conflicts 0" << none;
        QTest::newRow("two sections of one name: the first is the person")
            << QStringList{"Ann <a@x>", "ANN <z@x>"} << none << none << true << server
            << none << QStringList{"create Ann <a@x>"} << none << "book +0 ~0 -0, server +1 ~0 -0, conflicts 0" << none;
        // The rename has to come before the addition. Were Bob <c@x> added first, the book would
        // still have the old Bob and the name would be taken.
        QTest::newRow("renamed on the server, and a new card has the old name: both reach the book")
            << QStringList{"Bob <b@x>"} << QStringList{"h1 Bob <b@x>"} << QStringList{"h1 Robert <b@x>", "h2 Bob <c@x>"}
            << true << server << QStringList{"set Bob: Robert <b@x>", "add Bob <c@x>"} << none
            << QStringList{"h1 Robert <b@x>", "h2 Bob <c@x>"} << "book +1 ~1 -0, server +0 ~0 -0, conflicts 0" << none;
        // Two records claim h1, and the first keeps it. Without a record of his own Bob is a
        // person new to the sync and gets a card; had the second record counted, he would look
        // removed or renamed on the server.
        QTest::newRow("a record repeating another's card is left out")
            << QStringList{"Ann <a@x>", "Bob <b@x>"} << QStringList{"h1 Ann <a@x>", "h1 Bob <b@x>"}
            << QStringList{"h1 Ann <a@x>"} << true << server << none << QStringList{"create Bob <b@x>"}
            << QStringList{"h1 Ann <a@x>"} << "book +0 ~0 -0, server +1 ~0 -0, conflicts 0" << none;
    }

    void plan()
    {
        QFETCH(QStringList, book);
        QFETCH(QStringList, records);
        QFETCH(QStringList, cards);
        QFETCH(bool, synced);
        QFETCH(Prefer, prefer);

        const std::vector<Record> last = listOf<Record>(records, recordOf);
        // The lambda is needed because a default argument is no part of a function's type: passed
        // by name, cardOf would have to be called with the prefix as well.
        const std::vector<Card> server = listOf<Card>(cards, [](const QString& text) { return cardOf(text); });
        const booksync::Plan plan = booksync::plan(listOf<Local>(book, localOf), last, synced, server, prefer);

        // QTEST compares the value with the column of that name in the current row.
        QTEST(editsOf(plan), "edits");
        QTEST(changesOf(plan), "changes");
        QTEST(recordsOf(plan), "kept");
        QTEST(countsOf(plan), "counts");
        QFETCH(QStringList, notices);
        // A notice that no row expected fails here, and the equal sizes make the index below
        // valid.
        QCOMPARE(qsizetype(plan.notices.size()), notices.size());
        for (qsizetype i = 0; i < notices.size(); ++i) {
            const QString notice = qs(plan.notices[size_t(i)]);
            QVERIFY2(notice.contains(notices[i]), qPrintable(notice));
            // One line each, for the error output.
            QVERIFY2(std::none_of(notice.begin(), notice.end(), [](QChar c) { return c.unicode() < 0x20; }),
                     qPrintable(notice));
        }

        // A change is made only to a card that has still the ETag it was seen with, and
        // each but a new card has the record to keep when it cannot be made: the one
        // the card had, when it had one.
        size_t before = 0;
        // The "c-" ETag is the one of the card just seen. The record's "r-" would be out of date,
        // and a server that checks it would refuse the change.
        for (const CardChange& change : plan.server) {
            if (change.kind == CardChange::Kind::Create)
                continue;
            QCOMPARE(change.etag, "c-" + change.href);
            QVERIFY(before < plan.before.size());
            const Record& previous = plan.before[before++];
            QCOMPARE(previous.href, change.href);
            const auto recorded = std::find_if(last.begin(), last.end(), [&](const Record& r) { return r.href == change.href; });
            // A first sync does not use the records, and a card added on both sides has none; for
            // these only the href of the record to keep is checked.
            if (synced && recorded != last.end())
                QVERIFY(previous == *recorded);
        }
        // No entry may be left over: one too many would give later changes the record of another
        // card.
        QCOMPARE(plan.before.size(), before);
    }

    // A card that cannot be read says nothing of its person: the person stays in the
    // book and the record is kept, so that the mended card is compared with it; a first
    // sync names the card and makes no one's card from it.
    void unreadableCard_data()
    {
        QTest::addColumn<bool>("synced");
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<QStringList>("kept");
        // Ann's record is kept with its old ETag, which differs from the card's, so the card still
        // counts as changed when it is next looked at. Bob's record is renewed as usual.
        QTest::newRow("synced") << true << QStringList{} << QStringList{"h1 Ann <a@x> kept", "h2 Bob <b@x>"};
        // Without records nothing ties h1 to Ann, so she is a person without a card and gets one.
        // The unreadable card is left out of the records.
        QTest::newRow("a first sync") << false << QStringList{"create Ann <a@x>"} << QStringList{"h2 Bob <b@x>"};
    }

    void unreadableCard()
    {
        QFETCH(bool, synced);
        Card odd = cardOf("h1 Ann <a@x>");
        // The card keeps its href and ETag but has no person, only the reason why. It therefore
        // differs from a card that was read and has no address, which would count as a removal.
        odd.name.clear();
        odd.address.clear();
        odd.unreadable = "line 3: a line without \":\" in a card";
        const booksync::Plan plan = booksync::plan({{"Ann", "a@x"}, {"Bob", "b@x"}},
                                                   {recordOf("h1 Ann <a@x>"), recordOf("h2 Bob <b@x>")}, synced,
                                                   {odd, cardOf("h2 Bob <b@x>")}, Prefer::Server);
        QVERIFY(plan.book.empty());
        QTEST(changesOf(plan), "changes");
        QTEST(recordsOf(plan), "kept");
        // Bob is in sync, so the one entry here is about h1. The sentence on Ann can be there only
        // when a record tells whose card it was.
        QCOMPARE(plan.undone.size(), size_t(1));
        QVERIFY2(qs(plan.undone[0]).startsWith("h1: the card cannot be read (line 3: a line without"), plan.undone[0].c_str());
        QCOMPARE(qs(plan.undone[0]).contains("Ann is left as they were"), synced);
    }

    // A card that stands in for a record's card gone has the old record, at its own href
    // and with the old ETag, as the record to keep when its change is refused: the next
    // sync fetches it again and compares it with what was last synced.
    void beforeOfStandIn()
    {
        const booksync::Plan plan = booksync::plan({{"Ann", "b@x"}}, {recordOf("h1 Ann <a@x>")}, true,
                                                   {cardOf("h2 Ann <s@x>")}, Prefer::Local);
        // Three addresses meet: a@x in the record, b@x in the book and s@x on h2. Both sides
        // changed, the book is preferred, and the change goes to h2, as h1 is gone.
        QCOMPARE(changesOf(plan), QStringList{"address h2 Ann <b@x>"});
        QCOMPARE(plan.before.size(), size_t(1));
        // The old ETag "r-h1" can never match h2, so the card is seen as changed next time. The
        // extra parentheses around the braces are for the preprocessor, which would otherwise
        // split the macro's argument at the commas.
        QVERIFY(plan.before[0] == (Record{"h2", "r-h1", "Ann", "a@x"}));
    }

    // A rename noted by penwick-book renames the person's own card where the address is
    // shared and no rename can be guessed from it; the state keeps it while its record
    // still has the old name.
    void notedRename()
    {
        booksync::State state;
        state.records = {recordOf("h1 Ann <fam@x>"), recordOf("h2 Bob <fam@x>")};
        // Names are matched without regard to letter case. The second call starts from the name
        // the first one noted and extends that entry: Ann to Anne to Annie leaves one rename from
        // Ann, the record's name, to Annie. Cid is neither recorded nor noted, so the call answers
        // false and adds nothing.
        QVERIFY(booksync::noteRename(state, "ann", "Anne"));
        QVERIFY(booksync::noteRename(state, "ANNE", "Annie"));
        QVERIFY(!booksync::noteRename(state, "Cid", "Dan"));
        // Written out and read back, so the rest of the test works with a rename as the file holds
        // it.
        const booksync::State read = booksync::parse(booksync::format(state));
        QCOMPARE(read.renames.size(), size_t(1));
        QCOMPARE(read.renames[0].href + "|" + read.renames[0].from + "|" + read.renames[0].to, std::string("h1|Ann|Annie"));

        const std::vector<Local> book{{"Annie", "fam@x"}, {"Bob", "fam@x"}};
        const std::vector<Card> server{cardOf("h1 Ann <fam@x>"), cardOf("h2 Bob <fam@x>")};
        const booksync::Plan plan = booksync::plan(book, read.records, true, server, Prefer::Server, read.renames);
        // The noted rename ties Annie to h1 although Bob has fam@x too. The same plan without it,
        // below, falls back to deleting one card and making another.
        QCOMPARE(changesOf(plan), QStringList{"rename h1 Annie <fam@x>"});
        QVERIFY(plan.book.empty());
        QCOMPARE(changesOf(booksync::plan(book, read.records, true, server, Prefer::Server)),
                 (QStringList{"delete h1", "create Annie <fam@x>"}));
        // A new person of the old name is another person: a card of their own.
        const booksync::Plan both = booksync::plan({{"Annie", "fam@x"}, {"Ann", "a@x"}, {"Bob", "fam@x"}}, read.records,
                                                   true, server, Prefer::Server, read.renames);
        QCOMPARE(changesOf(both), (QStringList{"rename h1 Annie <fam@x>", "create Ann <a@x>"}));

        // Readdressed on the server meanwhile: a conflict the server wins on that card,
        // which gives the rename up; --prefer local makes it, the card's address set back.
        const std::vector<Card> readdressed{cardOf("h1 Ann <new@x>"), cardOf("h2 Bob <fam@x>")};
        const booksync::Plan won = booksync::plan(book, read.records, true, readdressed, Prefer::Server, read.renames);
        // The winning card gives both its name and its address, so the rename goes as well: Annie
        // becomes Ann again in the book. A rename kept after that would be tried again at the next
        // sync.
        QCOMPARE(editsOf(won), QStringList{"set Annie: Ann <new@x>"});
        QVERIFY(won.server.empty());
        QCOMPARE(won.conflicts, 1);
        QVERIFY(won.renames.empty());
        const booksync::Plan lost = booksync::plan(book, read.records, true, readdressed, Prefer::Local, read.renames);
        QCOMPARE(changesOf(lost), QStringList{"rename h1 Annie <fam@x>"});
        // The rename stays noted in the plan because the change has yet to be made on the server;
        // if it were lost now, a refused change could not be tried again.
        QCOMPARE(lost.renames.size(), size_t(1));
        // Removed from the book since: the card changed on the server comes back as it is.
        const booksync::Plan back = booksync::plan({{"Bob", "fam@x"}}, read.records, true, readdressed, Prefer::Server,
                                                   read.renames);
        QCOMPARE(editsOf(back), QStringList{"add Ann <new@x>"});
        QVERIFY(back.renames.empty());

        // Made, it is written no more.
        booksync::State made = read;
        // The record now has the new name, so the rename is done. Without a rename to write, the
        // format goes back to version 2; the 15 characters compared are that first line with its
        // line end.
        made.records[0].name = "Annie";
        QCOMPARE(booksync::format(made).substr(0, 15), std::string("penwick-sync 2\n"));
        // Renamed back, nothing is left to note.
        QVERIFY(booksync::noteRename(state, "Annie", "ann"));
        QVERIFY(state.renames.empty());
    }

    // A book holds the state's persons by name, or where it holds none of their names, by
    // address: its only person renamed by a removal and an addition leaves it the state's
    // own; another book holds neither.
    void recordsInBook_data()
    {
        // One record, Ann Smith at a@x, is held against three books. The last row shows that a
        // name found settles it: its address n@x does not matter, nor does Bob at a@x add to the
        // count.
        QTest::addColumn<QStringList>("book");
        QTest::addColumn<int>("inBook");
        QTest::newRow("renamed by a removal and an addition") << QStringList{"Ann Jones <a@x>"} << 1;
        QTest::newRow("another book") << QStringList{"Zed <z@x>"} << 0;
        QTest::newRow("by name") << QStringList{"ann smith <n@x>", "Bob <a@x>"} << 1;
    }

    void recordsInBook()
    {
        QFETCH(QStringList, book);
        const booksync::Plan plan = booksync::plan(listOf<Local>(book, localOf), {recordOf("h1 Ann Smith <a@x>")}, true,
                                                   {cardOf("h1 Ann Smith <a@x>")}, Prefer::Server);
        QTEST(int(plan.recordsInBook), "inBook");
    }

    // Books and address books changed at random on both sides after a sync, by a fixed
    // seed, and in every other case cards changed by another program while the first sync
    // changes them: syncing again settles everything within a few rounds, and then each
    // person of the book has the one card of that name, spelled alike, and address,
    // unless a notice says why not.
    void syncsSettle()
    {
        // The standard fixes what this generator yields for a seed, and the picks use a plain
        // remainder rather than a distribution, whose results may differ between libraries. A
        // failing scenario therefore comes back on each run.
        std::mt19937 random(20261215);
        const auto pick = [&random](const std::vector<std::string>& from) { return from[random() % from.size()]; };
        // Eight spellings of only five persons, and three addresses: names that differ in letter
        // case or blanks, shared addresses and clashes come up often.
        const std::vector<std::string> names{"Ann", "ANN", "ann ", "Bob", "bob", "Cid", "Dan", "Eve"};
        const std::vector<std::string> addresses{"a@x", "b@x", "c@x"};
        for (int scenario = 0; scenario < 3000; ++scenario) {
            World world;
            for (int n = int(random() % 5); n > 0; --n) {
                const std::string name = pick(names);
                // Skipping a name already held keeps the starting book free of doubles, so there
                // may be fewer persons than drawn.
                if (world.personNamed(name) != size_t(-1))
                    continue;
                const std::string address = pick(addresses);
                world.book.push_back({name, address});
                // The href is the one hrefForNew() would give. With the same ETag and person in
                // card and record, the scenario starts fully in sync.
                world.server.push_back({"u-" + World::folded(name), world.etag(), name, address, {}});
                world.records.push_back({world.server.back().href, world.server.back().etag, name, address});
            }
            // Cards no record holds, as a last sync left them: one without an address, and
            // at times a second card of a name the book holds.
            world.server.push_back({"q1", world.etag(), pick(names), "", {}});
            if (random() % 2 == 0)
                world.server.push_back({"q2", world.etag(), pick(names), pick(addresses), {}});
            // Taken before the random changes, so the picture holds the extra cards too and only
            // what happens from here on counts as changed.
            world.settle();
            // About one scenario in four is a first sync, with records present that must not be
            // used.
            world.synced = random() % 4 != 0;
            for (int n = int(random() % 4); n > 0; --n) {
                const std::string name = pick(names);
                // An empty book has no person to pick, and the remainder by zero must not be
                // taken; the cases below then do nothing.
                const size_t i = world.book.empty() ? size_t(-1) : random() % world.book.size();
                switch (random() % 4) {
                case 0:
                    if (world.personNamed(name) == size_t(-1))
                        world.book.push_back({name, pick(addresses)});
                    break;
                case 1:
                    if (i != size_t(-1))
                        world.book.erase(world.book.begin() + long(i));
                    break;
                case 2:
                    if (i != size_t(-1))
                        world.book[i].address = pick(addresses);
                    break;
                default:
                    // The new name must be free. As personNamed() ignores letter case, a mere
                    // change of spelling finds the person itself and is passed over too.
                    if (i != size_t(-1) && world.personNamed(name) == size_t(-1))
                        world.book[i].name = name;
                }
            }
            for (int n = int(random() % 4); n > 0; --n) {
                const size_t c = world.server.empty() ? size_t(-1) : random() % world.server.size();
                // Touched before the switch, while the href can still be read: a card erased below
                // must be reported as changed. When a card is added instead, this one is reported
                // without having changed, which the sync has to cope with.
                if (c != size_t(-1))
                    world.touch(world.server[c].href);
                switch (random() % 5) {
                case 0:
                    // `n` differs on each pass, so the hrefs p1 to p3 do not meet. Unlike in the
                    // book, a name that is taken is allowed here, which gives two cards of one
                    // name.
                    world.server.push_back({"p" + std::to_string(n), world.etag(), pick(names), pick(addresses), {}});
                    world.touch(world.server.back().href);
                    break;
                case 1:
                    if (c != size_t(-1))
                        world.server.erase(world.server.begin() + long(c));
                    break;
                case 2:
                    // The changed card gets a new ETag even when the address drawn is the one it
                    // had, as a server does for each write.
                    if (c != size_t(-1))
                        world.server[c] = {world.server[c].href, world.etag(), world.server[c].name, pick(addresses), {}};
                    break;
                case 3:
                    if (c != size_t(-1))
                        world.server[c] = {world.server[c].href, world.etag(), pick(names), world.server[c].address, {}};
                    break;
                default:
                    if (c != size_t(-1))
                        world.server[c] = {world.server[c].href, world.etag(), world.server[c].name, "", {}};
                }
            }
            // Kept before the first round, since the rounds change the world and a failure message
            // needs the state it began with.
            const QString start = world.describe();
            const Prefer prefer = random() % 2 ? Prefer::Server : Prefer::Local;
            const bool meddling = scenario % 2 == 1;
            booksync::Plan plan;
            // Ends when a plan asks for nothing. Rounds 0 to 2 may still write; if the fourth plan
            // does too, the check at the end of the round fails the test, so the loop cannot run
            // on.
            for (int round = 0;; ++round) {
                plan = booksync::plan(world.book, world.records, world.synced, world.view(), prefer);
                if (plan.book.empty() && plan.server.empty())
                    break;
                // Other programs interfere in the first round only, about one change in three;
                // were they to go on, the sync could never settle.
                const QString wrong = world.apply(plan, [&] { return round == 0 && meddling && random() % 3 == 0; });
                QVERIFY2(wrong.isEmpty(), qPrintable(start + "\n" + wrong));
                QVERIFY2(round < 3, qPrintable("unsettled: " + start + "\nnow: " + world.describe()));
            }
            // A notice stands for something left alone on purpose, such as a second card of one
            // name, so the two sides need not be equal then.
            if (!plan.notices.empty())
                continue;
            QStringList persons;
            for (const Local& person : world.book) {
                // Persons and cards without an address are left out on both sides, as the sync
                // ignores them. Blanks at the ends are trimmed but letter case is not, so the
                // spelling has to agree; sorting removes the difference in order.
                if (!person.address.empty())
                    persons << qs(person.name).trimmed() + "=" + qs(person.address);
            }
            QStringList cards;
            for (const Card& card : world.server) {
                if (!card.address.empty())
                    cards << qs(card.name).trimmed() + "=" + qs(card.address);
            }
            persons.sort();
            cards.sort();
            QVERIFY2(persons == cards, qPrintable(start + "\nnow: " + world.describe()));
        }
    }

    void massRemoval_data()
    {
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("held");
        QTest::addColumn<bool>("mass");
        // The rows sit on both bounds: a mass removal is more than 10 and also more than half of
        // those held. 10 of 10 fails the first, 11 of 22 is just half and fails the second, and 11
        // of 21 passes both.
        QTest::newRow("nothing of nothing") << 0 << 0 << false;
        QTest::newRow("10 of 10: not more than 10") << 10 << 10 << false;
        QTest::newRow("11 of 11") << 11 << 11 << true;
        QTest::newRow("11 of 22: half, not more") << 11 << 22 << false;
        QTest::newRow("11 of 21") << 11 << 21 << true;
        QTest::newRow("12 of 22") << 12 << 22 << true;
        QTest::newRow("1000 of 100000") << 1000 << 100000 << false;
        QTest::newRow("50001 of 100000") << 50001 << 100000 << true;
    }

    void massRemoval()
    {
        QFETCH(int, removed);
        QFETCH(int, held);
        QTEST(booksync::isMassRemoval(removed, held), "mass");
    }

    void stateRoundTrip()
    {
        const booksync::State state = awkwardState();
        // For this state that makes 17 lines: the first line, eight for the five settings, the
        // collection, the token and the synced mark, and four each for records and cards. The
        // empty setting has its line too.
        const std::string text = booksync::format(state);
        // One line a setting, a record and a card: no byte of a text ends a line or splits one.
        QCOMPARE(std::count(text.begin(), text.end(), '\n'), long(1 + 8 + state.records.size() + state.cards.size()));
        QCOMPARE(text.substr(0, text.find('\n')), std::string("penwick-sync 2"));
        // A card that gives its record's person says so without repeating it.
        QVERIFY(text.find("/c/1.vcf\t\"etag\"\t=\t\t\n") != std::string::npos);
        // A round trip through the text alone comes before the one through the file, so a failure
        // tells whether the format or the reading and writing is at fault.
        compareStates(booksync::parse(text), state);

        const std::string path = dir_.filePath("dbase.htp.sync").toStdString();
        booksync::save(path, state);
        // The file holds the formatted bytes as they are, including those that are no UTF-8, with
        // no conversion of line ends.
        QCOMPARE(readFile(qs(path)).toStdString(), text);
        compareStates(booksync::load(path), state);

        // Saved over the longer state, so anything left of the old content would show up when it
        // is read back.
        booksync::State empty;
        booksync::save(path, empty);
        compareStates(booksync::load(path), empty);
    }

    // The ending is added to the whole file name, so "dbase.htp" keeps its own.
    void statePath() { QCOMPARE(booksync::statePathFor("/books/dbase.htp"), std::string("/books/dbase.htp.sync")); }

    void stateMissing()
    {
        // A missing file is no error but a state with nothing in it, as before a first sync; a
        // file that exists but cannot be read throws instead.
        compareStates(booksync::load(dir_.filePath("none.sync").toStdString()), booksync::State());
    }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");  // empty when the text is read

        // The CR at the end of a line is dropped with the LF, while the token's \\r is a backslash
        // and an "r" in the file and comes back as a CR within the text. The three rows that can
        // be read all give the same record and card, which parse() checks.
        QTest::newRow("CR LF lines") << QByteArray("penwick-sync 1\r\nsynced 1\r\ntoken a\\rb\r\nh\te\tAnn\ta@x\r\n")
                                     << QString();
        // Records have four fields and cards five, which is how their lines are told apart. The
        // "=" takes the person from the record of the same href, and the two fields after it stay
        // empty.
        QTest::newRow("version 2") << QByteArray("penwick-sync 2\nsynced 1\ntoken a\\rb\nh\te\tAnn\ta@x\nh\te\t=\t\t\n")
                                   << QString();
        // Three fields are a rename: the href, the name in the record and the new name. The line
        // comes after the record it belongs to and before the cards.
        QTest::newRow("version 3: a rename")
            << QByteArray("penwick-sync 3\nsynced 1\ntoken a\\rb\nh\te\tAnn\ta@x\nh\tAnn\tAnnie\nh\te\t=\t\t\n") << QString();
        QTest::newRow("empty") << QByteArray() << "line 1: not a state of penwick-book sync (it does not begin with \"penwick-sync 3\")";
        QTest::newRow("another file") << QByteArray("[Ann]\nemail=a@x\n")
                                      << "line 1: not a state of penwick-book sync (it does not begin with \"penwick-sync 3\")";
        QTest::newRow("a later version") << QByteArray("penwick-sync 4\n")
                                         << "line 1: a state of another version (4); this program reads versions 1 to 3";
        // The same line that version 3 reads as a rename is here a record with a field missing.
        QTest::newRow("a rename in version 2") << QByteArray("penwick-sync 2\nh\te\tAnn\ta@x\nh\tAnn\tAnnie\n")
                                               << "line 3: a record has 3 fields instead of 4";
        QTest::newRow("unknown line") << QByteArray("penwick-sync 1\nurl x\npassword secret\n")
                                      << "line 3: unknown line \"password secret\"";
        QTest::newRow("a key twice") << QByteArray("penwick-sync 1\ntoken a\ntoken b\n") << "line 3: \"token\" is given twice";
        QTest::newRow("synced neither 0 nor 1") << QByteArray("penwick-sync 1\nsynced yes\n")
                                                << "line 2: \"synced\" must be 0 or 1";
        QTest::newRow("a stray backslash") << QByteArray("penwick-sync 1\nuser a\\x\n")
                                           << "line 2: a backslash is not followed by \\, t, n, r or 0";
        // The text is split into lines before the escapes are read, so a backslash at the end
        // cannot join a line with the next; it is an escape without its letter.
        QTest::newRow("a backslash at the end") << QByteArray("penwick-sync 1\nh\te\tAnn\ta@x\\\n")
                                                << "line 2: a backslash is not followed by \\, t, n, r or 0";
        QTest::newRow("a record of three fields") << QByteArray("penwick-sync 1\nsynced 0\nh\te\tAnn\n")
                                                  << "line 3: a record has 3 fields instead of 4";
        // The tab at the end opens a fifth, empty field, and empty fields count. Version 1 has no
        // lines of five fields; in version 2 this would be the length of a card.
        QTest::newRow("a record of five fields") << QByteArray("penwick-sync 1\nh\te\tAnn\ta@x\t\n")
                                                 << "line 2: a record has more than 4 fields";
        QTest::newRow("a card of six fields") << QByteArray("penwick-sync 2\nh\te\tp\tAnn\ta@x\t\n")
                                              << "line 2: a line has more than 5 fields";
        // The "=" has nothing to refer to, as the only record is that of h and the card is i. Read
        // without an error it would be a card without a person, which a sync takes for a removal.
        QTest::newRow("a card as recorded without a record")
            << QByteArray("penwick-sync 2\nh\te\tAnn\ta@x\ni\te\t=\t\t\n")
            << "line 3: a card gives the person of a record, but no record has its href";
        QTest::newRow("a card of an unknown kind") << QByteArray("penwick-sync 2\nh\te\tx\tAnn\ta@x\n")
                                                   << "line 2: a card's third field is not =, p or u";
        // The records have to come first, so that a card's "=" can be resolved when its line is
        // read.
        QTest::newRow("a record after the cards")
            << QByteArray("penwick-sync 2\nh\te\tp\tAnn\ta@x\nh\te\tAnn\ta@x\n") << "line 3: a record after the cards";
    }

    void parse()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        const std::string path = dir_.filePath("state.sync").toStdString();
        writeFile(qs(path), text);
        // Either way out is checked. A text that is read must have no error in its row, and a text
        // refused must give just that error; for a row without one, any exception fails the
        // comparison in the catch.
        try {
            const booksync::State state = booksync::load(path);
            QVERIFY2(error.isEmpty(), "read");
            QVERIFY(state.synced);
            QCOMPARE(state.token, std::string("a\rb"));
            QCOMPARE(state.records.size(), size_t(1));
            QVERIFY(state.records[0] == (Record{"h", "e", "Ann", "a@x"}));
            // A first version's cards are its records; a second's are its own.
            QCOMPARE(state.cards.size(), size_t(1));
            QVERIFY(state.cards[0] == (Card{"h", "e", "Ann", "a@x", {}}));
        } catch (const Exception& refused) {
            // The message begins with the path of the file, so the rows can leave out a path that
            // changes with the temporary folder.
            QCOMPARE(qs(refused.Message()), qs(path) + ": " + error);
        }
    }

    // Root may read and write any file: a folder where the file should be, or a path
    // under a missing folder, makes reading and writing fail.
    void stateUnreadableOrUnwritable()
    {
        const std::string folder = dir_.filePath("folder.sync").toStdString();
        QVERIFY(QDir().mkpath(qs(folder)));
        // Called twice: this line fails the test if nothing is thrown, which the try block below
        // would let pass; that one looks at the message.
        QVERIFY_THROWS_EXCEPTION(Exception, booksync::load(folder));
        try {
            booksync::load(folder);
        } catch (const Exception& refused) {
            QVERIFY2(qs(refused.Message()).startsWith(qs(folder) + ": "), qPrintable(qs(refused.Message())));
        }
        for (const std::string& path : {folder, dir_.filePath("missing/dbase.htp.sync").toStdString()}) {
            try {
                booksync::save(path, awkwardState());
                // Reached only if save() returned as if it had written. QFAIL leaves the test
                // without throwing, so the catch below does not see it.
                QFAIL("written");
            } catch (const Exception& refused) {
                QCOMPARE(refused.Message(), "Unable to write to " + path + ".");
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestMerge)
#include "tst_merge.moc"
