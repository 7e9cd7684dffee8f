// vCards: the content lines of the syntax; what each kind of card reads as, what is
// refused, and what is written.
#include "vcard/card_edit.h"
#include "vcard/content_line.h"
#include "vcard/vcard.h"

#include <QDir>
#include <QStringEncoder>
#include <QUuid>
#include <QtTest>

namespace {

// The size goes along with the pointer because a string_view need not end in NUL. Bytes that are
// not valid UTF-8 come out as replacement characters, so a stray byte shows up in a comparison and
// does not cut the text short.
QString fromBytes(std::string_view bytes)
{
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

// The content lines, one each: "LINE group|NAME|param=value;value alone|value", or
// "LINE no colon" for a line that has none, where reading ends.
QStringList contentLinesOf(const QByteArray& input)
{
    // The view is built from pointer and length, so NUL bytes in the input are read as data and do
    // not end it. It copies nothing: the input has to stay alive and unchanged while the reader is
    // in use.
    vcard::ContentLineReader reader(std::string_view(input.constData(), size_t(input.size())));
    vcard::ContentLine line;
    QStringList out;
    for (;;) {
        const auto result = reader.next(line);
        if (result == vcard::ContentLineReader::Result::End)
            return out;
        // Reading stops here for good, so lines after the one without a colon never appear in the
        // list, even when they are well formed.
        if (result == vcard::ContentLineReader::Result::NoColon) {
            out << QString("%1 no colon").arg(line.line);
            return out;
        }
        QStringList parameters;
        // A parameter that stood alone, such as PREF, has an empty name and is printed as its
        // value only. Quotes are already gone by now, so a quoted "a;b:c" prints its own semicolon
        // just like the one that joins two parameters.
        for (const auto& parameter : line.parameters)
            parameters << (parameter.name.empty() ? fromBytes(parameter.value)
                                                  : fromBytes(parameter.name) + "=" + fromBytes(parameter.value));
        // The number is filled in first and the four texts then go in together in one call. A
        // value that itself holds "%1" or "%3" is therefore not taken for a place marker.
        out << QString("%1 %2|%3|%4|%5").arg(line.line).arg(fromBytes(line.group), fromBytes(line.name),
                                                             parameters.join(';'), fromBytes(line.value));
    }
}

// The value of the first content line, decoded: "ok: text", or the problem.
QString decodedOf(const QByteArray& input, vcard::Unlabelled unlabelled = vcard::Unlabelled::Utf8)
{
    // Just one content line is read. Both an empty input and a line without a colon give "no
    // line", which no row expects, so a mistyped input fails instead of passing.
    vcard::ContentLineReader reader(std::string_view(input.constData(), size_t(input.size())));
    vcard::ContentLine line;
    if (reader.next(line) != vcard::ContentLineReader::Result::Line)
        return "no line";
    std::string out;
    switch (vcard::decodeValue(line, unlabelled, out)) {
    case vcard::Decoded::Ok:
        return "ok: " + QString::fromStdString(out);
    case vcard::Decoded::BadQuotedPrintable:
        return "bad quoted-printable";
    case vcard::Decoded::BadBase64:
        return "bad base64";
    case vcard::Decoded::BadUtf8:
        return "bad UTF-8";
    case vcard::Decoded::BadText:
        return "bad text of " + fromBytes(vcard::charsetOf(line));
    case vcard::Decoded::UnknownCharset:
        return "unknown character set " + fromBytes(vcard::charsetOf(line));
    }
    // Reached only for a result outside the cases above. The empty string equals no expected text
    // in the table, so such a result fails the test.
    return {};
}

// What reading gives, one line each: "name <address>" for a person, "skipped LINE: why"
// for a card left out; or only "error LINE: what" when the input is refused.
QStringList readOf(const QByteArray& input, const vcard::Passed& passed = {})
{
    const vcard::Cards cards = vcard::read(std::string_view(input.constData(), size_t(input.size())), passed);
    // An error outweighs all else: persons and skipped cards gathered before it are not listed,
    // since the input as a whole counts as refused.
    if (cards.error)
        return {QString("error %1: %2").arg(cards.error->line).arg(QString::fromStdString(cards.error->what))};
    QStringList out;
    // Persons come first and skipped cards after them, whatever their order in the input. A bad
    // card followed by a good one thus reads as the good person, then "skipped ...", and expected
    // lists must be written that way round.
    for (const auto& person : cards.persons)
        out << QString::fromStdString(person.name + " <" + person.address + ">");
    for (const auto& card : cards.skipped)
        out << QString("skipped %1: %2").arg(card.line).arg(QString::fromStdString(card.what));
    return out;
}

QByteArray card(const QByteArray& body)
{
    return "BEGIN:VCARD\r\n" + body + "END:VCARD\r\n";
}

// A card as a phone's address book gives it to a server, with much that the book holds not.
const QByteArray kPhoneCard = card(
    "VERSION:3.0\r\n"
    "PRODID:-//Example//Phone 12//EN\r\n"
    "UID:8d1f-44\r\n"
    "FN:Ann Smith\r\n"
    "N:Smith;Ann;;;\r\n"
    "TEL;TYPE=CELL:+1 555 0100\r\n"
    "ADR;TYPE=HOME:;;1 Main St;Springfield;;12345;USA\r\n"
    "item1.EMAIL;TYPE=INTERNET:ann@old.example\r\n"
    "item1.X-ABLabel:_$!<Other>!$_\r\n"
    "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAP//////////////////////\r\n"
    " ///////////////////////////////////////////////////////////////////////////\r\n"
    " /////////wgALCAABAAEBAREA/8QAFBABAAAAAAAAAAAAAAAAAAAAAP/aAAgBAQABPxA=\r\n"
    "X-SOCIALPROFILE;TYPE=twitter:https://twitter.com/ann\r\n");

// Chosen for what sets it apart from the phone's card: bare LF line ends, no N, and a preferred
// EMAIL that is not the first. Edits have to follow its line end, add the N it lacks and pass over
// the work address.
const QByteArray kLfCard = "BEGIN:VCARD\nVERSION:4.0\nFN:Bo Lind\nEMAIL;TYPE=work:bo@work.example\n"
                           "EMAIL;PREF=1;TYPE=home:bo@home.example\nTEL;VALUE=uri:tel:+46-8-555\nEND:VCARD\n";

// The card with one of its lines (or its END:VCARD, to add lines before it) written anew.
QByteArray replaced(QByteArray card, const QByteArray& line, const QByteArray& by)
{
    // QByteArray::replace changes all occurrences, so a pattern found twice would alter a line
    // that the edit should keep, and one not found would leave the card as it was. The card is
    // taken by value, so the shared constants stay unchanged.
    Q_ASSERT(card.count(line) == 1);
    return card.replace(line, by);
}

} // namespace

// Qt Test runs the private slots as tests. A slot named like another with _data added fills a
// table first, and its partner then runs once per row; the names in QFETCH must match those in
// addColumn, and the types too.
class TestVcard : public QObject {
    Q_OBJECT

private slots:
    void contentLines_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("name and value") << QByteArray("FN:Ann\r\n") << QStringList{"1 |FN||Ann"};
        // As LF is present in the input, it alone divides lines, and the CR between A and B is
        // part of the name. The next row has no LF anywhere, and there the same CR does end a
        // line.
        QTest::newRow("LF lines; a lone CR stays in its line")
            << QByteArray("FN:A\rB\nN:x\n") << QStringList{"1 |FN||A\rB", "2 |N||x"};
        // Five physical lines: "FN:A", its continuation " B", "N:x", an empty one and "X:y". The
        // content lines are numbered by where they begin, hence 1, 3 and 5.
        QTest::newRow("no LF at all: CR ends lines") << QByteArray("FN:A\r B\rN:x\r\rX:y")
                                                    << QStringList{"1 |FN||AB", "3 |N||x", "5 |X||y"};
        // The name starts after the last dot, so "a.b.X-C" has the group "a.b" and not the name
        // "b.X-C".
        QTest::newRow("group") << QByteArray("item1.EMAIL:a@x\r\na.b.X-C:y\r\n")
                               << QStringList{"1 item1|EMAIL||a@x", "2 a.b|X-C||y"};
        // Blanks around the name, the "=" and the value are dropped, and so are the quotes. Inside
        // the quotes neither ";" nor ":" divides anything, or the value of the line would begin at
        // "b:c".
        QTest::newRow("parameters: named, alone, quoted, blanks around")
            << QByteArray("EMAIL; TYPE = \"a;b:c\" ;PREF;CHARSET=UTF-8:a@x\r\n")
            << QStringList{"1 |EMAIL|TYPE=a;b:c;PREF;CHARSET=UTF-8|a@x"};
        // A parameter standing alone is marked by its empty name. If "=PREF" were kept, it could
        // not be told from a bare PREF and would make an address preferred, so it is dropped.
        QTest::newRow("a parameter without a name is none") << QByteArray("EMAIL;=PREF;X=1:a@x\r\n")
                                                            << QStringList{"1 |EMAIL|X=1|a@x"};
        QTest::newRow("the value keeps colons and blanks") << QByteArray("NOTE: a:b \r\n") << QStringList{"1 |NOTE|| a:b "};
        QTest::newRow("folded by a blank and by a tab")
            << QByteArray("FN:Ann\r\n  Marie\r\n\tX\r\nN:y\r\n") << QStringList{"1 |FN||Ann MarieX", "4 |N||y"};
        QTest::newRow("folded inside the parameters") << QByteArray("EMAIL;TY\r\n PE=home:a@x\r\n")
                                                      << QStringList{"1 |EMAIL|TYPE=home|a@x"};
        // After a soft break the next line needs no leading blank to be joined, and one that it
        // has is text: "a=", "b=" and " c" give "ab c", with the blank kept, unlike after a fold.
        QTest::newRow("quoted-printable soft breaks join any next line")
            << QByteArray("NOTE;ENCODING=QUOTED-PRINTABLE:a=\r\nb=\r\n c\r\nFN:x\r\n")
            << QStringList{"1 |NOTE|ENCODING=QUOTED-PRINTABLE|ab c", "4 |FN||x"};
        QTest::newRow("no soft break without quoted-printable") << QByteArray("NOTE:a=\r\nFN:x\r\n")
                                                                << QStringList{"1 |NOTE||a=", "2 |FN||x"};
        // The lines are joined here by their leading blanks, as ordinary folds, so the "=" signs
        // stay in the parameter: "a=", "bb=" and "c" become "a=bb=c".
        QTest::newRow("\"=\" before the colon is no soft break")
            << QByteArray("NOTE;X-P=a=\r\n bb=\r\n c:n\r\nFN:x\r\n")
            << QStringList{"1 |NOTE|X-P=a=bb=c|n", "4 |FN||x"};
        QTest::newRow("empty lines skipped, still counted") << QByteArray("\r\n\nFN:x\r\n\r\n")
                                                            << QStringList{"3 |FN||x"};
        // The literal is split in two because a hex escape takes in all hex digits that follow:
        // unsplit, the F of FN would be read as part of the last escape. Other literals in these
        // tables are split for the same reason.
        QTest::newRow("UTF-8 byte-order mark") << QByteArray("\xEF\xBB\xBF" "FN:x") << QStringList{"1 |FN||x"};
        QTest::newRow("no colon") << QByteArray("FN:x\r\ngarbage\r\nN:y\r\n") << QStringList{"1 |FN||x", "2 no colon"};
        QTest::newRow("a colon in quotes is none") << QByteArray("X;P=\"a:b\"\r\n") << QStringList{"1 no colon"};
    }
    void contentLines()
    {
        QFETCH(QByteArray, input);
        QFETCH(QStringList, lines);
        QCOMPARE(contentLinesOf(input), lines);
    }

