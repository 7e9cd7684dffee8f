// The book of persons: what an add comes to, finding a name, and adding many at once.
#include "store/book.h"
#include "platform/sysutils.h"
#include "platform/text.h"
#include "store/ini_format.h"
#include "store/ini_lookup.h"
#include "add_cases.h"
#include "test_files.h"

#include <QRegularExpression>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>
#include <utility>

namespace {

// Gives an outcome as text, so that a data row can hold it as a QString and a failed comparison
// prints a word, not a number. The switch has no default, which lets the compiler warn when a new
// enumerator is not handled here; a value outside the enumerators gives an empty string.
QString nameOf(book::Outcome outcome)
{
    switch (outcome) {
    case book::Outcome::Done:
        return "Done";
    case book::Outcome::FieldEmpty:
        return "FieldEmpty";
    case book::Outcome::AlreadyThere:
        return "AlreadyThere";
    case book::Outcome::NotFound:
        return "NotFound";
    case book::Outcome::NameTaken:
        return "NameTaken";
    }
    return {};
}

// Edits as a table writes them: "Old -> New <address>", "remove Name", "add Name <address>".
std::vector<book::Edit> editsOf(const QStringList& lines)
{
    // An address may hold a line break: that is how a table refuses one.
    static const QRegularExpression change("^(.*) -> (.*) <(.*)>$", QRegularExpression::DotMatchesEverythingOption);
    // Without the dot-matches-everything option, an add's name and address cannot hold a line feed
    // here. The first group is greedy, so the address starts after the last " <" of the line.
    static const QRegularExpression add("^add (.*) <(.*)>$");
    std::vector<book::Edit> edits;
    for (const QString& line : lines) {
        // The forms are tried in this order: a line that starts with "remove " is a removal even
        // if it also holds " -> ", and an add is tried before a change.
        if (line.startsWith("remove ")) {
            // The fields are the old name, the new name, the address and the removal flag. mid(7)
            // drops "remove " with its blank, so "remove Ann" gives {"Ann", "", "", true}.
            edits.push_back({line.mid(7).toStdString(), {}, {}, true});
        } else if (const auto m = add.match(line); m.hasMatch()) {
            // An empty old name is what marks an add: "add Bob <b@x>" gives {"", "Bob", "b@x",
            // false}.
            edits.push_back({{}, m.captured(1).toStdString(), m.captured(2).toStdString(), false});
        } else {
            const auto c = change.match(line);
            // A row in none of the three forms stops a debug build here, so a mistyped table line
            // does not pass as an edit with empty names.
            Q_ASSERT(c.hasMatch());
            edits.push_back({c.captured(1).toStdString(), c.captured(2).toStdString(), c.captured(3).toStdString(), false});
        }
    }
    return edits;
}

// The book's bytes: as they stand, or the UTF-8 text in UTF-16 with its byte-order mark.
QByteArray encoded(const QByteArray& text, const QString& encoding)
{
    // Raw bytes must skip the conversion below: a Windows-1252 byte such as FC is not valid UTF-8,
    // and fromUtf8 would put a replacement character in its place.
    if (encoding == "bytes")
        return text;
    QStringEncoder encoder(encoding == "UTF-16LE" ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
                           QStringConverter::Flag::WriteBom);
    // encode() returns a light object that does its work when it is converted to QByteArray. That
    // happens within this statement, while the encoder and the temporary text still exist.
    return encoder.encode(QString::fromUtf8(text));
}

// Copies the names out of the packed list, since that list is a local that ends with this
// function. Each copy is made with its explicit length, so it relies on no terminating NUL.
QByteArrayList namesIn(const book::Book& book)
{
    QByteArrayList names;
    const PackedLines all = book.names();
    for (size_t i = 0; i < all.size(); ++i)
        names << QByteArray(all[i].data(), qsizetype(all[i].size()));
    return names;
}

} // namespace

// Qt Test calls each private slot as a test, once for each row that the slot of the same name with
// "_data" adds. The tests share nothing but the file at path_, which init() clears before each
// run, so a test must write the book it starts from.
class TestBook : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Empty until init() sets it, so book() is of use only from within a test.
    QString path_;

    // Builds a new Book at each call, so a test that calls it twice checks what reached the file
    // and not what one object remembers.
    book::Book book() const { return book::Book(path_.toStdString()); }

