// Text as the program keeps it: byte helpers (lines, blanks, quotes, ASCII letter case,
// hex digits), UTF-8 checks, the Windows-1252 fallback and name folding.
#include "platform/byte_text.h"
#include "platform/text.h"

#include <QtTest>

namespace {

// Borrows the array's bytes without copying, so the array must outlive the view. Temporaries built
// inside a QCOMPARE argument last until that comparison is done, which is long enough. The size
// comes from the array and not from a terminating NUL, so a text with a NUL inside stays whole.
std::string_view view(const QByteArray& bytes)
{
    return std::string_view(bytes.constData(), size_t(bytes.size()));
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot named like another plus _data is
// called first to fill that test's table; the test then runs once per row. The two names must stay
// in step, and so must the addColumn names and types and the QFETCH lines. Tests without a _data
// slot run once and loop over their cases themselves.
class TestText : public QObject {
    Q_OBJECT

private slots:
    // A text needs no copy exactly when disarming it would leave it as it is: each kind of
    // character that is replaced, and broken UTF-8, at every place in and after a long
    // plain run, which is judged eight bytes at a time.
    void disarmedTextsNeedNoCopy_data()
    {
        QTest::addColumn<QByteArray>("text");
        // Mixes characters that may be replaced, such as ESC, DEL, C1 controls and direction
        // controls, with broken UTF-8 and harmless text. The list doesn't say which is which,
        // because the test only asks that two functions agree.
        const QByteArrayList odd{"\x1b", "\x7f", "\xc2\x9b", "\xe2\x80\xae", "\xe2\x81\xa6", "\x9b", "\xff",
                                 "\t", "\n", "\r", "\xc3\xa9", "\xf0\x9d\x90\x80", "~", " "};
        // 42 ASCII bytes, so the offsets below fall just before, on and just after multiples of
        // eight, and the last one appends. A three-byte character put at 7 covers bytes 7 to 9 and
        // so crosses such a boundary.
        const QByteArray plain = "Ann Smith <ann.smith@example.org> and more";
        // Rows are named by the character's hex digits, since the raw bytes may be unprintable or
        // not valid text.
        for (const QByteArray& character : odd)
            for (int at : {0, 1, 7, 8, 9, 15, 16, 17, 24, int(plain.size())})
                QTest::addRow("%s at %d", character.toHex().constData(), at)
                    << QByteArray(plain).insert(at, character);
    }
    void disarmedTextsNeedNoCopy()
    {
        QFETCH(QByteArray, text);
        const std::string_view bytes(text.constData(), size_t(text.size()));
        // The expected value is worked out by disarmed() itself: if it gives back the same bytes,
        // isDisarmed() must say true, otherwise false. A change to what gets replaced therefore
        // has to be made in both functions.
        QCOMPARE(text::isDisarmed(bytes), text::disarmed(bytes) == bytes);
    }

    void lineSplitting_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("from");
        QTest::addColumn<QByteArrayList>("lines");
        QTest::newRow("empty") << QByteArray() << 0 << QByteArrayList();
        QTest::newRow("CR LF, LF and CR") << QByteArray("a\r\nb\nc\rd") << 0 << QByteArrayList{"a", "b", "c", "d"};
        // Only CR followed by LF counts as one line end. In the reverse order LF ends "a", and CR
        // then ends an empty line before "b".
        QTest::newRow("LF then CR: a line end and an empty line") << QByteArray("a\n\rb") << 0 << QByteArrayList{"a", "", "b"};
        QTest::newRow("line end at the end adds no line") << QByteArray("a\r\n") << 0 << QByteArrayList{"a"};
        // Traced: CR LF ends an empty line, the second CR LF another, CR ends "a", and the last CR
        // ends one more empty line. Nothing follows it, so there are four lines and not five.
        QTest::newRow("empty lines kept") << QByteArray("\r\n\r\na\r\r") << 0 << QByteArrayList{"", "", "a", ""};
        QTest::newRow("CR at the very end") << QByteArray("a\r") << 0 << QByteArrayList{"a"};
        // Reading starts on the LF at offset 3, so the first line is empty even though "xyz"
        // stands before it; bytes before the offset are not looked at.
        QTest::newRow("from an offset") << QByteArray("xyz\nb") << 3 << QByteArrayList{"", "b"};
        QTest::newRow("only LF, long") << QByteArray("aaaa\n").repeated(1000) << 0 << QByteArrayList(1000, "aaaa");
        // Short lines are looked at eight bytes at a time, long ones searched otherwise:
        // every length across both, every line end, and bytes that differ from CR or LF
        // by one bit.
        QByteArray text;
        QByteArrayList lines;
        // Three chars per entry are just enough for CR, LF and the terminating NUL.
        const char ends[][3] = {"\r\n", "\n", "\r"};
        // Length modulo 3 chooses the end: 0 takes CR LF, 1 LF, 2 CR. The line after a lone CR has
        // at least three bytes and none of them is LF, so that CR can't merge with what follows
        // into a CR LF.
        for (int length = 0; length < 150; ++length) {
            QByteArray line;
            // A step of 7 modulo 8 visits all eight bytes in any eight neighbouring places, and
            // adding the length shifts where the pattern begins. For length 3 the indexes are 3,
            // 2, 1, which gives 8A 0C 0B.
            for (int i = 0; i < length; ++i)
                line += "a\x0B\x0C\x8A\x8D\x0E\x09\x1A"[(i * 7 + length) % 8];
            lines << line;
            text += line + ends[length % 3];
        }
        QTest::newRow("every length, every line end") << text << 0 << lines;
    }
    void lineSplitting()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, from);
        QFETCH(QByteArrayList, lines);
        byte_text::LineReader reader(view(text), size_t(from));
        byte_text::Line line;
        QByteArrayList got;
        size_t expectedStart = size_t(from);
        // next() fills in start, end and next: for "a\r\nb" the first line has start 0, end 1 and
        // next 3. The text between start and end leaves out the line end, while next points past
        // it.
        while (reader.next(line)) {
            QCOMPARE(line.start, expectedStart);  // the lines cover the text without a gap
            got << text.mid(qsizetype(line.start), qsizetype(line.end - line.start));
            expectedStart = line.next;
        }
        QCOMPARE(got, lines);
        // After the last line, next must be the size of the text, whether or not a line end closes
        // it. For the empty text the loop never runs and the start offset 0 is already the size.
        QCOMPARE(expectedStart, size_t(text.size()));
    }

    // Both expected columns are worked out from the same text independently; unquoting is not
    // applied to the trimmed result.
    void trimmingAndUnquoting_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("trimmed");
        QTest::addColumn<QByteArray>("unquoted");
        // Blanks here: space and tab; quotes: double and single.
        QTest::newRow("plain") << QByteArray("a b") << QByteArray("a b") << QByteArray("a b");
        // Unquoting doesn't skip blanks: the text begins with a space and not a quote, so it comes
        // back unchanged.
        QTest::newRow("blanks around") << QByteArray(" \ta b\t ") << QByteArray("a b") << QByteArray(" \ta b\t ");
        QTest::newRow("blanks only") << QByteArray(" \t ") << QByteArray() << QByteArray(" \t ");
        QTest::newRow("other bytes are no blanks") << QByteArray("\r\xA0x\xA0\n") << QByteArray("\r\xA0x\xA0\n") << QByteArray("\r\xA0x\xA0\n");
        QTest::newRow("double quotes") << QByteArray("\"a\"") << QByteArray("\"a\"") << QByteArray("a");
        QTest::newRow("single quotes") << QByteArray("'a'") << QByteArray("'a'") << QByteArray("a");
        // Only the outermost pair goes: of two quotes on each side, one on each side remains.
        QTest::newRow("one pair only") << QByteArray("\"\"a\"\"") << QByteArray("\"\"a\"\"") << QByteArray("\"a\"");
        QTest::newRow("quotes that differ") << QByteArray("\"a'") << QByteArray("\"a'") << QByteArray("\"a'");
        // One byte can't serve as both the opening and the closing quote, so at least two bytes
        // are needed before anything is removed.
        QTest::newRow("a lone quote") << QByteArray("\"") << QByteArray("\"") << QByteArray("\"");
        QTest::newRow("empty quotes") << QByteArray("''") << QByteArray("''") << QByteArray();
    }
    void trimmingAndUnquoting()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, trimmed);
        QFETCH(QByteArray, unquoted);
        // Empty results match the QByteArray() rows because QByteArray compares a null array equal
        // to an empty one.
        QCOMPARE(QByteArray::fromStdString(std::string(byte_text::trimmed(view(text), " \t"))), trimmed);
        QCOMPARE(QByteArray::fromStdString(std::string(byte_text::unquoted(view(text), "\"'"))), unquoted);
    }

    void asciiLetterCase_data()
    {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("ASCII letters") << QByteArray("Email") << QByteArray("eMAIL") << true;
        QTest::newRow("digits and signs stay") << QByteArray("x-1@") << QByteArray("X-1@") << true;
        // The shorter text must be a here. The test also looks for b inside "<a>", and with the
        // two swapped "FN" would be found in "<FNX>" although the texts are not equal.
        QTest::newRow("different length") << QByteArray("FN") << QByteArray("FNX") << false;
        QTest::newRow("letters outside ASCII are bytes") << QByteArray("\xE9") << QByteArray("\xC9") << false;
        // [ is 5B and { is 7B, which differ by the same 20 hex as an upper and a lower case
        // letter. Comparing with that bit ignored, without checking for a letter, would call them
        // equal.
        QTest::newRow("no letter beside [ and {") << QByteArray("[") << QByteArray("{") << false;
        QTest::newRow("I and i, whatever the language") << QByteArray("I") << QByteArray("i") << true;
    }
    void asciiLetterCase()
    {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, equal);
        QCOMPARE(byte_text::equalsAsciiNoCase(view(a), view(b)), equal);
        // Upper-casing both sides must give the same verdict as the direct comparison, so the two
        // functions can't disagree about what a letter is.
        QCOMPARE(byte_text::asciiUpper(view(a)) == byte_text::asciiUpper(view(b)), equal);
        QCOMPARE(byte_text::containsAsciiNoCase(view("<" + a + ">"), view(b)), equal);
        // Far into a long text, where many places are looked at in one step, and near its end.
        const QByteArray filler(37, '~');
        // The long filler is 111 bytes, so "<" stands at 111 and a match at 112, the size of the
        // filler plus one. With the one-byte filler the match is at 2.
        for (const QByteArray& around : {filler.repeated(3), QByteArray("~")}) {
            const QByteArray text = around + "<" + a + ">" + around;
            QCOMPARE(byte_text::findAsciiNoCase(view(text), view(b)), equal ? size_t(around.size() + 1) : std::string_view::npos);
        }
    }

    // The first place at or after a start, every place looked at once.
    void findAsciiNoCase_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("needle");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("found");
        const QByteArray many = QByteArray("gGgg").repeated(20);
        QTest::newRow("first of two") << QByteArray("xx GARC garc") << QByteArray("garc") << 0 << 3;
        // The start lies inside the first match, which no longer counts. The result is a position
        // in the whole text, 8, and not a distance from the start.
        QTest::newRow("after a start") << QByteArray("xx GARC garc") << QByteArray("garc") << 4 << 8;
        QTest::newRow("at the very end") << QByteArray(40, '.') + "gArC" << QByteArray("garc") << 0 << 40;
        QTest::newRow("cut by the end") << QByteArray(40, '.') + "gar" << QByteArray("garc") << 0 << -1;
        // The false candidate "gxxc" begins at 20 and fits the needle at both ends; the search
        // must reject it and go on to 25.
        QTest::newRow("first and last byte fit, middle not") << QByteArray(20, '.') + "gxxc garc" << QByteArray("garc") << 0 << 25;
        QTest::newRow("one byte, many places") << many + "x" << QByteArray("X") << 0 << int(many.size());
        // The 80 letters g run on into five more, with x at 85. The needle needs just the two
        // letters before x, so it begins at 83; skipping ahead by a whole needle after a failed
        // try could miss it.
        QTest::newRow("overlapping") << many + "gGgGgx" << QByteArray("ggx") << 0 << int(many.size()) + 3;
        QTest::newRow("start past the end") << QByteArray("garc") << QByteArray("g") << 5 << -1;
        // An empty needle is found right at the start position.
        QTest::newRow("empty needle") << QByteArray("garc") << QByteArray() << 2 << 2;
    }
    void findAsciiNoCase()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, needle);
        QFETCH(int, from);
        QFETCH(int, found);
        const size_t at = byte_text::findAsciiNoCase(view(text), view(needle), size_t(from));
        // The table holds int, so -1 stands for npos there and is turned back here.
        QCOMPARE(at, found < 0 ? std::string_view::npos : size_t(found));
    }

    // Every byte: hex digits as Qt reads them, letter case as Unicode has it for ASCII;
    // no byte outside ASCII changes.
    void everyByte()
    {
        // Counts in int because a char can't reach 256, and it may be negative from 80 hex on.
        // Bytes of that range are therefore compared with c itself and not with b.
        for (int b = 0; b < 256; ++b) {
            const char c = char(b);
            bool isHex = false;
            const int hex = QString(QChar(b)).toInt(&isHex, 16);
            QCOMPARE(byte_text::hexValue(c), isHex ? hex : -1);
            const QChar letter(b);
            QCOMPARE(byte_text::asciiLower(c), b < 0x80 ? letter.toLower().toLatin1() : c);
            QCOMPARE(byte_text::asciiUpper(std::string(1, c)), std::string(1, b < 0x80 ? letter.toUpper().toLatin1() : c));
        }
    }

    void utf8_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("ASCII") << QByteArray("Ann <a@x>") << true;
        QTest::newRow("two, three and four bytes") << QByteArray("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80") << true;
        // These four bytes are U+10FFFF; the row "past U+10FFFF" is the next code point, so the
        // two pin the limit from both sides.
        QTest::newRow("highest character") << QByteArray("\xF4\x8F\xBF\xBF") << true;
        // The length is given because the constructor would otherwise stop at the NUL and leave
        // only "a".
        QTest::newRow("NUL is ASCII") << QByteArray("a\0b", 3) << true;
        QTest::newRow("a Windows-1252 byte") << QByteArray("Ren\xE9") << false;
        QTest::newRow("lone continuation byte") << QByteArray("\x80") << false;
        QTest::newRow("cut sequence") << QByteArray("\xE2\x82") << false;
        // C0 80 would spell NUL in two bytes; UTF-8 allows only the shortest form.
        QTest::newRow("overlong") << QByteArray("\xC0\x80") << false;
        // ED A0 80 would be U+D800, a surrogate, which UTF-8 may not encode.
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
        QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
        QTest::newRow("FF") << QByteArray("\xFF") << false;
    }
    void utf8()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QCOMPARE(text::isValidUtf8(view(bytes)), valid);
        // Valid bytes come back unchanged. Every invalid row has a byte from 80 hex on, which the
        // fallback turns into at least two bytes, so the result must differ.
        QCOMPARE(text::asUtf8(view(bytes)) == bytes.toStdString(), valid);
    }

    // Bytes that are not UTF-8 are read as Windows-1252, whole.
    void windows1252Fallback_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("UTF-8 stays UTF-8") << QByteArray("J\xC3\xB6rg") << QString::fromUtf8("Jörg");
        QTest::newRow("Latin letters") << QByteArray("J\xF6rg") << QString::fromUtf8("Jörg");
        QTest::newRow("the 0x80 row") << QByteArray("\x80\x93x\x94\x9F") << QString::fromUtf8("€“x”Ÿ");
        // Windows-1252 assigns no character to these five bytes; each becomes the control
        // character of the same number, so no byte is lost in decoding.
        QTest::newRow("the holes map to themselves") << QByteArray("\x81\x8D\x8F\x90\x9D")
                                                     << QString::fromUtf16(u"\u0081\u008D\u008F\u0090\u009D");
        // C3 A9 alone would be é, but the lone E9 after it makes the whole text invalid, so the
        // first two bytes are read as two characters as well.
        QTest::newRow("one broken byte makes all of it 1252") << QByteArray("\xC3\xA9\xE9") << QString::fromUtf8("Ã©é");
    }
    void windows1252Fallback()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(text::decode(view(bytes)), text);
        QCOMPARE(QString::fromStdString(text::asUtf8(view(bytes))), text);
        QCOMPARE(text::shownText(view(bytes)), text);
    }

    // Name folding reads one character at a time with its own table; it reads every byte
    // as the whole-text decoding does.
    void foldingReadsEveryByteAsDecoding()
    {
        for (int b = 0; b < 256; ++b) {
            const std::string byte(1, char(b));
            // The same character as UTF-8: byte E9 becomes C3 A9, and the name made of the single
            // byte has to match it.
            const std::string utf8 = text::encode(text::decode(byte));
            QVERIFY2(text::FoldedName(byte).matches(utf8), qPrintable(QString::number(b, 16)));
            std::u32string folded;
            text::foldInto(folded, byte);
            QCOMPARE(folded, text::decode(byte).toCaseFolded().toStdU32String());
            // The hash must not depend on encoding or case, or equal names would land under
            // different hashes.
            QCOMPARE(text::foldedHash(byte), text::foldedHash(text::encode(text::decode(byte).toCaseFolded())));
        }
    }

    // Names are matched one character for one, as the windows match them; a piece of text
    // is looked for by Unicode's full case folding, as a user types it.
    void foldEqualities_data()
    {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("equal");
        QTest::addColumn<bool>("found");
        QTest::newRow("ASCII") << QByteArray("Ann Smith") << QByteArray("aNN sMITH") << true << true;
        QTest::newRow("UTF-8 letters") << QByteArray("J\xC3\x96RG") << QByteArray("j\xC3\xB6rg") << true << true;
        QTest::newRow("Windows-1252 and UTF-8") << QByteArray("J\xD6RG") << QByteArray("j\xC3\xB6rg") << true << true;
        QTest::newRow("Greek") << QByteArray("\xCE\xA3\xCE\x91") << QByteArray("\xCF\x83\xCE\xB1") << true << true;
        // The literal is split before "e" because a hex escape takes in every hex digit that
        // follows; the same holds for the other split literals.
        QTest::newRow("sharp s is SS only in a search") << QByteArray("Stra\xC3\x9F" "e") << QByteArray("STRASSE") << false << true;
        QTest::newRow("capital sharp s") << QByteArray("STRA\xE1\xBA\x9E" "E") << QByteArray("strasse") << false << true;
        QTest::newRow("dotted capital I") << QByteArray("\xC4\xB0stanbul") << QByteArray("ISTANBUL") << false << true;
        QTest::newRow("dotted capital I, decomposed") << QByteArray("\xC4\xB0stanbul") << QByteArray("I\xCC\x87stanbul") << true << true;
        QTest::newRow("composed and decomposed") << QByteArray("Jos\xC3\xA9 N\xC3\xBA\xC3\xB1" "ez")
                                                 << QByteArray("JOSE\xCC\x81 nu\xCC\x81n\xCC\x83" "ez") << true << true;
        QTest::newRow("Windows-1252 and decomposed") << QByteArray("Jos\xE9") << QByteArray("jose\xCC\x81") << true << true;
        // The acute accent and the dot below have different combining classes, so canonical
        // ordering puts both spellings into the same order.
        QTest::newRow("accents in another order") << QByteArray("a\xCC\x81\xCC\xA3") << QByteArray("A\xCC\xA3\xCC\x81") << true << true;
        QTest::newRow("an accent more") << QByteArray("Jos\xC3\xA9") << QByteArray("Jose\xCC\x81\xCC\x81") << false << false;
        QTest::newRow("decomposed is no plain letter") << QByteArray("Jose") << QByteArray("Jose\xCC\x81") << false << false;
        QTest::newRow("ligature") << QByteArray("\xEF\xAC\x81sh") << QByteArray("FISH") << false << true;
        QTest::newRow("a letter more") << QByteArray("Ann") << QByteArray("Anne") << false << false;
        QTest::newRow("accent counts") << QByteArray("Rene") << QByteArray("Ren\xC3\xA9") << false << false;
        QTest::newRow("blanks count") << QByteArray("Ann ") << QByteArray("Ann") << false << false;
    }
    void foldEqualities()
    {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, equal);
        QFETCH(bool, found);
        QCOMPARE(text::FoldedName(view(a)).matches(view(b)), equal);
        QCOMPARE(text::FoldedName(view(b)).matches(view(a)), equal);
        std::u32string foldedA;
        std::u32string foldedB;
        text::foldInto(foldedA, view(a));
        text::foldInto(foldedB, view(b));
        QCOMPARE(foldedA == foldedB, equal);
        // Unequal rows must also differ in hash. That is asked of these rows only; a hash can't
        // promise it for every pair of names.
        QCOMPARE(text::foldedHash(view(a)) == text::foldedHash(view(b)), equal);
        // The angle brackets make the search cover the whole text. Without them "Ann" would be
        // found in "Anne", and that row could not expect false.
        const QByteArray needle = "<" + a + ">";
        QCOMPARE(text::FoldedNeedle(view(needle)).foundIn(view("x <" + b + "> y")), found);
        QCOMPARE(text::FoldedNeedle(view("<" + b + ">")).foundIn(view("x " + needle + " y")), found);
    }

    // A text is passed over unfolded when it lacks a letter of the search that only that
    // letter's own byte gives; the letters that characters beyond ASCII fold to must
    // never be taken for such a letter.
    void needleLettersFromBeyondAscii_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("needle");
        QTest::addColumn<bool>("found");
        QTest::newRow("Kelvin sign") << QByteArray("\xE2\x84\xAA") << QByteArray("K") << true;
        QTest::newRow("long s") << QByteArray("\xC5\xBF") << QByteArray("s") << true;
        QTest::newRow("ligature ff") << QByteArray("\xEF\xAC\x80") << QByteArray("F") << true;
        QTest::newRow("ligature fl") << QByteArray("\xEF\xAC\x82") << QByteArray("l") << true;
        QTest::newRow("ligature st") << QByteArray("\xEF\xAC\x86") << QByteArray("T") << true;
        QTest::newRow("n after an apostrophe") << QByteArray("\xC5\x89") << QByteArray("n") << true;
        // Full case folding turns this character into j and a separate caron, so a plain j is
        // found. The accented g further down folds to one character and holds no plain g.
        QTest::newRow("j with caron") << QByteArray("\xC7\xB0") << QByteArray("J") << true;
        QTest::newRow("h with line below") << QByteArray("\xE1\xBA\x96") << QByteArray("h") << true;
        QTest::newRow("w with ring") << QByteArray("\xE1\xBA\x98") << QByteArray("w") << true;
        QTest::newRow("y with ring") << QByteArray("\xE1\xBA\x99") << QByteArray("y") << true;
        QTest::newRow("a with half ring") << QByteArray("\xE1\xBA\x9A") << QByteArray("A") << true;
        QTest::newRow("dotted capital I") << QByteArray("\xC4\xB0") << QByteArray("i") << true;
        QTest::newRow("ligature st after its s") << QByteArray("po\xEF\xAC\x85") << QByteArray("post") << true;
        QTest::newRow("ligature ff inside") << QByteArray("O\xEF\xAC\x80ice") << QByteArray("office") << true;
        QTest::newRow("long s before letters") << QByteArray("\xC5\xBFun") << QByteArray("SUN") << true;
        QTest::newRow("Kelvin sign before letters") << QByteArray("\xE2\x84\xAA" "elvin") << QByteArray("kelvin") << true;
        QTest::newRow("a with half ring at the end") << QByteArray("j\xE1\xBA\x9A") << QByteArray("JA") << true;
        // The dot above after i doesn't stop a match, in line with the dotted capital I, whose
        // full folding is i and that same mark.
        QTest::newRow("i with a combining dot between") << QByteArray("xi\xCC\x87z") << QByteArray("XIZ") << true;
        QTest::newRow("dotted capital I between letters") << QByteArray("a\xC4\xB0x") << QByteArray("AIX") << true;
        QTest::newRow("letters of its own, UTF-8") << QByteArray("GARC\xC3\x8D" "A") << QByteArray("garc\xC3\xAD" "a") << true;
        QTest::newRow("letters of its own, Windows-1252") << QByteArray("Garc\xED" "a") << QByteArray("GARC\xC3\x8D" "A") << true;
        QTest::newRow("a letter missing") << QByteArray("Garc\xC3\xAD" "a") << QByteArray("gar\xC3\xAD" "a") << false;
        QTest::newRow("only the accented letter") << QByteArray("\xC4\x9D") << QByteArray("g") << false;
        QTest::newRow("only the accented letter, decomposed") << QByteArray("g\xCC\x82") << QByteArray("g") << false;
        // U+037E is canonically equal to the ASCII semicolon, so a character beyond ASCII can
        // yield a sign as well as a letter; the next row does the same with the backquote.
        QTest::newRow("Greek question mark") << QByteArray("a\xCD\xBE" "b") << QByteArray("a;b") << true;
        QTest::newRow("Greek varia") << QByteArray("a\xE1\xBF\xAF" "b") << QByteArray("a`b") << true;
        QTest::newRow("its bytes, then an accented letter") << QByteArray("Smith\xC3\xA9") << QByteArray("smith") << true;
        // The circumflex joins the h into one accented letter, so finding the bytes "smith" is not
        // enough: what follows them decides too.
        QTest::newRow("its bytes, then a mark on their last") << QByteArray("Smith\xCC\x82") << QByteArray("smith") << false;
        QTest::newRow("its bytes, then Windows-1252") << QByteArray("SMITH\xE9") << QByteArray("smith") << true;
    }
    void needleLettersFromBeyondAscii()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, needle);
        QFETCH(bool, found);
        QCOMPARE(text::FoldedNeedle(view(needle)).foundIn(view(text)), found);
    }

    // The bytes a search looks for first: the longest run of the needle's characters that
    // no character beyond ASCII folds to where they stand.
    void needleLiteral_data()
    {
        QTest::addColumn<QByteArray>("needle");
        QTest::addColumn<QByteArray>("literal");
        QTest::newRow("up to the accented letter") << QByteArray("Garc\xC3\xAD" "a") << QByteArray("garc");
        // The last a is left out because U+1E9A folds to a and a half ring, so a match may end on
        // its a. The first a is followed by n, which that character can't supply.
        QTest::newRow("a and n inside a word") << QByteArray("ANNA") << QByteArray("ann");
        QTest::newRow("s, i and a last h stand apart") << QByteArray("smith") << QByteArray("m");
        // Without the f's and the i, "o" and "ce" remain, and the longer run wins.
        QTest::newRow("ff of a ligature") << QByteArray("office") << QByteArray("ce");
        QTest::newRow("t after s") << QByteArray("strasse") << QByteArray("ra");
        QTest::newRow("dotted capital I") << QByteArray("\xC4\xB0stanbul") << QByteArray("anbul");
        QTest::newRow("Kelvin's k") << QByteArray("kelvin") << QByteArray("elv");
        // The semicolon and the backquote split the needle into "ab", "cd" and "e"; of runs
        // equally long the first is taken.
        QTest::newRow("signs that Greek ones compose to") << QByteArray("ab;cd`e") << QByteArray("ab");
        QTest::newRow("j before a last a") << QByteArray("ja") << QByteArray("j");
        QTest::newRow("blanks and signs") << QByteArray("o'brien, m.") << QByteArray("en, m.");
        // Folds to "ss", and either s could come from a character beyond ASCII, so no literal
        // remains and a search can't rely on having one.
        QTest::newRow("sharp s alone") << QByteArray("\xC3\x9F") << QByteArray();
        QTest::newRow("nothing") << QByteArray() << QByteArray();
    }
    void needleLiteral()
    {
        QFETCH(QByteArray, needle);
        QFETCH(QByteArray, literal);
        // The needle object is a temporary, so its literal is copied into a string before the
        // statement ends.
        QCOMPARE(QByteArray::fromStdString(std::string(text::FoldedNeedle(view(needle)).literal())), literal);
    }
};

// Makes a main() with a QCoreApplication, so no display is needed. The moc output is included
// after it because a class with Q_OBJECT defined in a .cpp file needs its generated code in the
// same file.
QTEST_GUILESS_MAIN(TestText)
#include "tst_text.moc"