    void decodedValues_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<vcard::Unlabelled>("unlabelled");
        QTest::addColumn<QString>("decoded");
        // The two ways to treat a value that names no character set: UTF-8 or nothing, and UTF-8
        // with Windows-1252 as the second try. A CHARSET in the line overrides both.
        const auto utf8 = vcard::Unlabelled::Utf8;
        const auto either = vcard::Unlabelled::Utf8OrWindows1252;
        QTest::newRow("UTF-8") << QByteArray("FN:J\xC3\xB6rg") << utf8 << QString::fromUtf8("ok: Jörg");
        // Decoding works on bytes and characters alone. If the backslashes were undone this early,
        // an escaped semicolon in N could no longer be told from one that divides its parts.
        QTest::newRow("escapes stay for the card to undo") << QByteArray("FN:a\\,b") << utf8 << "ok: a\\,b";
        // The encoding's name is matched in any letter case, and so are the hex digits: "=3d"
        // gives "=" just as "=3D" would.
        QTest::newRow("quoted-printable, UTF-8") << QByteArray("FN;ENCODING=quoted-printable:J=C3=B6rg=3d") << utf8
                                                 << QString::fromUtf8("ok: Jörg=");
        QTest::newRow("quoted-printable alone, ISO-8859-1") << QByteArray("FN;QUOTED-PRINTABLE;CHARSET=iso-8859-1:Ren=E9e")
                                                            << utf8 << QString::fromUtf8("ok: Renée");
        QTest::newRow("8-bit Windows-1252") << QByteArray("FN;CHARSET=CP1252:\x80") << utf8 << QString::fromUtf8("ok: €");
        QTest::newRow("base64, 2.1") << QByteArray("FN;ENCODING=BASE64:QW5u") << utf8 << "ok: Ann";
        QTest::newRow("base64, 3.0, blanks inside") << QByteArray("FN;ENCODING=b:Wm/D qyBa") << utf8
                                                    << QString::fromUtf8("ok: Zoë Z");
        // The order matters: base64 first gives the single byte E9, which the character set then
        // turns into é. Checked as UTF-8 that byte alone would be refused.
        QTest::newRow("base64, then a character set") << QByteArray("FN;ENCODING=b;CHARSET=ISO-8859-1:6Q==") << utf8
                                                      << QString::fromUtf8("ok: é");
        QTest::newRow("broken base64") << QByteArray("FN;ENCODING=b:Wm/*") << utf8 << "bad base64";
        // The bare QUOTED-PRINTABLE is overruled by the later ENCODING=8BIT, so "=ZZ" is plain
        // text. The next row has the same value without the overruling parameter and fails.
        QTest::newRow("the last encoding counts") << QByteArray("FN;QUOTED-PRINTABLE;ENCODING=8BIT:a=ZZ") << utf8
                                                  << "ok: a=ZZ";
        QTest::newRow("broken quoted-printable") << QByteArray("FN;QUOTED-PRINTABLE:a=ZZ") << utf8 << "bad quoted-printable";
        // An escape needs two hex digits after its "=", and the value ends after one. It is
        // refused, not kept as text.
        QTest::newRow("quoted-printable cut") << QByteArray("FN;QUOTED-PRINTABLE:a=4") << utf8 << "bad quoted-printable";
        QTest::newRow("not UTF-8") << QByteArray("FN:Ren\xE9") << utf8 << "bad UTF-8";
        // The same bytes as in the row before: the byte E9 at the end breaks UTF-8, and the second
        // try reads it as é. The row after this one shows that valid UTF-8 wins, as C3 A9 gives
        // one é and not two Windows-1252 characters.
        QTest::newRow("not UTF-8, 2.1: Windows-1252") << QByteArray("FN:Ren\xE9") << either << QString::fromUtf8("ok: René");
        QTest::newRow("UTF-8, 2.1") << QByteArray("FN:Ren\xC3\xA9") << either << QString::fromUtf8("ok: René");
        // A named character set is taken at its word: the second try with Windows-1252 is for
        // values that name none.
        QTest::newRow("2.1 with a character set named: as named") << QByteArray("FN;CHARSET=UTF-8:Ren\xE9") << either
                                                                   << "bad UTF-8";
        // ASCII is a part of UTF-8, so the UTF-8 check serves for it too, and a byte above 7F is
        // reported as bad UTF-8, not as bad text of US-ASCII.
        QTest::newRow("US-ASCII is checked as UTF-8") << QByteArray("FN;CHARSET=US-ASCII:\xE9") << utf8 << "bad UTF-8";
        QTest::newRow("KOI8-R, quoted") << QByteArray("FN;CHARSET=\"koi8-r\":\xF0\xD2\xC9\xD7\xC5\xD4") << utf8
                                        << QString::fromUtf8("ok: Привет");
        QTest::newRow("ISO-8859-2, quoted-printable") << QByteArray("FN;CHARSET=ISO-8859-2;QUOTED-PRINTABLE:=A3ukasz")
                                                      << utf8 << QString::fromUtf8("ok: Łukasz");
        QTest::newRow("Windows-1250") << QByteArray("FN;CHARSET=windows-1250:\x8Aime\x9A") << utf8
                                      << QString::fromUtf8("ok: Šimeš");
        QTest::newRow("Shift_JIS") << QByteArray("FN;CHARSET=Shift_JIS:\x93\xFA\x96\x7B") << utf8
                                   << QString::fromUtf8("ok: 日本");
        QTest::newRow("Big5, base64") << QByteArray("FN;ENCODING=b;CHARSET=Big5:pKSk5Q==") << utf8
                                      << QString::fromUtf8("ok: 中文");
        // The byte 93 begins a two-byte character in Shift_JIS and nothing follows it. The
        // character set is known but the bytes do not fit it, which is a different answer from an
        // unknown name.
        QTest::newRow("not text of its character set") << QByteArray("FN;CHARSET=Shift_JIS:\x93") << utf8
                                                       << "bad text of Shift_JIS";
        QTest::newRow("unknown character set") << QByteArray("FN;CHARSET=\"x-nowhere\":x") << utf8
                                               << "unknown character set x-nowhere";
    }
    void decodedValues()
    {
        QFETCH(QByteArray, input);
        QFETCH(vcard::Unlabelled, unlabelled);
        QFETCH(QString, decoded);
        QCOMPARE(decodedOf(input, unlabelled), decoded);
    }

    // Two more tests below take their rows from here, so a row added to this table is also read
    // with passed bytes wiped and with persons handed over one by one. Expected lists follow the
    // order of readOf: persons, then skipped cards, or a lone error.
    void reading_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("read");

        QTest::newRow("3.0") << card("VERSION:3.0\r\nFN:Ann Smith\r\nN:Smith;Ann;;;\r\nEMAIL;TYPE=INTERNET:ann@x.org\r\n")
                             << QStringList{"Ann Smith <ann@x.org>"};
        QTest::newRow("4.0, LF lines, lower-case names")
            << QByteArray("begin:vcard\nversion:4.0\nfn:Bo\nemail:bo@x.org\nend:vcard\n") << QStringList{"Bo <bo@x.org>"};
        // There is no FN, so the name is put together from N, given name before family name. The
        // soft break falls inside the given name: "J=" and "=C3=B6rg" must be joined before the
        // escapes are decoded.
        QTest::newRow("2.1 quoted-printable UTF-8 with a soft break")
            << card("VERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=\r\n=C3=B6rg;;;\r\n"
                    "EMAIL;INTERNET:jm@x.org\r\n")
            << QStringList{QString::fromUtf8("Jörg Müller <jm@x.org>")};
        QTest::newRow("2.1 quoted-printable ISO-8859-1, bare parameter")
            << card("VERSION:2.1\r\nFN;CHARSET=ISO-8859-1;QUOTED-PRINTABLE:Ren=E9e\r\nEMAIL:r@x\r\n")
            << QStringList{QString::fromUtf8("Renée <r@x>")};
        QTest::newRow("8-bit Windows-1252 value") << card("FN;CHARSET=WINDOWS-1252:\x80uro \x93quoted\x94\r\nEMAIL:e@x\r\n")
                                                  << QStringList{QString::fromUtf8("€uro “quoted” <e@x>")};
        QTest::newRow("folded line, blank and tab")
            << card("FN:Ann\r\n  Marie\r\nEMAIL:ann@exa\r\n\tmple.org\r\n") << QStringList{"Ann Marie <ann@example.org>"};
        QTest::newRow("escapes") << card("FN:Smith\\, Ann\\; Jr \\\\ x\r\nEMAIL:a\\,b@x\r\n")
                                 << QStringList{"Smith, Ann; Jr \\ x <a,b@x>"};
        // The escape "\n" in FN becomes a real line feed, while the raw ESC, BEL and DEL bytes
        // pass through untouched. N holds a control character too but does not count, because FN
        // already gives the name.
        QTest::newRow("control characters handed over as they are, for the book to judge")
            << card("FN:\x1B[2JEve\\nMallory\x7F\r\nEMAIL:eve\x1B]0;x\x07@x\r\nN:\x01;;;;\r\n")
            << QStringList{QString::fromUtf8("\x1B[2JEve\nMallory\x7F <eve\x1B]0;x\x07@x>")};
        QTest::newRow("a tab kept, and a name from N as it is")
            << card("N:Tab\tby;Ann\x1B;;;\r\nEMAIL:a@x\r\n") << QStringList{QString::fromUtf8("Ann\x1B Tab\tby <a@x>")};
        // Only known escapes are undone: "\:" gives ":", but "\q" keeps its backslash, and so does
        // a backslash with nothing after it. No byte of the name is lost to an escape that means
        // nothing.
        QTest::newRow("escapes at the ends, unknown and cut") << card("FN:\\:a\\qb\\\r\nEMAIL:\\,x@y\r\n")
                                                              << QStringList{":a\\qb\\ <,x@y>"};
        // Groups do not separate what belongs to a card: FN in item1 and EMAIL in item2 make one
        // person.
        QTest::newRow("groups") << card("item1.FN:Grouped\r\nitem2.EMAIL;type=INTERNET:g@x\r\nitem2.X-ABLabel:home\r\n")
                                << QStringList{"Grouped <g@x>"};
        QTest::newRow("UTF-8 byte-order mark") << "\xEF\xBB\xBF" + card("FN:Bom\r\nEMAIL:b@x\r\n") << QStringList{"Bom <b@x>"};
        // N is stored as family, given, additional, prefix, suffix, and the name is put together
        // as prefix, given, additional, family, suffix.
        QTest::newRow("no FN: the name from N")
            << card("N:van der Berg;Anna;Maria;Dr.;PhD\r\nEMAIL:a@x\r\n") << QStringList{"Dr. Anna Maria van der Berg PhD <a@x>"};
        QTest::newRow("no name at all") << "\r\n" + card("EMAIL:who@x\r\n")
                                        << QStringList{"skipped 2: the card has no name (FN, N or ORG)"};
        QTest::newRow("several EMAILs, none preferred") << card("FN:A\r\nEMAIL:first@x\r\nEMAIL:second@x\r\n")
                                                         << QStringList{"A <first@x>"};
        QTest::newRow("3.0 TYPE=pref among others")
            << card("FN:A\r\nEMAIL;TYPE=INTERNET:first@x\r\nEMAIL;TYPE=INTERNET,pref:second@x\r\n") << QStringList{"A <second@x>"};
        QTest::newRow("2.1 bare PREF") << card("FN:A\r\nEMAIL;INTERNET:first@x\r\nEMAIL;PREF;INTERNET:second@x\r\n")
                                       << QStringList{"A <second@x>"};
        // Lower numbers are preferred, and an EMAIL without PREF ranks behind those that have one:
        // the order here is one, two, none, although two@x comes first in the card.
        QTest::newRow("4.0 lowest PREF") << card("FN:A\r\nEMAIL;PREF=2:two@x\r\nEMAIL;PREF=1:one@x\r\nEMAIL:none@x\r\n")
                                         << QStringList{"A <one@x>"};
        QTest::newRow("quoted parameter holding ; and :")
            << card("FN;X-NOTE=\"a;b:c\":Quoted\r\nEMAIL:q@x\r\n") << QStringList{"Quoted <q@x>"};
        QTest::newRow("character set unknown") << card("FN;CHARSET=X-NOWHERE:x\r\nEMAIL:x@x\r\n")
                                               << QStringList{"skipped 2: character set X-NOWHERE is not supported"};
        QTest::newRow("a character set beyond Western Europe")
            << card("VERSION:2.1\r\nFN;CHARSET=KOI8-R;QUOTED-PRINTABLE:=F0=C5=D4=D2\r\nEMAIL:p@x\r\n")
            << QStringList{QString::fromUtf8("Петр <p@x>")};
        // The byte C3 followed by "(" is broken UTF-8 and would cost the card if it stood in FN.
        // FN gives the name here, so ORG is not needed and its damage does no harm.
        QTest::newRow("a stray byte in an ORG beside FN and EMAIL: not judged")
            << card("VERSION:3.0\r\nFN:Ann\r\nORG:Acme \xC3(\r\nEMAIL:a@x\r\n") << QStringList{"Ann <a@x>"};
        QTest::newRow("an unknown character set in a value not needed")
            << card("FN:Ann\r\nNOTE;CHARSET=X-NOWHERE:x\r\nN;CHARSET=X-NOWHERE:y\r\nEMAIL:a@x\r\n") << QStringList{"Ann <a@x>"};
        // The third line neither comes first nor is preferred, so it cannot change which address
        // is taken, and its broken base64 does not matter. The next row adds TYPE=pref to such a
        // line, and then it does.
        QTest::newRow("a broken EMAIL after the one taken: not judged")
            << card("FN:A\r\nEMAIL:a@x\r\nEMAIL;ENCODING=b:**\r\n") << QStringList{"A <a@x>"};
        QTest::newRow("a broken EMAIL preferred: which address is unknown")
            << card("FN:A\r\nEMAIL:a@x\r\nEMAIL;TYPE=pref;ENCODING=b:**\r\n")
            << QStringList{"skipped 4: invalid base64 value in EMAIL"};
        // An empty FN counts as no name, so the reader turns to N and meets its broken escape.
        // With a filled FN the same N would have been passed over.
        QTest::newRow("an empty FN: the name from a broken N is needed")
            << card("FN:\r\nN;ENCODING=QUOTED-PRINTABLE:=ZZ\r\nEMAIL:a@x\r\n")
            << QStringList{"skipped 3: invalid quoted-printable sequence in N"};
        QTest::newRow("two cards, blank lines between") << card("FN:A\r\nEMAIL:a@x\r\n") + "\r\n\r\n" + card("FN:B\r\nEMAIL:b@x\r\n")
                                                        << QStringList{"A <a@x>", "B <b@x>"};
        QTest::newRow("empty input") << QByteArray() << QStringList();

        QTest::newRow("not vCard") << QByteArray("name,email\r\nAnn,a@x\r\n") << QStringList{"error 1: not a vCard: no BEGIN:VCARD"};
        QTest::newRow("no END:VCARD") << card("FN:A\r\n") + "BEGIN:VCARD\r\nFN:B\r\n"
                                      << QStringList{"error 4: the card has no END:VCARD"};
        QTest::newRow("BEGIN inside a card") << QByteArray("BEGIN:VCARD\r\nFN:A\r\nBEGIN:VCARD\r\nEND:VCARD\r\n")
                                             << QStringList{"error 1: the card has no END:VCARD"};
        // A card that cannot be read within is left out; the others come in.
        QTest::newRow("broken quoted-printable") << card("FN:A\r\nEMAIL;ENCODING=QUOTED-PRINTABLE:a=ZZ@x\r\n")
                                                        + card("FN:B\r\nEMAIL:b@x\r\n")
                                                 << QStringList{"B <b@x>", "skipped 3: invalid quoted-printable sequence in EMAIL"};
        QTest::newRow("quoted-printable cut at the end") << card("FN;ENCODING=QUOTED-PRINTABLE:A=C\r\nEMAIL:a@x\r\n")
                                                         << QStringList{"skipped 2: invalid quoted-printable sequence in FN"};
        QTest::newRow("broken UTF-8") << card("VERSION:3.0\r\nFN:Bad \xC3(\r\nEMAIL:a@x\r\n")
                                      << QStringList{"skipped 3: invalid UTF-8 sequence in FN"};
        QTest::newRow("broken UTF-16") << QByteArray("\xFF\xFE" "B\0:\0\n\0" "A\0\x00\xD8:\0\n\0", 16)
                                       << QStringList{"error 2: invalid UTF-16 text"};
        // Two bytes of mark, two whole units and one byte left over make 7. The last byte has no
        // partner, so it cannot be a character.
        QTest::newRow("UTF-16 cut at an odd byte") << QByteArray("\xFE\xFF" "\0B\0:\0", 7)
                                                   << QStringList{"error 1: invalid UTF-16 text"};
        // Inside a card a line without a colon costs only that card, and reading goes on to the
        // next. Outside any card, as in the row that is not a vCard, the input is refused.
        QTest::newRow("a line without a colon") << card("FN:A\r\ngarbage\r\nEMAIL:a@x\r\n") + card("FN:B\r\nEMAIL:b@x\r\n")
                                                << QStringList{"B <b@x>", "skipped 3: a line without \":\" in the card"};
    }
    void reading()
    {
        QFETCH(QByteArray, input);
        QFETCH(QStringList, read);
        QCOMPARE(readOf(input), read);
    }

    // The bytes read() says it is done with are wiped as it says so (as an import gives
    // their memory back): the reading is the same, and what is passed only grows.
    void passedBytesAreNotLookedAtAgain_data() { reading_data(); }
    void passedBytesAreNotLookedAtAgain()
    {
        QFETCH(QByteArray, input);
        QFETCH(QStringList, read);
        QByteArray wiped = input;
        // The copy shares its bytes with input until data() is called on it, which gives it bytes
        // of its own. This has to come before the reading starts, so that the pointer and the
        // reader's view mean the same buffer and input itself stays whole.
        char* const bytes = wiped.data();
        size_t last = 0;
        bool growing = true;
        // The callback runs while readOf is still reading. A reader that kept a view into bytes it
        // had already passed would now see NULs there, and the name, address or message made from
        // them would differ from the expected one.
        const QStringList got = readOf(wiped, [&](size_t passed) {
            growing = growing && passed >= last && passed <= size_t(input.size());
            // The count is limited to the buffer, so one that is too large turns growing false and
            // fails the test instead of writing past the end.
            std::fill(bytes, bytes + std::min(passed, size_t(input.size())), '\0');
            last = passed;
        });
        QCOMPARE(got, read);
        QVERIFY(growing);
    }

    // Persons handed over one by one as their cards end give the same reading, and are
    // then not kept in the answer too.
    void personsHandedOver_data() { reading_data(); }
    void personsHandedOver()
    {
        QFETCH(QByteArray, input);
        QFETCH(QStringList, read);
        QStringList taken;
        const vcard::Cards cards = vcard::read(std::string_view(input.constData(), size_t(input.size())), {},
                                               [&](vcard::Person& person) {
                                                   taken << QString::fromStdString(person.name + " <" + person.address + ">");
                                               });
        // Checked before the error case, so it holds for refused inputs as well.
        QVERIFY(cards.persons.empty());
        // Persons from cards that ended before the error may have been handed over already. They
        // are not compared, since the expected list of a refused input holds just the error.
        if (cards.error) {
            QCOMPARE(QStringList{QString("error %1: %2").arg(cards.error->line).arg(QString::fromStdString(cards.error->what))},
                     read);
            return;
        }
        // Appended after the reading, so taken has the order readOf uses: persons first, then
        // skipped cards.
        for (const auto& card : cards.skipped)
            taken << QString("skipped %1: %2").arg(card.line).arg(QString::fromStdString(card.what));
        QCOMPARE(taken, read);
    }

    // Whole files as phones and mail programs write them, each beside the reading it
    // must give (fixtures/NAME.vcf and NAME.expected, one line each as readOf gives them).
    void goldenFiles_data()
    {
        QTest::addColumn<QString>("vcf");
        const QStringList files = QDir(FIXTURES).entryList({"*.vcf"}, QDir::Files, QDir::Name);
        // A wrong path gives an empty list and not an error. Without this check the test would
        // have no rows and nothing would show that no file was read.
        QVERIFY(!files.isEmpty());
        for (const QString& file : files)
            QTest::newRow(qPrintable(file)) << QDir(FIXTURES).filePath(file);
    }
    void goldenFiles()
    {
        QFETCH(QString, vcf);
        QFile input(vcf);
        // The last four characters are ".vcf", so "a.vcf" is compared with "a.expected". A file
        // without its partner fails at open below.
        QFile expected(vcf.chopped(4) + ".expected");
        QVERIFY(input.open(QIODevice::ReadOnly));
        QVERIFY(expected.open(QIODevice::ReadOnly));
        // Empty parts are skipped so that the line feed at the end of the file adds no entry. The
        // files are opened without text mode, so a CR in an expected file would stay in its lines
        // and make them differ.
        QCOMPARE(readOf(input.readAll()), QString::fromUtf8(expected.readAll()).split('\n', Qt::SkipEmptyParts));
    }

    // A card of another program, edited: the line that reading takes, and it alone,
    // written anew as the writer writes it; every other byte kept.
    void cardEdits_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("edit");  // "address" or "name"
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QString>("read");  // what read() gives of `after`
        const QString ann = "Ann Smith <ann@new.example>";
        QTest::newRow("3.0: the grouped EMAIL; TEL, ADR, PHOTO and X- lines kept")
            << kPhoneCard << "address" << "ann@new.example"
            << replaced(kPhoneCard, "item1.EMAIL;TYPE=INTERNET:ann@old.example\r\n", "item1.EMAIL;TYPE=INTERNET:ann@new.example\r\n")
            << ann;
        // The comma tells which part is the family name. In FN it is text and gets a backslash; in
        // N it is gone, as the semicolon now divides Smith from John.
        QTest::newRow("3.0: FN and N, N as the writer makes it")
            << kPhoneCard << "name" << "Smith, John"
            << replaced(kPhoneCard, "FN:Ann Smith\r\nN:Smith;Ann;;;\r\n", "FN:Smith\\, John\r\nN:Smith;John;;;\r\n")
            << "Smith, John <ann@old.example>";
        QTest::newRow("4.0, LF lines: the EMAIL of PREF=1")
            << kLfCard << "address" << "bo@new.example"
            << replaced(kLfCard, "EMAIL;PREF=1;TYPE=home:bo@home.example\n", "EMAIL;PREF=1;TYPE=home:bo@new.example\n")
            << "Bo Lind <bo@new.example>";
        // A rename has to leave FN and N in agreement, so the missing N is added. Of two words the
        // last becomes the family name, and the new line ends in LF like the rest of the card.
        QTest::newRow("4.0, LF lines: a missing N added before END:VCARD")
            << kLfCard << "name" << QString::fromUtf8("Bo Lindqvíst")
            << replaced(replaced(kLfCard, "FN:Bo Lind\n", "FN:Bo Lindqv\xC3\xADst\n"), "END:VCARD",
                        "N:Lindqv\xC3\xADst;Bo;;;\nEND:VCARD")
            << QString::fromUtf8("Bo Lindqvíst <bo@home.example>");
        // The preferred EMAIL has no address, so reading takes the first one that does. The edit
        // must choose the same line: had it filled the empty one, a@x would have stayed in the
        // card unchanged.
        const QByteArray emptyPreferred = card("FN:A\r\nEMAIL;TYPE=pref:\r\nEMAIL:a@x\r\nEMAIL:b@x\r\n");
        QTest::newRow("an empty preferred EMAIL is passed over, as reading passes it")
            << emptyPreferred << "address" << "c@x" << replaced(emptyPreferred, "EMAIL:a@x", "EMAIL:c@x") << "A <c@x>";
        const QByteArray noEmail = card("VERSION:3.0\r\nFN:A\r\nX-PHONETIC:ay\r\n");
        QTest::newRow("no EMAIL: one added before END:VCARD")
            << noEmail << "address" << "a@x" << replaced(noEmail, "END:VCARD", "EMAIL:a@x\r\nEND:VCARD") << "A <a@x>";
        // Both names run over two physical lines by soft breaks, so replacing them must take the
        // second line too, although it starts with no blank. X-KEEP is there to show that
        // parameters which do not describe the encoding survive.
        const QByteArray printable = card("VERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=\r\n=C3=B6rg;;;\r\n"
                                          "FN;CHARSET=UTF-8;QUOTED-PRINTABLE;X-KEEP=1:J=C3=B6rg M=C3=\r\n=BCller\r\n"
                                          "TEL;HOME:555\r\nEMAIL;INTERNET:jm@x.org\r\n");
        QTest::newRow("2.1 quoted-printable FN and N: plain UTF-8, without ENCODING and CHARSET")
            << printable << "name" << QString::fromUtf8("Jörg Meyer")
            << replaced(replaced(printable, "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=\r\n=C3=B6rg;;;\r\n",
                                 "N:Meyer;J\xC3\xB6rg;;;\r\n"),
                        "FN;CHARSET=UTF-8;QUOTED-PRINTABLE;X-KEEP=1:J=C3=B6rg M=C3=\r\n=BCller\r\n",
                        "FN;X-KEEP=1:J\xC3\xB6rg Meyer\r\n")
            << QString::fromUtf8("Jörg Meyer <jm@x.org>");
        // "EMAIL;PREF=1;TYPE=home:" is 23 octets, which leaves room for 52 letters up to 75. The
        // other 18 of the 70 letters go on the next line with "@x.org", after the blank that marks
        // the fold.
        QTest::newRow("a long address folded at 75 octets, with the card's line end")
            << kLfCard << "address" << QString(70, 'a') + "@x.org"
            << replaced(kLfCard, "EMAIL;PREF=1;TYPE=home:bo@home.example\n",
                        "EMAIL;PREF=1;TYPE=home:" + QByteArray(52, 'a') + "\n " + QByteArray(18, 'a') + "@x.org\n")
            << "Bo Lind <" + QString(70, 'a') + "@x.org>";
        const QByteArray folded = card("FN:Ann\r\n  Marie\r\nEMAIL:a@x\r\n");
        // Each letter is three octets. "FN:Ab" and 23 letters make 74, and a 24th would end at 77,
        // so the fold comes one octet early and 7 letters follow. With "N:Ab" 23 letters make 73
        // and the next would end at 76, so N folds at the same letter.
        QTest::newRow("a long name folded without cutting a character; a folded FN replaced whole")
            << folded << "name" << "Ab" + QString(30, QChar(0x65E5))
            << replaced(replaced(folded, "FN:Ann\r\n  Marie\r\n",
                                 "FN:Ab" + QString(23, QChar(0x65E5)).toUtf8() + "\r\n " + QString(7, QChar(0x65E5)).toUtf8() + "\r\n"),
                        "END:VCARD",
                        "N:Ab" + QString(23, QChar(0x65E5)).toUtf8() + "\r\n " + QString(7, QChar(0x65E5)).toUtf8()
                            + ";;;;\r\nEND:VCARD")
            << "Ab" + QString(30, QChar(0x65E5)) + " <a@x>";
        const QByteArray titled = card("FN:Dr. Ann Marie Smith PhD\r\nN:Smith;Ann;Marie;Dr.;PhD\r\nEMAIL:a@x\r\n");
        // Gives the titled card with new FN and N contents and all else the same. The patterns
        // include the old values, so that each is found exactly once.
        const auto renamedTo = [&](const QByteArray& fn, const QByteArray& n) {
            return replaced(replaced(titled, "FN:Dr. Ann Marie Smith PhD", "FN:" + fn), "N:Smith;Ann;Marie;Dr.;PhD", "N:" + n);
        };
        // "Dr." and "PhD" are still at the ends of the new name, so they keep their places in N.
        // That leaves "Ann Marie Jones", three words, which are not split by guesswork but go
        // whole into the family part.
        QTest::newRow("renamed: the honorifics the new name still holds kept in N, the rest made as for a new card")
            << titled << "name" << "Dr. Ann Marie Jones PhD" << renamedTo("Dr. Ann Marie Jones PhD", "Ann Marie Jones;;;Dr.;PhD")
            << "Dr. Ann Marie Jones PhD <a@x>";
        // The comma belongs to the suffix here. Once "Dr." and ", PhD" are taken off, "Ann Jones"
        // is two words and splits into family and given; read as "family, given" it would have
        // made PhD a given name.
        QTest::newRow("renamed, two words between the honorifics: family and given names")
            << titled << "name" << "Dr. Ann Jones, PhD" << renamedTo("Dr. Ann Jones\\, PhD", "Jones;Ann;;Dr.;PhD")
            << "Dr. Ann Jones, PhD <a@x>";
        QTest::newRow("renamed without the honorifics: none kept")
            << titled << "name" << "Ann Jones" << renamedTo("Ann Jones", "Jones;Ann;;;") << "Ann Jones <a@x>";
        // "Prof." is not the prefix the old N held, so it is not recognised as one and stays with
        // the name. With PhD taken off three words are left, and they go whole into the family
        // part.
        QTest::newRow("renamed with a suffix alone")
            << titled << "name" << "Prof. Ann Jones PhD" << renamedTo("Prof. Ann Jones PhD", "Prof. Ann Jones;;;;PhD")
            << "Prof. Ann Jones PhD <a@x>";
        // The quotes must be kept with the parameter, or its ";" and ":" would divide the line
        // anew. CHARSET goes, since the new value is written as UTF-8 in any case.
        const QByteArray quoted = card("FN:Q\r\nEMAIL;X-LABEL=\"a;b:c\";CHARSET=UTF-8:old@x\r\n");
        QTest::newRow("escaped as the writer escapes; a quoted parameter kept")
            << quoted << "address" << "a,b;c@x"
            << replaced(quoted, "EMAIL;X-LABEL=\"a;b:c\";CHARSET=UTF-8:old@x", "EMAIL;X-LABEL=\"a;b:c\":a\\,b\\;c@x")
            << "Q <a,b;c@x>";
        // Bytes of 80 look like the middle of a character, so stepping back to find where one
        // starts would find no place to fold. "EMAIL;X-P=" is 10 octets and 65 bytes fill the line
        // to 75; the other 15 follow.
        const QByteArray notUtf8 = card("FN:A\r\nEMAIL;X-P=" + QByteArray(80, '\x80') + ":o@x\r\n");
        QTest::newRow("a parameter of bytes that are no UTF-8: folded where the room ends")
            << notUtf8 << "address" << "n@x"
            << replaced(notUtf8, QByteArray(80, '\x80') + ":o@x", QByteArray(65, '\x80') + "\r\n " + QByteArray(15, '\x80') + ":n@x")
            << "A <n@x>";
        // The same card serves as UTF-16 input and, in UTF-8, as the base of the expected output.
        // The result carries no byte-order mark.
        const QByteArray utf8 = card("FN:Zo\xC3\xAB\r\nEMAIL:z@x\r\n");
        QTest::newRow("UTF-16 with its byte-order mark: made UTF-8, as CardDAV wants")
            << QByteArray(QStringEncoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom).encode(QString::fromUtf8(utf8)))
            << "address" << "y@x" << replaced(utf8, "EMAIL:z@x", "EMAIL:y@x") << QString::fromUtf8("Zoë <y@x>");
    }
    void cardEdits()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, edit);
        QFETCH(QString, text);
        QFETCH(QByteArray, after);
        QFETCH(QString, read);
        const std::string_view card(before.constData(), size_t(before.size()));
        const std::string edited = edit == "name" ? vcard::withName(card, text.toStdString())
                                                  : vcard::withAddress(card, text.toStdString());
        QCOMPARE(QByteArray::fromStdString(edited), after);
        // By now after is known to equal the edited card, so this shows that the line changed is
        // the one reading takes. A single entry is expected: an edit that broke the card would
        // give "skipped" or an error.
        QCOMPARE(readOf(after), QStringList{read});
    }

    // The UIDs are those of Python's uuid.uuid5 over the folded names, in Penwick's
    // namespace: the UUIDs are standard ones, not merely stable.
    void writing()
    {
        // The second person has no address and gets no EMAIL line at all, not an empty one. Its
        // name tries the escapes: the comma divides N and is escaped in FN alone, while ";" and
        // the backslash are escaped in both.
        const std::string written = vcard::write({{"Ann Smith", "ann@x.org", 0}, {"Smith, Ann; \\x", "", 0}});
        QCOMPARE(QByteArray::fromStdString(written),
                 QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:c044672f-198d-55e7-bc39-13b075a65891\r\n"
                            "FN:Ann Smith\r\nN:Smith;Ann;;;\r\nEMAIL;TYPE=INTERNET:ann@x.org\r\nEND:VCARD\r\n"
                            "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:604ca33c-24f9-5a7d-82c8-2f611d26ddfd\r\n"
                            "FN:Smith\\, Ann\\; \\\\x\r\nN:Smith;Ann\\; \\\\x;;;\r\nEND:VCARD\r\n"));
    }

    // A person's UID follows the name as the book matches it: any letter case, and accents
    // composed or not, give the same, another name another.
    void uids_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("other");
        QTest::addColumn<bool>("same");
        QTest::newRow("letter case") << "Ann Smith" << "ANN smith" << true;
        QTest::newRow("letter case beyond ASCII") << QString::fromUtf8("Jörg Ørsted") << QString::fromUtf8("JÖRG øRSTED") << true;
        QTest::newRow("accents composed otherwise") << QString::fromUtf8("Jos\u00e9 N\u00fa\u00f1ez")
                                                    << QString::fromUtf8("JOSE\u0301 NU\u0301N\u0303EZ") << true;
        QTest::newRow("another name") << "Ann Smith" << "Ann Smyth" << false;
        QTest::newRow("one letter more") << "Ann" << "Anne" << false;
        // Folded a piece at a time, the pieces falling elsewhere in each.
        QTest::newRow("a long name, accents composed otherwise") << QString::fromUtf8("J\u00f6rg \u00c9mile ").repeated(20000)
                                                                 << QString::fromUtf8("JO\u0308RG E\u0301MILE ").repeated(20000) << true;
        // The names differ in their very last letter, so an identifier made from just the first
        // pieces of a long name would come out the same for both.
        QTest::newRow("a long name, one letter changed") << QString("a").repeated(200000) + "b"
                                                         << QString("a").repeated(200000) + "c" << false;
    }
    void uids()
    {
        QFETCH(QString, name);
        QFETCH(QString, other);
        QFETCH(bool, same);
        // Takes the UID from a written card and not from the library's function of the same name,
        // so the two can be compared. The line is 40 octets long and is therefore not folded;
        // trimmed() drops its CR. With no such line a null UUID is returned, which fails the
        // version check.
        const auto uidOf = [](const QString& n) {
            const QByteArray written = QByteArray::fromStdString(vcard::write({{n.toStdString(), "a@x", 0}}));
            const QList<QByteArray> lines = written.split('\n');
            QUuid uid;
            for (const QByteArray& line : lines) {
                if (line.startsWith("UID:"))
                    uid = QUuid::fromString(QLatin1StringView(line.mid(4).trimmed()));
            }
            return uid;
        };
        const QUuid first = uidOf(name);
        QCOMPARE(first.version(), QUuid::Sha1);
        // The function that gives a UID by itself must agree with what the writer puts in the
        // card, or a card could not be found again by the person's name.
        QCOMPARE(QString::fromStdString(vcard::uidOf(name.toStdString())), first.toString(QUuid::WithoutBraces));
        QCOMPARE(uidOf(name), first);
        QCOMPARE(uidOf(other) == first, same);
    }

    // N: the family name first, whichever way round the name is written.
    void structuredNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("n");
        QTest::newRow("given family") << "John Smith" << QByteArray("N:Smith;John;;;");
        QTest::newRow("family, given") << "Smith, John" << QByteArray("N:Smith;John;;;");
        QTest::newRow("family, given names") << "van der Berg, Anna Maria" << QByteArray("N:van der Berg;Anna Maria;;;");
        // With three words nothing tells where the family name begins, so the whole name goes into
        // the first part. Reading such an N alone still gives the name in its right order.
        QTest::newRow("three words") << "Anna Maria Berg" << QByteArray("N:Anna Maria Berg;;;;");
        QTest::newRow("one word") << "Madonna" << QByteArray("N:Madonna;;;;");
        // Nothing follows the comma, so there is no given name to split off. The comma counts as
        // part of the name and is escaped.
        QTest::newRow("a comma with nothing after") << "Acme," << QByteArray("N:Acme\\,;;;;");
    }
    void structuredNames()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, n);
        const QByteArray written = QByteArray::fromStdString(vcard::write({{name.toStdString(), "a@x", 0}}));
        // The line ends on both sides make this a match of a whole line, so "N:..." is not found
        // inside "FN:...". The names in the table must stay short enough not to be folded.
        QVERIFY2(written.contains("\r\n" + n + "\r\n"), written.constData());
    }

    // No control character but tab reaches the output, and each is told of beforehand.
    void controlCharacters_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<QByteArray>("fn");
        QTest::addColumn<QByteArray>("email");
        QTest::newRow("in the name") << QByteArray("Ann\x01" "Bell") << QByteArray("a@x")
                                     << QByteArray("FN:Ann\xEF\xBF\xBD" "Bell") << QByteArray("EMAIL;TYPE=INTERNET:a@x");
        // One replacement character, the bytes EF BF BD, stands in for one control character. What
        // follows the ESC is ordinary text and stays, so "[31m" is still there but no longer forms
        // a sequence.
        QTest::newRow("escape and delete in the address")
            << QByteArray("Ann") << QByteArray("a\x1B[31m@x\x7F") << QByteArray("FN:Ann")
            << QByteArray("EMAIL;TYPE=INTERNET:a\xEF\xBF\xBD[31m@x\xEF\xBF\xBD");
        // Written as it is, a line end in a name would start a content line of its own in the
        // card. Both CR and LF are replaced, one by one.
        QTest::newRow("line ends") << QByteArray("A\rB\nC") << QByteArray("a@x")
                                   << QByteArray("FN:A\xEF\xBF\xBD" "B\xEF\xBF\xBD" "C") << QByteArray("EMAIL;TYPE=INTERNET:a@x");
        QTest::newRow("a tab stays") << QByteArray("A\tB") << QByteArray("a@x") << QByteArray("FN:A\tB")
                                     << QByteArray("EMAIL;TYPE=INTERNET:a@x");
    }
    void controlCharacters()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, address);
        QFETCH(QByteArray, fn);
        QFETCH(QByteArray, email);
        const QByteArray written = QByteArray::fromStdString(vcard::write({{name.toStdString(), address.toStdString(), 0}}));
        const QList<QByteArray> lines = written.split('\n');
        QVERIFY(lines.contains(fn + "\r"));
        QVERIFY(lines.contains(email + "\r"));
        for (const QByteArray& line : lines) {
            // The CR that ends the line is taken off first, so a CR anywhere else in it fails. The
            // cast is needed where char is signed: bytes from 80 up would be negative there and
            // count as control characters.
            for (const char c : line.chopped(line.endsWith('\r') ? 1 : 0))
                QVERIFY2((static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) || c == '\t', line.constData());
        }
        // The rows themselves say what the warning must be: if an expected line holds a
        // replacement character, the name or the address held a control character. The row with
        // the tab expects no warning.
        const bool replaced = fn.contains("\xEF\xBF\xBD") || email.contains("\xEF\xBF\xBD");
        QCOMPARE(vcard::holdsControlCharacters(name.toStdString()) || vcard::holdsControlCharacters(address.toStdString()),
                 replaced);
    }

    // Lines of 75 octets at most, never a character cut in two; read back the same.
    void foldingAndRoundTrips_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::newRow("long ASCII") << QString(300, 'n') << QString(200, 'a') + "@example.org";
        // After the 3 octets of "FN:" 36 letters fill the line to exactly 75. After the 2 of "N:"
        // they reach 74, and a 37th would end at 76. So the limit falls between two letters in one
        // line and inside a letter in the other.
        QTest::newRow("long two-byte letters") << QString(151, QChar(0xE9)) << "e@x";
        QTest::newRow("long three-byte letters") << QString(101, QChar(0x65E5)) << "j@x";
        QTest::newRow("four-byte letters") << QString::fromUtf8("\xF0\x9F\x98\x80").repeated(40) << "s@x";
        QTest::newRow("separators") << QString::fromUtf8("a,b;c\\d:e \"f\" Ünïcödé") << "x;y,z@x";
    }
    void foldingAndRoundTrips()
    {
        QFETCH(QString, name);
        QFETCH(QString, address);
        const std::string written = vcard::write({{name.toStdString(), address.toStdString(), 0}});
        for (const QByteArray& line : QByteArray::fromStdString(written).split('\n')) {
            QVERIFY2(line.size() <= 76, line.constData());  // 75 octets and the CR
            // A character cut in two leaves broken bytes on both lines. Decoding turns them into
            // replacement characters, and encoding these again gives other bytes than the line
            // had.
            QVERIFY(QString::fromUtf8(line).toUtf8() == line);  // valid UTF-8 on every line
        }
        // Reading has to undo both the folds and the escapes to get here, so this ties the writer
        // to the reader. One entry means that nothing was skipped.
        QCOMPARE(readOf(QByteArray::fromStdString(written)), QStringList{name + " <" + address + ">"});
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the code moc
// makes for it has to be included after it. Without that the program would not link.
QTEST_MAIN(TestVcard)
#include "tst_vcard.moc"