private slots:
    // Qt Test runs this before each test function and again before each data row. The remove may
    // fail because there is no file yet, and its answer is ignored for that reason.
    void init()
    {
        path_ = dir_.filePath("dbase.htp");
        QFile::remove(path_);
    }

    void add_data() { addCases(); }
    // Adds one person to the start book and checks the outcome, its message and the bytes of the
    // file. A row whose outcome is "refused" expects an Exception: if add() returns instead,
    // nameOf() gives another word and the row fails, and the reverse holds too.
    void add()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, address);
        QFETCH(QString, outcome);
        QFETCH(QString, message);
        QFETCH(QByteArray, after);
        writeFile(path_, addStartBook());
        try {
            const book::Outcome added = book().add(name.toStdString(), address.toStdString());
            QCOMPARE(nameOf(added), outcome);
            QCOMPARE(QString::fromStdString(book::messageOf(added)), message);
        } catch (const Exception& refused) {
            // The comparison has the literal word on the left, so an exception in a row that
            // expects an ordinary outcome shows up as a mismatch with that outcome.
            QCOMPARE(QString("refused"), outcome);
            QCOMPARE(QString::fromStdString(WithFullStop(refused.Message())), message);
        }
        // Stands after the try block so that it checks both ways out: a refusal, too, must leave
        // exactly the bytes that the row gives.
        QCOMPARE(readFile(path_), after);
    }

    // The rule by which two names are one person's, and whether they are spelled alike.
    void nameRule_data()
    {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("same");
        QTest::addColumn<bool>("spelledAlike");
        QTest::newRow("the same bytes") << QByteArray("Ann Smith") << QByteArray("Ann Smith") << true << true;
        QTest::newRow("ASCII letter case") << QByteArray("Ann Smith") << QByteArray("ANN smith") << true << false;
        // A vertical tab counts as a blank here, beside the space and the tab.
        QTest::newRow("blanks around") << QByteArray(" \tAnn Smith\v ") << QByteArray("Ann Smith") << true << true;
        QTest::newRow("blanks inside count") << QByteArray("Ann  Smith") << QByteArray("Ann Smith") << false << false;
        // C3 A9 is one composed character, while "e" with CC 81 is a letter and a combining
        // accent; both are the same text and count as spelled alike. The literals are split before
        // "ez" because a hex escape would otherwise take the "e" as another digit.
        QTest::newRow("composed and decomposed")
            << QByteArray("Jos\xC3\xA9 N\xC3\xBA\xC3\xB1" "ez") << QByteArray("Jose\xCC\x81 Nu\xCC\x81n\xCC\x83" "ez")
            << true << true;
        QTest::newRow("decomposed, another letter case")
            << QByteArray("JOS\xC3\x89") << QByteArray("jose\xCC\x81") << true << false;
        // E9 alone is not valid UTF-8, so it is read as Windows-1252 and names the same person as
        // the decomposed form. The two are still not spelled alike, although they show the same
        // letters, unlike the composed and decomposed UTF-8 pair above.
        QTest::newRow("Windows-1252 and decomposed UTF-8") << QByteArray("Jos\xE9") << QByteArray("Jose\xCC\x81") << true << false;
        QTest::newRow("an accent is no letter case") << QByteArray("Jose") << QByteArray("Jose\xCC\x81") << false << false;
        QTest::newRow("another name") << QByteArray("Ann") << QByteArray("Anne") << false << false;
        // The two answers part here: the spellings are equal, yet the names match no one. A header
        // of blanks must not become a person whom a blank search finds.
        QTest::newRow("blanks alone are no one's name") << QByteArray("  ") << QByteArray("  ") << false << true;
    }
    void nameRule()
    {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, same);
        QFETCH(bool, spelledAlike);
        const std::string first = a.toStdString();
        const std::string second = b.toStdString();
        // The rule must not depend on which name comes first, so it is asked both ways, and the
        // matcher prepared from one name must agree with it.
        QCOMPARE(book::sameName(first, second), same);
        QCOMPARE(book::sameName(second, first), same);
        QCOMPARE(book::NameMatcher(first).matches(second), same);
        QCOMPARE(book::sameSpelling(first, second), spelledAlike);
        // The hash is checked in one direction: names of one person must hash alike, or a lookup
        // by hash would miss them, while different names may share a hash.
        if (same)
            QCOMPARE(book::nameHash(first), book::nameHash(second));
        // As the book finds a person, and adds none twice.
        writeFile(path_, "[" + a + "]\r\nemail=a@x\r\n");
        // The file spells the name as a, and the search uses b. The section holds an address on
        // purpose: a header without one would be filled by add(), which then answers Done instead
        // of AlreadyThere.
        QCOMPARE(book().addressOf(second).has_value(), same);
        QCOMPARE(book::indexOf(book().names(), second), same ? 0 : -1);
        if (!book::isNoName(second))  // refused outright (add's own cases)
            QCOMPARE(book().add(second, "b@x") == book::Outcome::AlreadyThere, same);
    }

    // One rule for a name typed: any letter case, blanks around it ignored, the first of
    // equal names; the same in a list of names and in the file.
    void find_data()
    {
        QTest::addColumn<QByteArray>("typed");
        QTest::addColumn<int>("found");
        QTest::newRow("as listed") << QByteArray("Bob Smith") << 1;
        QTest::newRow("other letter case") << QByteArray("bob SMITH") << 1;
        QTest::newRow("blanks around") << QByteArray(" \tbob smith  ") << 1;
        // The book holds both [Ann] at 0 and [ANN] at 2; the expected 0 shows that file order
        // decides, not the closer spelling.
        QTest::newRow("two equal but for case: the first") << QByteArray("ann") << 0;
        // The file stores the name with the single byte FC and the typed text has C3 9C, so this
        // row needs both the change of encoding and the folding of letter case to reach index 3.
        QTest::newRow("Windows-1252 name typed in UTF-8") << QByteArray("M\xC3\x9CLLER") << 3;
        QTest::newRow("decomposed name typed composed") << QByteArray("jos\xC3\xA9 n\xC3\xBA\xC3\xB1" "ez") << 4;
        QTest::newRow("first letters only") << QByteArray("Bob") << -1;
        QTest::newRow("empty") << QByteArray() << -1;
        QTest::newRow("blanks alone") << QByteArray("  ") << -1;
    }
    void find()
    {
        QFETCH(QByteArray, typed);
        QFETCH(int, found);
        writeFile(path_, "[Ann]\r\nemail=first@x\r\n[Bob Smith]\r\nemail=b@x\r\n[ANN]\r\nemail=second@x\r\n"
                         "[M\xFCller]\r\n[Jose\xCC\x81 Nu\xCC\x81n\xCC\x83" "ez]\r\n");
        const PackedLines names = book().names();
        QCOMPARE(book::indexOf(names, typed.toStdString()), found);
        // The optional tells a person without an address from no person at all: the names at 3 and
        // 4 have no email line and give an empty string, while a name not found gives no value.
        const auto address = book().addressOf(typed.toStdString());
        QCOMPARE(address.has_value(), found != -1);
        // Index 0 must give first@x; second@x would mean that the later [ANN] had been read
        // instead.
        if (address)
            QCOMPARE(*address, std::string(found == 0 ? "first@x" : found == 1 ? "b@x" : ""));
    }

    // A removal takes the section with its other keys, here the phone line, and leaves a later
    // section of the same name in place. A name that is not found changes no byte.
    void removeTakesTheFirstOfTheName()
    {
        writeFile(path_, "[Ann]\r\nemail=first@x\r\nphone=1\r\n[ANN]\r\nemail=second@x\r\n");
        QCOMPARE(book().remove(" ann "), book::Outcome::Done);
        QCOMPARE(readFile(path_), QByteArray("[ANN]\r\nemail=second@x\r\n"));
        QCOMPARE(book().remove("Bob"), book::Outcome::NotFound);
        QCOMPARE(readFile(path_), QByteArray("[ANN]\r\nemail=second@x\r\n"));
    }

    void addManyTestsAndWritesInOneStep()
    {
        writeFile(path_, "[Ann]\r\nemail=a@x\r\n[Bob]\r\n");
        // The member function is called through this-> because the new local hides it from its own
        // initializer on. "book::" still names the namespace, since a lookup before "::" passes
        // over variables.
        book::Book book = this->book();
        QCOMPARE(book.add("ANN", "new@x"), book::Outcome::AlreadyThere);
        // Bob has a header but no address, so the add fills that section and answers Done; Ann has
        // an address, so the add above leaves a@x alone.
        QCOMPARE(book.add("bob", "b@x"), book::Outcome::Done);
        QCOMPARE(book.add(" Carol ", "c@x"), book::Outcome::Done);
        QCOMPARE(readFile(path_), QByteArray("[Ann]\r\nemail=a@x\r\n[Bob]\r\nemail=b@x\r\n[Carol]\r\nemail=c@x\r\n"));
        // Many at once: those already there, and a second of one name, are left out.
        const std::vector<book::Person> many{{"Dave", "d@x"}, {"carol", "x@x"}, {"DAVE", "y@x"}, {"Eve", ""}};
        // The question comes first and must write nothing, or the addMany() after it would find
        // Dave already there. "DAVE" is false because "Dave" stands earlier in the same list, and
        // "carol" because the book holds Carol.
        QCOMPARE(book.whichAreNew(many), (std::vector<bool>{true, false, false, true}));
        QCOMPARE(book.addMany(many), (std::vector<bool>{true, false, false, true}));
        QCOMPARE(namesIn(book), (QByteArrayList{"Ann", "Bob", "Carol", "Dave", "Eve"}));
        QCOMPARE(book.addressOf("dave"), std::optional<std::string>("d@x"));
        // One text that cannot be stored refuses the whole write.
        const QByteArray before = readFile(path_);
        // The bad address comes second, so Fay has been accepted by the time Gus is refused; the
        // unchanged file shows that she was not written on her own.
        QVERIFY_THROWS_EXCEPTION(Exception, book.addMany({{"Fay", "f@x"}, {"Gus", "g\n@x"}}));
        QCOMPARE(readFile(path_), before);
    }

    // Headers without keys take their address where a write of the key alone would put it,
    // all in one pass over the file.
    void addManyFillsHeadersWithoutKeys_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArrayList>("names");  // each added with the address "<name>@x"
        QTest::addColumn<QByteArray>("after");
        // The names are asked as c, D, a, but A and C are filled where they stand and D goes to
        // the end. The address under [A] is a@x, which shows that the header keeps its spelling
        // while the address comes from the request.
        QTest::newRow("in file order, whatever the order asked")
            << QByteArray("[A]\r\n[B]\r\nemail=b@x\r\n[C]\r\n") << QByteArrayList{"c", "D", "a"}
            << QByteArray("[A]\r\nemail=a@x\r\n[B]\r\nemail=b@x\r\n[C]\r\nemail=c@x\r\n[D]\r\nemail=D@x\r\n");
        // The line holds the key without an equals sign. It becomes "EMail=A@x" in its place: the
        // case stays, the blanks around it go, and no second key line is added.
        QTest::newRow("a line that is only the key keeps its spelling")
            << QByteArray("[A]\r\n  EMail \r\n[B]\r\n") << QByteArrayList{"A"}
            << QByteArray("[A]\r\nEMail=A@x\r\n[B]\r\n");
        // The key line goes straight after ";note", so the blank lines still part the sections.
        // The new line ends in CR LF although the file uses LF, and the old lines keep their own
        // ends.
        QTest::newRow("after the last line that is not blank")
            << QByteArray("[A]\n;note\n\n\n[B]\n") << QByteArrayList{"A", "B"}
            << QByteArray("[A]\n;note\nemail=A@x\r\n\n\n[B]\nemail=B@x\r\n");
        QTest::newRow("only the first of two headers of one name")
            << QByteArray("[A]\r\n[a]\r\n") << QByteArrayList{"a"} << QByteArray("[A]\r\nemail=a@x\r\n[a]\r\n");
        // The bare "[A]" must get a line end first, or the key line would be joined to the header.
        QTest::newRow("last header without line end, a new person after it")
            << QByteArray("[A]") << QByteArrayList{"B", "A"} << QByteArray("[A]\r\nemail=A@x\r\n[B]\r\nemail=B@x\r\n");
        // The key goes before the line of two blanks, and that line then gets a line end so that
        // [B] starts on a line of its own.
        QTest::newRow("last line of blanks without line end")
            << QByteArray("[A]\r\n  ") << QByteArrayList{"A", "B"}
            << QByteArray("[A]\r\nemail=A@x\r\n  \r\n[B]\r\nemail=B@x\r\n");
        // Books larger than the pieces the new content is written in: the file's own
        // bytes go out as they lie, between the new lines.
        QByteArray many;
        // Each person takes up to 24 bytes, so this comes to about 94,000 bytes.
        for (int i = 0; i < 4000; ++i)
            many += "[P" + QByteArray::number(i) + "]\r\nemail=p" + QByteArray::number(i) + "@x\r\n";
        QTest::newRow("a large book, filled and added to")
            << "[A]\r\n" + many + "[C]\r\n" + many << QByteArrayList{"c", "D", "a"}
            << "[A]\r\nemail=a@x\r\n" + many + "[C]\r\nemail=c@x\r\n" + many + "[D]\r\nemail=D@x\r\n";
        QTest::newRow("a large book whose last line has no line end")
            << many + "[Z]" << QByteArrayList{"B"} << many + "[Z]\r\n[B]\r\nemail=B@x\r\n";
    }
    // Each address is made from the name as asked, so the result tells which request filled which
    // section.
    void addManyFillsHeadersWithoutKeys()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArrayList, names);
        QFETCH(QByteArray, after);
        writeFile(path_, before);
        std::vector<book::Person> persons;
        for (const QByteArray& name : names)
            persons.push_back({name.toStdString(), (name + "@x").toStdString()});
        book().addMany(persons);
        QCOMPARE(readFile(path_), after);
    }

    // A search reads only the sections that hold the needle's literal bytes, and finds
    // what a reading of every person finds: wherever the bytes lie, however the lines end,
    // and from characters that fold to letters.
    void searchFindsWhatEveryPersonGives_data()
    {
        QTest::addColumn<QByteArray>("book");
        QTest::addColumn<QByteArray>("needle");
        QTest::addColumn<QByteArrayList>("found");
        // Persons who hold none of the needles' bytes: a search passes over them by a jump.
        QByteArray gap;
        for (int i = 0; i < 40; ++i)
            gap += "[Filler " + QByteArray::number(i) + "]\r\nemail=f@x.org\r\n";
        // The 60 note lines of 8 bytes put 480 bytes between the header and the address that
        // matches, so the search has to go a long way back from the match to find whose it is.
        QByteArray longSection = "[Cy]\r\n";
        for (int i = 0; i < 60; ++i)
            longSection += "note=n\r\n";
        longSection += "email=garc@z\r\n";
        // The byte-order mark stands directly before the first "[", and the header must still
        // count as one.
        QTest::newRow("first header after a byte-order mark")
            << "\xEF\xBB\xBF[Garc\xC3\xAD" "a]\r\nemail=g@x.org\r\n" + gap + "[GARC\xC3\x8D" "A Lopez]\r\nemail=l@x.org\r\n"
            << QByteArray("GARC\xC3\x8D" "A")
            << QByteArrayList{"Garc\xC3\xAD" "a <g@x.org>", "GARC\xC3\x8D" "A Lopez <l@x.org>"};
        QTest::newRow("lines above the first header are no one's")
            << "email=garcia@x.org\r\n" + gap + "[Ann]\r\nemail=garcia.ann@x.org\r\n" << QByteArray("garcia")
            << QByteArrayList{"Ann <garcia.ann@x.org>"};
        // The address under "[ ]" belongs to no one. It must not be given to Garc, whose section
        // ended at that header.
        QTest::newRow("a header without a name ends the section")
            << gap + "[Garc]\r\nemail=g@x\r\n" + gap + "[ ]\r\nemail=garc@x\r\n" << QByteArray("garc")
            << QByteArrayList{"Garc <g@x>"};
        // Ann holds "garc" three times, but in a note, a second email line and a comment, so she
        // is not found: a person matches by the name or the first address.
        QTest::newRow("in another key, a second address, a comment, far into a section")
            << gap + "[Ann]\r\nnote=garc\r\nemail=a@x\r\nemail=garc@x\r\n;[Garc]\r\n" + gap + "[Bob]\r\nemail=garc@y\r\n" +
                   gap + longSection
            << QByteArray("garc") << QByteArrayList{"Bob <garc@y>", "Cy <garc@z>"};
        QTest::newRow("CR alone, LF then CR, blanks and quotes")
            << "[Bob]\rnote=x\n\r" + gap + "  [ Garcia ] \n\r email = \"garcia@x\" \r[Cy]\remail=c@x"
            << QByteArray("garcia") << QByteArrayList{"Garcia <garcia@x>"};
        // The callback gets the bytes as the file holds them, so the expected name has ED although
        // the needle is UTF-8.
        QTest::newRow("in the name's Windows-1252") << gap + "[Garc\xED" "a]\r\nemail=g@x\r\n"
                                                   << QByteArray("garc\xC3\xAD" "a") << QByteArrayList{"Garc\xED" "a <g@x>"};
        // EF AC 80 is one character that folds to "ff", so a plain comparison of bytes with
        // "office" would miss the name. "Offset" shares the first letters and must stay out.
        QTest::newRow("letters from a ligature")
            << gap + "[O\xEF\xAC\x80ice]\r\nemail=o@x\r\n[Offset]\r\nemail=s@x\r\n"
            << QByteArray("OFFICE") << QByteArrayList{"O\xEF\xAC\x80ice <o@x>"};
        QTest::newRow("a dotted capital I")
            << gap + "[Am\xC4\xB0r]\r\nemail=a@x\r\n" + gap + "[AMIR]\r\nemail=b@x\r\n[Amsir]\r\nemail=c@x\r\n"
            << QByteArray("amir") << QByteArrayList{"Am\xC4\xB0r <a@x>", "AMIR <b@x>"};
        // C5 BF is the long s, which folds to "s". A circumflex after the "h" makes another
        // letter, so that Smith is not found, whereas a dot above after the "i" does not stop the
        // match. The sharp s folds to "ss" and brings in a person who does not match.
        QTest::newRow("an ASCII needle: its bytes, or letters that fold to them")
            << gap + "[\xC5\xBFmith]\r\nemail=a@x\r\n" + gap + "[Ann]\r\nemail=SMITH@x\r\n" + gap
                   + "[Smith\xCC\x82]\r\nemail=b@x\r\n" + gap + "[Smi\xCC\x87th]\r\nemail=c@x\r\n" + gap
                   + "[Fa\xC3\x9F]\r\nemail=d@x\r\n"
            << QByteArray("smith") << QByteArrayList{"\xC5\xBFmith <a@x>", "Ann <SMITH@x>", "Smi\xCC\x87th <c@x>"};
        QTest::newRow("no literal: every person read") << QByteArray("[Stra\xC3\x9F" "e]\r\nemail=m@x\r\n[Sam]\r\nemail=s@x\r\n")
                                                      << QByteArray("\xC3\x9F") << QByteArrayList{"Stra\xC3\x9F" "e <m@x>"};
        // More than one piece of the file: every seventh person found, then every hundredth.
        QByteArray large;
        QByteArrayList every;
        for (int i = 0; i < 20000; ++i) {
            // Below 10000 this picks 0, 7, 14 up to 9996, which is 1429 persons; from there 10000,
            // 10100 up to 19900, which is 100 more. Matches thus lie both close together and far
            // apart.
            const bool garcia = i % (i < 10000 ? 7 : 100) == 0;
            const QByteArray name = (garcia ? "Ana Garc\xC3\xAD" "a " : "Ann ") + QByteArray::number(i);
            // Headers end in CR LF for odd numbers and in LF for even ones, so both line ends
            // occur throughout the large book.
            large += "[" + name + "]" + (i % 2 ? "\r\n" : "\n") + "email=p" + QByteArray::number(i) + "@x.org\r\n";
            if (garcia)
                every << name + " <p" + QByteArray::number(i) + "@x.org>";
        }
        QTest::newRow("a large book") << large << QByteArray("garc\xC3\xAD" "a") << every;
        // Lines longer than a piece, one a header, one holding "[" that begins no section.
        const QByteArray longName = QByteArray(200000, 'N') + " Garc\xC3\xAD" "a";
        // The address holds 300,000 bytes of "[x" before the match. A bracket inside a line must
        // not be taken for the start of a section, or the match would lose its person.
        const QByteArray longAddress = QByteArray("[x").repeated(150000) + "garc\xC3\xAD" "a@x";
        QTest::newRow("sections larger than a piece")
            << "[Ann]\r\nemail=a@x\r\n[" + longName + "]\r\nemail=n@x\r\n[Bob]\r\nemail=" + longAddress
                   + "\r\n[Ana Garc\xC3\xAD" "a]\nemail=g@x\r\n"
            << QByteArray("garc\xC3\xAD" "a")
            << QByteArrayList{longName + " <n@x>", "Bob <" + longAddress + ">", "Ana Garc\xC3\xAD" "a <g@x>"};
    }
    void searchFindsWhatEveryPersonGives()
    {
        // This local hides the member function of the same name, hence this->book() below.
        QFETCH(QByteArray, book);
        QFETCH(QByteArray, needle);
        QFETCH(QByteArrayList, found);
        writeFile(path_, book);
        const text::FoldedNeedle wanted(std::string_view(needle.constData(), size_t(needle.size())));
        QByteArrayList matches;
        // Tests each person itself, because forEach() hands over everyone and the search may do
        // the same with a person who does not match. The bytes are copied, as the views are taken
        // to last only for the call.
        const auto collect = [&](std::string_view name, std::string_view address) {
            if (wanted.foundIn(name) || wanted.foundIn(address))
                matches << QByteArray(name.data(), qsizetype(name.size())) + " <" +
                               QByteArray(address.data(), qsizetype(address.size())) + ">";
        };
        // The book read a piece at a time, by the needle's places and whole; the file's text whole.
        this->book().forEachHolding(wanted, collect);
        // The exchange empties the list as it compares, so the next reading starts from nothing
        // and cannot pass on the results of the last one.
        QCOMPARE(std::exchange(matches, {}), found);
        this->book().forEach(collect);
        QCOMPARE(std::exchange(matches, {}), found);
        ini::forEachEntryHolding(std::string_view(book.constData(), size_t(book.size())), "email", wanted, collect);
        QCOMPARE(matches, found);
        // The names, read in pieces, are those of the whole text.
        std::vector<std::string> names;
        const PackedLines listed = this->book().names();
        for (size_t i = 0; i < listed.size(); ++i)
            names.emplace_back(listed[i]);
        QCOMPARE(names, ini::sectionNames(std::string_view(book.constData(), size_t(book.size()))));
    }

    // The persons as read, in UTF-8, and a fingerprint that follows every byte of the file.
    void see_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("persons");
        QTest::addColumn<QByteArray>("other");  // bytes whose fingerprint differs
        // The other bytes lack a single CR and give the same persons, so the fingerprint has to
        // come from the bytes and not from what was read.
        QTest::newRow("UTF-8, file order, a person without an address")
            << QByteArray("[Zoe]\r\nemail=z@x\r\n[Ann]\r\n") << QStringList{"Zoe <z@x>", "Ann <>"}
            << QByteArray("[Zoe]\r\nemail=z@x\r\n[Ann]\n");
        QTest::newRow("Windows-1252 as UTF-8") << QByteArray("[M\xFCller]\r\nemail=m\xE9@x\r\n")
                                               << QStringList{QString::fromUtf8("Müller <mé@x>")}
                                               << QByteArray("[M\xDCller]\r\nemail=m\xE9@x\r\n");
        // Both files hold the same text and differ in byte order alone, which must be enough to
        // change the fingerprint.
        QTest::newRow("UTF-16") << encoded("[J\xC3\xB6rg]\r\nemail=j@x\r\n", "UTF-16LE")
                                << QStringList{QString::fromUtf8("Jörg <j@x>")}
                                << encoded("[J\xC3\xB6rg]\r\nemail=j@x\r\n", "UTF-16BE");
        // Empty bytes stand for a file that does not exist, as see() writes none for them. The
        // other book, a lone line end, has no persons either but must still be told apart.
        QTest::newRow("no book") << QByteArray() << QStringList() << QByteArray("\r\n");
    }
    void see()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, persons);
        QFETCH(QByteArray, other);
        if (!file.isEmpty())
            writeFile(path_, file);
        const book::Seen seen = book().see();
        QStringList read;
        for (const book::Person& person : seen.persons)
            read << QString::fromStdString(person.name + " <" + person.address + ">");
        QCOMPARE(read, persons);
        // Reading an unchanged file again must give the same fingerprint; otherwise apply() would
        // take each book for changed.
        QCOMPARE(book().see().fingerprint, seen.fingerprint);
        writeFile(path_, other);
        QVERIFY(book().see().fingerprint != seen.fingerprint);
    }

    // All the edits in one write, every other byte kept; nothing written when the book
    // changed since it was seen, or when a text cannot be stored.
    void apply_data()
    {
        QTest::addColumn<QString>("encoding");    // of the book: "bytes", "UTF-16LE" or "UTF-16BE"
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("meanwhile");  // written by another program after see(), unless empty
        QTest::addColumn<QStringList>("edits");
        QTest::addColumn<QString>("answer");      // "true", "false" or "refused"
        QTest::addColumn<QByteArray>("after");
        const QByteArray four = "[Ann]\r\nphone=1\r\nemail=a@x\r\n[Bob]\r\nemail=b@x\r\nnote=n\r\n[Cy]\r\nemail=c@x\r\n[Di]\r\nemail=d@x\r\n";
        QTest::newRow("rename: its place and other keys kept")
            << "bytes" << four << QByteArray() << QStringList{"Bob -> Robert <b@x>"} << "true"
            << QByteArray("[Ann]\r\nphone=1\r\nemail=a@x\r\n[Robert]\r\nemail=b@x\r\nnote=n\r\n[Cy]\r\nemail=c@x\r\n[Di]\r\nemail=d@x\r\n");
        // The key keeps its case, but the blanks around the key and the value go with the old
        // address.
        QTest::newRow("readdress: the key's line, its spelling kept")
            << "bytes" << QByteArray("[Ann]\r\n EMail = a@x \r\nphone=1\r\n") << QByteArray()
            << QStringList{"Ann -> Ann <new@x>"} << "true" << QByteArray("[Ann]\r\nEMail=new@x\r\nphone=1\r\n");
        QTest::newRow("readdress without the key: a line after the section's last")
            << "bytes" << QByteArray("[Ann]\nphone=1\n\n[Bob]\n") << QByteArray() << QStringList{"Ann -> Ann <a@x>"}
            << "true" << QByteArray("[Ann]\nphone=1\nemail=a@x\r\n\n[Bob]\n");
        QTest::newRow("remove: the section with all its lines")
            << "bytes" << four << QByteArray() << QStringList{"remove Ann"} << "true"
            << QByteArray("[Bob]\r\nemail=b@x\r\nnote=n\r\n[Cy]\r\nemail=c@x\r\n[Di]\r\nemail=d@x\r\n");
        // The adds meet three cases: Carol is new and goes last, Bob has a header without an
        // address and is filled, and ANN is there already and left out. The answer is true all the
        // same.
        QTest::newRow("add: at the end, into a header without keys, not over a person there")
            << "bytes" << QByteArray("[Ann]\r\nemail=a@x\r\n[Bob]\r\n") << QByteArray()
            << QStringList{"add Carol <c@x>", "add Bob <b@x>", "add ANN <x@x>"} << "true"
            << QByteArray("[Ann]\r\nemail=a@x\r\n[Bob]\r\nemail=b@x\r\n[Carol]\r\nemail=c@x\r\n");
        QTest::newRow("mixed, in one write")
            << "bytes" << four << QByteArray()
            << QStringList{"add Eve <e@x>", "Di -> Dina <dina@x>", "remove Bob", "Ann -> Ann <ann@x>"} << "true"
            << QByteArray("[Ann]\r\nphone=1\r\nemail=ann@x\r\n[Cy]\r\nemail=c@x\r\n[Dina]\r\nemail=dina@x\r\n[Eve]\r\nemail=e@x\r\n");
        // The address in the edit equals the one stored, so its line stays as it is, quotes
        // included; in the header just the name between its blanks changes.
        QTest::newRow("another letter case; the bytes around the name kept")
            << "bytes" << QByteArray("[ ANN SMITH ] ;x\r\nemail=\"a@x\"\r\n") << QByteArray()
            << QStringList{"ann smith -> Ann Smith <a@x>"} << "true" << QByteArray("[ Ann Smith ] ;x\r\nemail=\"a@x\"\r\n");
        // The new name is the one already there in another encoding, so the header keeps its FC
        // byte and the file does not end up with two encodings.
        QTest::newRow("a Windows-1252 name found by its UTF-8, and kept")
            << "bytes" << QByteArray("[M\xFCller]\r\nemail=m@x\r\n") << QByteArray()
            << QStringList{QString::fromUtf8("MÜLLER -> Müller <new@x>")} << "true"
            << QByteArray("[M\xFCller]\r\nemail=new@x\r\n");
        QTest::newRow("a name composed otherwise is the same person; its bytes kept")
            << "bytes" << QByteArray("[Jose\xCC\x81]\r\nemail=j@x\r\n") << QByteArray()
            << QStringList{QString::fromUtf8("add Jos\xC3\xA9 <x@x>"), QString::fromUtf8("JOS\xC3\x89 -> Jose\xCC\x81 <new@x>")}
            << "true" << QByteArray("[Jose\xCC\x81]\r\nemail=new@x\r\n");
        // Both edits name Ann; the first sets the address and the removal is dropped. It does not
        // move on to the second section, [ann].
        QTest::newRow("the first section of a name; of two edits of it the first")
            << "bytes" << QByteArray("[Ann]\r\nemail=1\r\n[ann]\r\nemail=2\r\n") << QByteArray()
            << QStringList{"ANN -> Ann <3>", "remove Ann"} << "true" << QByteArray("[Ann]\r\nemail=3\r\n[ann]\r\nemail=2\r\n");
        QTest::newRow("an edit of a person not there is left out")
            << "bytes" << four << QByteArray() << QStringList{"remove Eve", "Fay -> Faye <f@x>"} << "true" << four;
        // The adds come before the removal and the rename that free their names, so the order in
        // the list must not matter. Rob takes Bob's old place, and the new Ann and Bob go to the
        // end.
        QTest::newRow("a name removed or renamed is free for an add")
            << "bytes" << QByteArray("[Ann]\r\nemail=a@x\r\n[Bob]\r\nemail=b@x\r\n") << QByteArray()
            << QStringList{"add Ann <new@x>", "add Bob <new@x>", "remove Ann", "Bob -> Rob <b@x>"} << "true"
            << QByteArray("[Rob]\r\nemail=b@x\r\n[Ann]\r\nemail=new@x\r\n[Bob]\r\nemail=new@x\r\n");
        // Ann's new line goes at the very spot where Bob's section is cut out, so two changes meet
        // at one place in the file. Cy's header also needs a line end before its key.
        QTest::newRow("a key added where the next section is removed; no line end at the end")
            << "bytes" << QByteArray("\xEF\xBB\xBF[Ann]\r\nphone=1\r\n[Bob]\r\nemail=b@x\r\n[Cy]") << QByteArray()
            << QStringList{"remove Bob", "Ann -> Ann <a@x>", "Cy -> Cy <c@x>"} << "true"
            << QByteArray("\xEF\xBB\xBF[Ann]\r\nphone=1\r\nemail=a@x\r\n[Cy]\r\nemail=c@x\r\n");
        QTest::newRow("changed since seen: nothing written")
            << "bytes" << four << QByteArray("[Ann]\r\nemail=a@x\r\n") << QStringList{"remove Ann"} << "false"
            << QByteArray("[Ann]\r\nemail=a@x\r\n");
        // The removal is valid and comes first, yet it must not be written when a later edit is
        // refused.
        QTest::newRow("a text that cannot be stored: nothing written")
            << "bytes" << four << QByteArray() << QStringList{"remove Ann", "Bob -> Bob <b\n@x>"} << "refused" << four;
        QTest::newRow("UTF-16 little-endian stays so")
            << "UTF-16LE" << QByteArray("[Ann]\r\nemail=a@x\r\n[B\xC3\xB8]\r\nemail=b@x\r\n") << QByteArray()
            << QStringList{QString::fromUtf8("bø -> Bjørn <b@x>"), QString::fromUtf8("add Zoë <z@x>")} << "true"
            << QByteArray("[Ann]\r\nemail=a@x\r\n[Bj\xC3\xB8rn]\r\nemail=b@x\r\n[Zo\xC3\xAB]\r\nemail=z@x\r\n");
        QTest::newRow("UTF-16 big-endian, changed since seen")
            << "UTF-16BE" << QByteArray("[Ann]\r\nemail=a@x\r\n") << QByteArray("[Ann]\r\nemail=b@x\r\n")
            << QStringList{"remove Ann"} << "false" << QByteArray("[Ann]\r\nemail=b@x\r\n");
    }
    void apply()
    {
        QFETCH(QString, encoding);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, meanwhile);
        QFETCH(QStringList, edits);
        QFETCH(QString, answer);
        QFETCH(QByteArray, after);
        writeFile(path_, encoded(before, encoding));
        // The fingerprint is taken before the other program's write below; taken after it, the
        // change could not be noticed.
        const book::Seen seen = book().see();
        if (!meanwhile.isEmpty())
            writeFile(path_, encoded(meanwhile, encoding));
        // Three results are told apart: true when the edits were accepted, false when the book had
        // changed since it was seen, and "refused" for an exception.
        QString answered;
        try {
            answered = book().apply(editsOf(edits), seen) ? "true" : "false";
        } catch (const Exception&) {
            answered = "refused";
        }
        QCOMPARE(answered, answer);
        // The expected text is encoded like the start book, byte-order mark included, so a UTF-16
        // book rewritten as UTF-8 would fail here.
        QCOMPARE(readFile(path_), encoded(after, encoding));
    }
};

// Supplies main(), which creates the application object and runs the slots of TestBook. The moc
// file is included after it because a class with Q_OBJECT that is declared in a source file needs
// its generated code in the same file.
QTEST_MAIN(TestBook)
#include "tst_book.moc"
