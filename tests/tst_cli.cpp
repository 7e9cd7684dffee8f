// penwick-book end to end: the built program on a book in a temporary folder.
#include "add_cases.h"
#include "hostile_values.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What one run of the tool left behind. An exitCode of -1 stands for a run that did not end
// normally, such as one killed by a signal, so a crash cannot pass for the exit statuses 0, 1 and
// 2 that the tests expect.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The bytes as octal escapes, which the shell's printf %b turns back into them.
QString octal(const QByteArray& bytes)
{
    // Three octal digits are written for each byte, padded with zeros, because printf's %b takes
    // up to three after "\0". Byte 0x1B becomes \0033; a shorter form such as \033 followed by a
    // digit of the text could be read as another byte.
    QString escaped;
    for (const char c : bytes)
        escaped += QString("\\0%1").arg(static_cast<unsigned char>(c), 3, 8, QChar('0'));
    return escaped;
}

QByteArray cards(const QString& prefix, int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + (prefix + " " + QString::number(i)).toUtf8() + "\r\nEMAIL:p" +
               QByteArray::number(i) + "@x.org\r\nEND:VCARD\r\n";
    return out;
}

} // namespace

// Runs the built program as a user would and judges it by its exit status, its two outputs and the
// bytes of the book afterwards. A test writes a book with writeFile(), starts the tool through
// run(), runBytes() or runPlain(), and compares. The book's path is shared by the tests, and
// init() clears it before each test and each data row, so a test that names no book content starts
// with none. The temporary folder itself lives as long as the object, so other files stay in it
// until a test removes them.
class TestCli : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Set by init(), which Qt Test calls after a test's _data function. A _data function therefore
    // cannot count on it, and uses dir_ or a word such as BOOK that the test replaces later.
    QString book_;

    // The usual way to start the tool: it puts --book and the test's book before the arguments, so
    // that no test reaches the book beside the built program by accident. Arguments go as text;
    // use runBytes() for bytes that are not valid text, and runPlain() where the test places
    // --book itself or changes the process.
    Run run(const QStringList& args, const QByteArray& input = {}) const
    {
        return runPlain(QStringList{"--book", book_} + args, input);
    }

    // The tool with arguments of any bytes, which QProcess, taking text, would not pass as
    // they are: the shell hands them on.
    Run runBytes(const QList<QByteArray>& args, const QByteArray& input = {}) const
    {
        // The loop turns the argument list round once: it takes the first argument, decodes it and
        // appends the result, n times, so the order is kept. The x after %b is there because
        // command substitution drops trailing line breaks; "a\n" becomes "a\nx" and loses just the
        // x afterwards. exec puts the tool in the shell's place, so the exit status and a death by
        // signal are the tool's own. A NUL cannot pass this way, since program arguments end at
        // one.
        const QString script = "p=$1; b=$2; shift 2; n=$#; while [ $n -gt 0 ]; do v=$(printf '%bx' \"$1\"); shift; "
                               "set -- \"$@\" \"${v%x}\"; n=$((n - 1)); done; exec \"$p\" --book \"$b\" \"$@\"";
        // The word "sh" becomes $0 of the script, so the program is $1, the book $2, and the
        // encoded arguments begin at $3; the script's "shift 2" relies on that order.
        QStringList shell{"-c", script, "sh", PENWICK_BOOK, book_};
        for (const QByteArray& arg : args)
            shell << octal(arg);
        QProcess process;
        process.setWorkingDirectory(dir_.path());
        process.start("/bin/sh", shell);
        process.write(input);
        process.closeWriteChannel();
        process.waitForFinished(60000);
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
                process.readAllStandardError()};
    }

    // `setUp` changes the process before it starts: where its output goes, its limits.
    Run runPlain(const QStringList& args, const QByteArray& input = {},
                 const std::function<void(QProcess&)>& setUp = {}) const
    {
        // setUp must run before start(), because redirections and the child process modifier take
        // effect when the process is started.
        QProcess process;
        process.setWorkingDirectory(dir_.path());
        if (setUp)
            setUp(process);
        process.start(PENWICK_BOOK, args);
        if (!input.isEmpty())
            process.write(input);
        // Closing the channel gives the tool the end of its input even when nothing was written.
        // Without it, a command that reads standard input, such as add-email or import -, would
        // wait until the time ran out.
        process.closeWriteChannel();
        process.waitForFinished(60000);
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
                process.readAllStandardError()};
    }

private slots:
    // Qt Test calls this before every test function and every data row. The book may have been
    // left as a file, a FIFO or an empty folder, so both removals are tried; whichever does not
    // fit fails without effect.
    void init()
    {
        book_ = dir_.filePath("dbase.htp");
        QFile::remove(book_);
        QDir().rmdir(book_);
    }

    // One book is carried through the whole test, so the steps depend on their order: the queries
    // need both persons, and the second removal of Bob must fail because the first one took
    // effect.
    void verbs()
    {
        QCOMPARE(run({"add", "Ann Smith", "ann@x.org"}).exitCode, 0);
        QCOMPARE(run({"add", "  Bob  ", "bob@x.org"}).exitCode, 0);
        // The blanks around Bob are gone, the lines end in CR LF, and persons stand in the order
        // they were added.
        QCOMPARE(readFile(book_), QByteArray("[Ann Smith]\r\nemail=ann@x.org\r\n[Bob]\r\nemail=bob@x.org\r\n"));

        // Names are compared without regard to letter case, so the same name in capitals is
        // refused even with a new address.
        const Run again = run({"add", "ANN SMITH", "other@x.org"});
        QCOMPARE(again.exitCode, 1);
        QCOMPARE(again.err, QByteArray("penwick-book: This entry aleady exists.\n"));
        QCOMPARE(run({"add", "Carol", ""}).err, QByteArray("penwick-book: You must fill in both fields.\n"));
        // Accepted as it is, this address would write a line of its own that reads as a section
        // header, and so put a second person into the book.
        QCOMPARE(run({"add", "Carol", "c@x\n[Evil]"}).err,
                 QByteArray("penwick-book: A name or an e-mail address cannot hold a line break.\n"));
        // U+00A0, the no-break space, counts as a blank here, so a name made of it is no name.
        QCOMPARE(run({"add", "\u00A0", "c@x"}).err,
                 QByteArray("penwick-book: A name cannot be empty or made of blanks alone.\n"));

        const Run listed = run({"list"});
        QCOMPARE(listed.exitCode, 0);
        QCOMPARE(listed.out, QByteArray("Ann Smith\nBob\n"));
        QCOMPARE(run({"show", "ann smith"}).out, QByteArray("ann@x.org\n"));
        const Run nobody = run({"show", "Nobody"});
        QCOMPARE(nobody.exitCode, 1);
        QCOMPARE(nobody.err, QByteArray("penwick-book: Unable to find person.\n"));

        // The search text matches addresses as well as names, and each line gives the address
        // first, then a tab, then the name. The count takes "person" for one and "persons" for any
        // other number, zero included.
        const Run found = run({"query", "X.ORG"});
        QCOMPARE(found.out, QByteArray("2 persons found\nann@x.org\tAnn Smith\nbob@x.org\tBob\n"));
        QCOMPARE(run({"query", "smi"}).out, QByteArray("1 person found\nann@x.org\tAnn Smith\n"));
        QCOMPARE(run({"query", "zzz"}).out, QByteArray("0 persons found\n"));

        QCOMPARE(run({"remove", "BOB"}).exitCode, 0);
        QCOMPARE(run({"remove", "Bob"}).exitCode, 1);
        QCOMPARE(readFile(book_), QByteArray("[Ann Smith]\r\nemail=ann@x.org\r\n"));
    }

    // Found as users type, in any letter case by Unicode's full case folding, however the
    // accents are composed, a name kept in the Windows code page by its decoded text; with
    // the count line and without it.
    void query_data()
    {
        // The matches column holds the very lines that query must print, in the order of the book
        // written by query(), so a wrong order fails as a missing person does.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("matches");
        const QByteArray ann = "ann@x.org\tAnn Smith\n";
        // The literal is split after \x9F because a hex escape runs on over every hex digit that
        // follows: "\x9Fe" would be one escape, too large for a byte. The same split appears
        // wherever a letter from A to F follows an escape.
        const QByteArray strasse = "m@x.org\tMaria Stra\xC3\x9F" "e\n";
        const QByteArray weiss = "k@x.org\tKarl Wei\xC3\x9F\n";
        const QByteArray istanbul = "ist@x.org\t\xC4\xB0stanbul Office\n";
        const QByteArray lefevre = "chloe@x.org\tChlo\xC3\xA9 Lef\xC3\xA8vre\n";
        // This name is stored decomposed: e, u and n are followed by combining marks, U+0301 twice
        // and U+0303 once. The output must give those bytes back unchanged, even when the search
        // text was composed.
        const QByteArray nunez = "jn@x.org\tJose\xCC\x81 Nu\xCC\x81n\xCC\x83" "ez\n";
        QTest::newRow("a part of a name") << "smi" << ann;
        QTest::newRow("an address in another case") << "X.ORG" << ann + strasse + weiss + istanbul + lefevre + nunez;
        QTest::newRow("composed finds decomposed") << QString::fromUtf8("jos\xC3\xA9 N\xC3\xBA\xC3\xB1" "EZ") << nunez;
        QTest::newRow("decomposed finds composed") << QString::fromUtf8("CHLOE\xCC\x81") << lefevre;
        // Without the accent nothing is found, though the stored bytes do hold a plain e before
        // the combining mark. Comparing bytes would stop short at the mark; comparing letters sees
        // an accented e, which is another letter.
        QTest::newRow("a letter alone is no accented one, decomposed") << "jose n" << QByteArray();
        // Full case folding turns the sharp s into ss, so one stored letter matches two typed
        // ones. The row with "strase" below is the other side: a single s must not match half of
        // that pair.
        QTest::newRow("ss finds sharp s") << "strasse" << strasse;
        QTest::newRow("sharp s finds sharp s") << QString::fromUtf8("STRA\xC3\x9F" "E") << strasse;
        QTest::newRow("weiss") << "weiss" << weiss;
        // U+0130 folds to an i followed by a combining dot. The row asks that a plain i find it
        // all the same, as someone without that letter on the keyboard would type.
        QTest::newRow("i finds dotted capital I") << "istanbul" << istanbul;
        QTest::newRow("dotted capital I finds it") << QString::fromUtf8("\xC4\xB0STANBUL") << istanbul;
        // The name is stored as single Windows-1252 bytes and searched for in UTF-8, and the
        // expected line is UTF-8 as well: matching and printing both work on the decoded text.
        QTest::newRow("Windows-1252 name") << QString::fromUtf8("LEF\xC3\x88VRE") << lefevre;
        QTest::newRow("accent counts") << "lefevre" << QByteArray();
        QTest::newRow("one s is no sharp s") << "strase" << QByteArray();
    }
    void query()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, matches);
        // One book mixes UTF-8 names with a Windows-1252 one, where \xE9 and \xE8 are single
        // bytes. The encoding therefore cannot be settled once for the whole file.
        writeFile(book_, "[Ann Smith]\r\nemail=ann@x.org\r\n[Maria Stra\xC3\x9F" "e]\r\nemail=m@x.org\r\n"
                         "[Karl Wei\xC3\x9F]\r\nemail=k@x.org\r\n[\xC4\xB0stanbul Office]\r\nemail=ist@x.org\r\n"
                         "[Chlo\xE9 Lef\xE8vre]\r\nemail=chloe@x.org\r\n"
                         "[Jose\xCC\x81 Nu\xCC\x81n\xCC\x83" "ez]\r\nemail=jn@x.org\r\n");
        const Run counted = run({"query", text});
        QCOMPARE(counted.exitCode, 0);
        // Each match is one line, so counting line breaks gives the number the tool must print: no
        // match gives "0 persons found", one gives "1 person found".
        const qsizetype count = matches.count('\n');
        QCOMPARE(counted.out, QByteArray::number(count) + (count == 1 ? " person found\n" : " persons found\n") + matches);
        const Run bare = run({"query", "--no-count", text});
        QCOMPARE(bare.exitCode, 0);
        QCOMPARE(bare.out, matches);
    }

    // A tab or a line break inside a name or an address would part or end the line that
    // mail programs read: each is written as a blank.
    void queryLinesHoldNoTabsOrLineBreaks()
    {
        // The second name holds a vertical tab, a form feed, U+2028, U+0085 and U+2029. Each
        // becomes a single blank, whether it took one, two or three bytes, which gives "Bob B C D
        // E F". The address's tab is replaced too, since the first tab of a line parts address
        // from name.
        writeFile(book_, "[Ann\tSmith]\r\nemail=ann\t@x.org\r\n"
                         "[Bob\vB\fC\xE2\x80\xA8" "D\xC2\x85" "E\xE2\x80\xA9" "F]\r\nemail=bob@x.org\r\n");
        QCOMPARE(run({"query", "--no-count", "x.org"}).out, QByteArray("ann @x.org\tAnn Smith\nbob@x.org\tBob B C D E F\n"));
    }

    // A large book is read a part at a time: every person is found once, whatever lies
    // where a part ends (lines ended by CR alone, lines that begin with "[" but are no
    // header, a comment holding a header, a section larger than any part).
    void queryReadsALargeBookWhole()
    {
        // The book starts with a UTF-8 byte order mark, which must not keep the first section's
        // "[" from being seen as the start of a line.
        QByteArray book = "\xEF\xBB\xBF";
        QByteArray expected;
        for (int i = 0; i < 6000; ++i) {
            const QByteArray n = QByteArray::number(i);
            // The line end changes from section to section: 0 has CR, 1 has LF, 2 has CR LF, 3 has
            // CR again. A part of the file can thus end between a CR and its LF, or after a lone
            // CR.
            const QByteArray end = i % 3 == 0 ? "\r" : i % 3 == 1 ? "\n" : "\r\n";
            // Section 2500 alone gets a name with 200,000 letters added, so that its header cannot
            // fit where the others do.
            const QByteArray name = i == 2500 ? "P " + n + QByteArray(200000, 'L') : "P " + n;
            // Three lines of each section look like headers without being one: "[no header" lacks
            // its closing bracket, the next is a comment, and note= has its bracket after the
            // equals sign. The second email line must be passed over, for the first one is the
            // person's address.
            book += "[" + name + "]" + end + "[no header " + n + end + ";[" + n + "]" + end + "note=[" + n + "]" + end +
                    "email=p" + n + "@x.org" + end + "email=second@x.org" + end;
            expected += "p" + n + "@x.org\t" + name + "\n";
        }
        writeFile(book_, book);
        const Run all = run({"query", "--no-count", "@X.ORG"});
        QCOMPARE(all.exitCode, 0);
        QCOMPARE(all.out, expected);
        // An answer larger than the tool holds in memory at once comes whole after its count.
        QVERIFY(expected.size() > 300000);
        // The expected lines come to 311,780 bytes, of which 200,000 are the long name and 111,780
        // the rest. Fewer persons or a shorter name could bring the answer below the size checked
        // above, and the count line would no longer be tested on a large answer.
        QCOMPARE(run({"query", "@X.ORG"}).out, "6000 persons found\n" + expected);
    }

    // The book unit's table of adds, as penwick-book tells them.
    void add_data() { addCases(); }
    // The columns are those that addCases() sets up, so a row added there is tested here as well.
    // The start book is written again for every row. A refusal must give exit status 1 and its
    // message, and the column "after" is compared in either case, so a refused add that still
    // touches the book fails.
    void add()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, address);
        QFETCH(QString, outcome);
        QFETCH(QString, message);
        QFETCH(QByteArray, after);
        writeFile(book_, addStartBook());
        const Run added = run({"add", QString::fromUtf8(name), QString::fromUtf8(address)});
        QCOMPARE(added.exitCode, outcome == "Done" ? 0 : 1);
        QCOMPARE(added.err, message.isEmpty() ? QByteArray() : "penwick-book: " + message.toUtf8() + "\n");
        QCOMPARE(readFile(book_), after);
    }

    // The persons of a mail's headers, as they go into the book: encoded words of each
    // form, quoted names, comments, bare addresses, groups; and the book's rules on them.
    void addEmail_data()
    {
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("added");  // the sections the book gains
        // An empty option list means that only From: is read. It may still yield several persons,
        // as the row on closing brackets shows, because a From: can hold more than one mailbox.
        const QStringList sender;
        const QStringList all{"--all"};
        // Builds a section just as the tool writes it, with CR LF, so that the expected bytes can
        // be appended to the start book in addEmail().
        const auto person = [](const QByteArray& name, const QByteArray& address) {
            return "[" + name + "]\r\nemail=" + address + "\r\n";
        };
        const QByteArray ann = person("Ann Sm\xC3\xAFth", "ann@example.org");
        const QByteArray annAdded = "added Ann Sm\xC3\xAFth <ann@example.org>\n";
        // In a Q word the underscore stands for a blank, and =C3=AF are the two UTF-8 bytes of one
        // letter. This row and several after it write the same name in different forms and share
        // one expected result.
        QTest::newRow("Q word") << QByteArray("From: =?UTF-8?Q?Ann_Sm=C3=AFth?= <ann@example.org>\r\n")
                                << sender << annAdded << ann;
        QTest::newRow("B word") << QByteArray("From: =?utf-8?b?QW5uIFNtw690aA==?= <ann@example.org>\r\n")
                                << sender << annAdded << ann;
        QTest::newRow("Latin-1 Q word, lower-case q") << QByteArray("From: =?iso-8859-1?q?Ann_Sm=EFth?= <ann@example.org>\r\n")
                                                      << sender << annAdded << ann;
        QTest::newRow("KOI8-R B word") << QByteArray("From: =?koi8-r?B?6c3R?= <i@x.ru>\r\n") << sender
                                       << QByteArray("added \xD0\x98\xD0\xBC\xD1\x8F <i@x.ru>\n")
                                       << person("\xD0\x98\xD0\xBC\xD1\x8F", "i@x.ru");
        QTest::newRow("Shift_JIS B word") << QByteArray("From: =?Shift_JIS?B?k2OShg==?= <t@x.jp>\r\n") << sender
                                          << QByteArray("added \xE7\x94\xB0\xE4\xB8\xAD <t@x.jp>\n")
                                          << person("\xE7\x94\xB0\xE4\xB8\xAD", "t@x.jp");
        // Blanks between neighbouring encoded words do not count, whether one or two. The blank in
        // the result comes from the underscore inside the second word, so a decoder that kept the
        // outer blanks would give the name too many.
        QTest::newRow("several words, the blanks between them dropped")
            << QByteArray("From: =?utf-8?q?Ann?= =?utf-8?q?_Sm?=  =?utf-8?b?w690aA==?= <ann@example.org>\r\n")
            << sender << annAdded << ann;
        QTest::newRow("words folded onto the next line")
            << QByteArray("From: =?utf-8?q?Ann?=\r\n =?utf-8?q?_Sm=C3=AFth?=\r\n <ann@example.org>\r\n") << sender
            << annAdded << ann;
        // RFC 2047 does not allow an encoded word inside a quoted string, yet the name has to come
        // out decoded here.
        QTest::newRow("a word inside a quoted name")
            << QByteArray("From: \"=?utf-8?q?Ann?= Sm\xC3\xAFth\" <ann@example.org>\r\n") << sender << annAdded << ann;
        QTest::newRow("a word beside plain text")
            << QByteArray("From: Ann =?utf-8?q?Sm=C3=AFth?= <ann@example.org>\r\n") << sender << annAdded << ann;
        // A word that cannot be decoded is kept as it stands rather than dropped, so the person
        // still comes in and the user can rename the entry.
        QTest::newRow("a charset Qt does not know: left as written")
            << QByteArray("From: =?x-unknown?q?Ann?= <a@x>\r\n") << sender
            << QByteArray("added =?x-unknown?q?Ann?= <a@x>\n") << person("=?x-unknown?q?Ann?=", "a@x");
        QTest::newRow("raw UTF-8") << QByteArray("From: Ann Sm\xC3\xAFth <ann@example.org>\r\n") << sender << annAdded << ann;
        // The byte \xEF followed by "th" is no valid UTF-8 sequence, so the header is read as
        // Windows-1252 and gives the same name as the row above.
        QTest::newRow("raw Windows-1252") << QByteArray("From: Ann Sm\xEFth <ann@example.org>\r\n") << sender << annAdded << ann;
        // Inside quotes the comma does not end the mailbox, and a backslash is removed while the
        // character after it stays. This row ends its line with LF alone.
        QTest::newRow("quoted, with \\\" escapes and a comma")
            << QByteArray("From: \"Smith, Ann \\\"Annie\\\"\" <a@x>\n") << sender
            << QByteArray("added Smith, Ann \"Annie\" <a@x>\n") << person("Smith, Ann \"Annie\"", "a@x");
        QTest::newRow("comments are no part of the name")
            << QByteArray("From: Ann (at work) Smith <a@x (home)>\r\n") << sender << QByteArray("added Ann Smith <a@x>\n")
            << person("Ann Smith", "a@x");
        // The book needs a name, so a mailbox without one is entered under its address. The same
        // holds for the rows that follow: a comment behind the address is not taken as the name,
        // and an empty quoted name counts as none.
        QTest::newRow("a bare address: its own name") << QByteArray("From: ann@example.org\r\n") << sender
                                                      << QByteArray("added ann@example.org <ann@example.org>\n")
                                                      << person("ann@example.org", "ann@example.org");
        QTest::newRow("a bare address with a comment") << QByteArray("From: ann@example.org (Ann Smith)\r\n") << sender
                                                       << QByteArray("added ann@example.org <ann@example.org>\n")
                                                       << person("ann@example.org", "ann@example.org");
        QTest::newRow("an address in angle brackets alone") << QByteArray("From: <ann@example.org>\r\n") << sender
                                                            << QByteArray("added ann@example.org <ann@example.org>\n")
                                                            << person("ann@example.org", "ann@example.org");
        QTest::newRow("an empty quoted name") << QByteArray("From: \"\" <ann@example.org>\r\n") << sender
                                              << QByteArray("added ann@example.org <ann@example.org>\n")
                                              << person("ann@example.org", "ann@example.org");
        // The line "From ann@..." has no colon after From and so is no header; the headers begin
        // after it. The From: behind the empty line belongs to the body and must not add anyone.
        QTest::newRow("an mbox From_ line first, header names in any case")
            << QByteArray("From ann@example.org Mon Jan  1 00:00:00 2024\nFROM: Ann <a@x>\n\nFrom: Body <b@x>\n") << sender
            << QByteArray("added Ann <a@x>\n") << person("Ann", "a@x");
        // Odd mail: line ends of a CR alone; addresses that a header writes wrongly or
        // in the old way; a From: given twice.
        const QByteArray crOnly = "From: Ann <a@example.org>\rTo: Bob <b@example.org>\rSubject: hi\r\rbody";
        QTest::newRow("CR line ends") << crOnly << sender << QByteArray("added Ann <a@example.org>\n")
                                      << person("Ann", "a@example.org");
        QTest::newRow("CR line ends, --all")
            << crOnly << all << QByteArray("added Ann <a@example.org>\nadded Bob <b@example.org>\n")
            << person("Ann", "a@example.org") + person("Bob", "b@example.org");
        QTest::newRow("two addresses without a comma: the first")
            << QByteArray("From: tim@example.com concierge@example.com\r\n") << sender
            << QByteArray("added tim@example.com <tim@example.com>\n") << person("tim@example.com", "tim@example.com");
        QTest::newRow("two addresses in angle brackets: the first")
            << QByteArray("From: Tim <tim@example.com (desk) concierge@example.com>\r\n") << sender
            << QByteArray("added Tim <tim@example.com>\n") << person("Tim", "tim@example.com");
        QTest::newRow("a quoted name without angle brackets: the address")
            << QByteArray("From: \"Ann Smith\" ann@example.org\r\n") << sender
            << QByteArray("added ann@example.org <ann@example.org>\n") << person("ann@example.org", "ann@example.org");
        // Where the @ that parts name and domain is unclear, the mailbox is left out without a
        // message, and the next one of the same header is still read.
        QTest::newRow("an address of two @: passed over")
            << QByteArray("From: Ann <a@b@example.org>, Bob <b@example.org>\r\n") << sender
            << QByteArray("added Bob <b@example.org>\n") << person("Bob", "b@example.org");
        QTest::newRow("blanks and comments around the dots and the @")
            << QByteArray("From: ann . smith (home) @ example.org\r\n") << sender
            << QByteArray("added ann.smith@example.org <ann.smith@example.org>\n")
            << person("ann.smith@example.org", "ann.smith@example.org");
        QTest::newRow("closing brackets without their opening ones")
            << QByteArray("From: Ann) Smith> <a@x>, b@x>)\r\n") << sender
            << QByteArray("added Ann Smith <a@x>\nadded b@x <b@x>\n") << person("Ann Smith", "a@x") + person("b@x", "b@x");
        // The options say --all, so To: is read, but the second From: gives no one: Zed must be
        // missing from both the output and the book.
        QTest::newRow("several From: the first counts")
            << QByteArray("From: Ann <a@x>\r\nTo: Bob <b@x>\r\nFrom: Zed <z@x>\r\n") << all
            << QByteArray("added Ann <a@x>\nadded Bob <b@x>\n") << person("Ann", "a@x") + person("Bob", "b@x");
        // This mail holds several traps at once: a Subject: whose text looks like a To: header, a
        // group whose members are folded onto the next line, an empty group, and a To: in the
        // body. With --all it must yield five persons, and neither Zed nor Body.
        const QByteArray many = "From: Ann <a@x>\r\nTo: Bob <b@x>, \"Carol C\" <c@x>\r\nSubject: To: Zed <z@x>\r\n"
                                "Cc: Team: Dan <d@x>,\r\n\t=?utf-8?q?Eve?= <e@x>;, undisclosed-recipients:;\r\n\r\nTo: Body <y@x>\r\n";
        QTest::newRow("the sender alone without --all") << many << sender << QByteArray("added Ann <a@x>\n")
                                                         << person("Ann", "a@x");
        QTest::newRow("--all: To, Cc and a group's members")
            << many << all << QByteArray("added Ann <a@x>\nadded Bob <b@x>\nadded Carol C <c@x>\nadded Dan <d@x>\nadded Eve <e@x>\n")
            << person("Ann", "a@x") + person("Bob", "b@x") + person("Carol C", "c@x") + person("Dan", "d@x")
                   + person("Eve", "e@x");
        // The same five reports as in the row above, joined with "; " into one line. --quiet
        // shortens the output and changes nothing in what is added.
        QTest::newRow("--quiet: one line") << many << QStringList{"--all", "--quiet"}
                                           << QByteArray("added Ann <a@x>; added Bob <b@x>; added Carol C <c@x>; "
                                                         "added Dan <d@x>; added Eve <e@x>\n")
                                           << person("Ann", "a@x") + person("Bob", "b@x") + person("Carol C", "c@x")
                                                  + person("Dan", "d@x") + person("Eve", "e@x");
        QTest::newRow("--dry-run") << many << QStringList{"--dry-run"}
                                   << QByteArray("would add Ann <a@x>\n(dry run: the book was not changed)\n") << QByteArray();
        // The book holds [Known] <known@x>.
        QTest::newRow("a name in the book, in another case: left as it is")
            << QByteArray("From: KNOWN <other@x>\r\n") << sender
            << QByteArray("already in the book: Known <known@x>, left as it is (the mail gives other@x)\n") << QByteArray();
        QTest::newRow("the person in the book") << QByteArray("From: Known <known@x>\r\n") << QStringList{"--quiet"}
                                                << QByteArray("already in the book: Known <known@x>\n") << QByteArray();
        // Here the name is new but the address is not. add-email refuses a second entry for one
        // address, whereas import, which goes by the name, would add it.
        QTest::newRow("the address in the book under another name, in another case")
            << QByteArray("From: Kay <KNOWN@x>\r\n") << sender
            << QByteArray("already in the book: KNOWN@x, as Known; not added again as Kay\n") << QByteArray();
        // The second mailbox is compared with persons added a moment earlier from the same mail,
        // not just with the book as it was before.
        QTest::newRow("one address twice in a mail: added once")
            << QByteArray("From: Ann <a@x>\r\nTo: Annie <A@x>\r\n") << all
            << QByteArray("added Ann <a@x>\nalready in the book: A@x, as Ann; not added again as Annie\n")
            << person("Ann", "a@x");
        // More persons than are looked for one by one: all in one pass.
        QByteArray crowd = "From: Ann <a@x>\r\nTo: ";
        QByteArray crowdOut = "added Ann <a@x>\n";
        QByteArray crowdAdded = person("Ann", "a@x");
        for (int i = 1; i <= 8; ++i) {
            const QByteArray n = QByteArray::number(i);
            crowd += "P" + n + " <p" + n + "@x>, ";
            crowdOut += "added P" + n + " <p" + n + "@x>\n";
            crowdAdded += person("P" + n, "p" + n + "@x");
        }
        // The last four mailboxes test the four ways of being there already. Kay has the address
        // of Known and "known" has its name, both from the book as it was; p1 has a name and Quinn
        // an address that this very mail has just added. With Ann and the eight others that makes
        // thirteen persons.
        crowd += "Kay <Known@X>, known <k@x>, p1 <other@x>, Quinn <P2@x>\r\n";
        crowdOut += "already in the book: Known@X, as Known; not added again as Kay\n"
                    "already in the book: Known <known@x>, left as it is (the mail gives k@x)\n"
                    "already in the book: P1 <p1@x>, left as it is (the mail gives other@x)\n"
                    "already in the book: P2@x, as P2; not added again as Quinn\n";
        QTest::newRow("--all, many persons") << crowd << all << crowdOut << crowdAdded;
    }
    void addEmail()
    {
        QFETCH(QByteArray, headers);
        QFETCH(QStringList, options);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, added);
        const QByteArray before = "[Known]\r\nemail=known@x\r\n";
        writeFile(book_, before);
        // The appended CR LF forms the empty line that ends the headers, as most rows close with a
        // line end of their own. A row that brings its own empty line just gets more body.
        const Run ran = run(QStringList{"add-email"} + options, headers + "\r\nThe body.\r\n");
        QCOMPARE(ran.err, QByteArray());
        QCOMPARE(ran.out, out);
        // Finding a person already in the book is no failure: those rows must also end with status
        // 0 and nothing on the error output.
        QCOMPARE(ran.exitCode, 0);
        // Additions go to the end of the book and everything before them stays byte for byte.
        QCOMPARE(readFile(book_), before + added);
    }

    // What is no message, or names no one, is refused with the reason; the book is untouched.
    void addEmailRefuses_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("empty") << QByteArray() << QByteArray("not a message: the input is empty");
        // The byte count is given because a plain literal would end at the NUL, and the row would
        // lose the very byte it is about.
        QTest::newRow("binary") << QByteArray("From: a@x\r\nX: \0\x01\x02\r\n\r\n", 20)
                                << QByteArray("not a message: it holds binary data (a NUL byte among its first lines)");
        // A From: further down does not help: the first line is already no header, so the input is
        // not taken for a message at all.
        QTest::newRow("no headers") << QByteArray("Dear Ann,\r\nFrom: a@x\r\n")
                                    << QByteArray("not a message: it does not begin with header lines (\"From: ...\")");
        QTest::newRow("no From:") << QByteArray("To: a@x\r\nSubject: hi\r\n\r\nFrom: b@x\r\n")
                                  << QByteArray("the message has no From: header");
        QTest::newRow("no address in From:") << QByteArray("From: Ann Smith\r\n\r\n")
                                             << QByteArray("the message names no address");
        // HUGE is a sign for the test, not the input itself; addEmailRefuses() puts a large file
        // in its place.
        QTest::newRow("over 256 MiB") << QByteArray("HUGE") << QByteArray("not a message: the input is larger than 256 MiB");
        // A From: of many mailboxes, which RFC 5322 allows, is counted as recipients are.
        QByteArray many = "From: ";
        // The loop includes 100,000 itself and so writes 100,001 mailboxes, one more than is
        // allowed.
        for (int i = 0; i <= 100000; ++i)
            many += "p" + QByteArray::number(i) + "@x,";
        QTest::newRow("over 100,000 persons")
            << many + "\r\n\r\n" << QByteArray("the message names more than 100,000 recipients, more than any mail to people does");
    }
    void addEmailRefuses()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, reason);
        const QByteArray before = "[Known]\r\nemail=known@x\r\n";
        writeFile(book_, before);
        const QString huge = dir_.filePath("huge.eml");
        if (input == "HUGE") {
            QFile file(huge);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write("From: a@x\r\n\r\n") > 0);
            // 257 shifted by 20 is 269,484,032 bytes, one MiB above the limit. The file starts
            // with a proper From: header, so its size is the one thing to refuse.
            QVERIFY(file.resize(qint64(257) << 20));  // sparse: no disk, no time
        }
        // The large file is connected as standard input directly instead of being written through
        // a pipe, so the test need not hold it in memory. The input passed along is then empty, so
        // that nothing is written to the channel.
        const Run refused = runPlain({"--book", book_, "add-email"}, input == "HUGE" ? QByteArray() : input,
                                     [&](QProcess& process) {
                                         if (input == "HUGE")
                                             process.setStandardInputFile(huge);
                                     });
        QFile::remove(huge);
        QCOMPARE(refused.err, "penwick-book: " + reason + "; nothing was added\n");
        QCOMPARE(refused.exitCode, 1);
        QCOMPARE(refused.out, QByteArray());
        // The book is compared after every refusal, since a tool that added the first persons
        // before noticing the fault would otherwise go unseen.
        QCOMPARE(readFile(book_), before);
    }

    // Rename and a new address keep the person's place and the section's other lines;
    // the book's rules refuse a name another person has.
    void renameAndReaddress()
    {
        writeFile(book_, "[Ann]\r\nemail=a@x\r\nnote=kept\r\n[Bob]\r\nemail=b@x\r\n");
        QCOMPARE(run({"rename", "ann", "Anne Smith"}).exitCode, 0);
        QCOMPARE(run({"readdress", "ANNE SMITH", "anne@x"}).exitCode, 0);
        // A change of letter case alone matches the person's own entry, which must not count as a
        // name that is already taken. The rename of Bob to "anne smith" further down does meet
        // another person and is refused.
        QCOMPARE(run({"rename", "bob", "BOB"}).exitCode, 0);
        const QByteArray after = "[Anne Smith]\r\nemail=anne@x\r\nnote=kept\r\n[BOB]\r\nemail=b@x\r\n";
        QCOMPARE(readFile(book_), after);
        const Run taken = run({"rename", "Bob", "anne smith"});
        QCOMPARE(taken.exitCode, 1);
        QCOMPARE(taken.err, QByteArray("penwick-book: Another person already has this name.\n"));
        QCOMPARE(run({"rename", "Nobody", "Zed"}).err, QByteArray("penwick-book: Unable to find person.\n"));
        QCOMPARE(run({"readdress", "Bob", ""}).err, QByteArray("penwick-book: You must fill in both fields.\n"));
        QCOMPARE(run({"rename", "Bob", " "}).err,
                 QByteArray("penwick-book: A name cannot be empty or made of blanks alone.\n"));
        QCOMPARE(run({"readdress", "Bob", "b@x\n[Evil]"}).err,
                 QByteArray("penwick-book: A name or an e-mail address cannot hold a line break.\n"));
        // Five refused changes lie between the two comparisons with "after", and none of them may
        // have left a trace.
        QCOMPARE(readFile(book_), after);
    }

    // The persons who share an address, letter case aside: a group a block, in the book's
    // order; exit status 1 when there are some.
    void duplicates_data()
    {
        QTest::addColumn<QByteArray>("book");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("none") << QByteArray("[Ann]\r\nemail=a@x\r\n[Bob]\r\nemail=b@x\r\n") << QByteArray() << 0;
        QTest::newRow("an empty book") << QByteArray() << QByteArray() << 0;
        // Groups come in the order of their first persons: Ann, Carl and Fay before Bob and Dan.
        // Eve shares with nobody and is left out. Addresses are printed as each entry writes them,
        // and an empty line stands between groups but not after the last.
        QTest::newRow("two groups, letter case aside")
            << QByteArray("[Ann]\r\nemail=home@x\r\n[Bob]\r\nemail=bob@x\r\n[Carl]\r\nemail=HOME@X\r\n"
                          "[Dan]\r\nemail=bob@x\r\n[Eve]\r\nemail=eve@x\r\n[Fay]\r\nemail=Home@x\r\n")
            << QByteArray("Ann <home@x>\nCarl <HOME@X>\nFay <Home@x>\n\nBob <bob@x>\nDan <bob@x>\n") << 1;
        // Ann has no email line and Bob an empty one. Both have "no address", but that is nothing
        // two persons share, so they form no group.
        QTest::newRow("a section without an address shares nothing")
            << QByteArray("[Ann]\r\n[Bob]\r\nemail=\r\n") << QByteArray() << 0;
    }
    void duplicates()
    {
        QFETCH(QByteArray, book);
        QFETCH(QByteArray, out);
        QFETCH(int, exitCode);
        writeFile(book_, book);
        const Run ran = run({"duplicates"});
        QCOMPARE(ran.out, out);
        QCOMPARE(ran.err, QByteArray());
        // Status 1 with an empty error output means that duplicates were found, not that the
        // command failed. Scripts can tell the two cases apart by the message.
        QCOMPARE(ran.exitCode, exitCode);
    }

    // A wrong use says what is wrong on its first line, then shows the usage: the
    // verb's own when the verb is known.
    void wrongUse_data()
    {
        // The column "what" is the first line without the program's name, and "usage" is the start
        // of what follows. As long as the verb is unknown, the general usage is expected,
        // afterwards the verb's own.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("what");
        QTest::addColumn<QByteArray>("usage");
        const QByteArray all = "usage: penwick-book [--book FILE] COMMAND [ARGUMENTS]\n";
        QTest::newRow("no command") << QStringList() << QByteArray("no command given") << all;
        QTest::newRow("unknown command") << QStringList{"frobnicate"} << QByteArray("unknown command frobnicate") << all;
        QTest::newRow("help on an unknown command") << QStringList{"help", "frobnicate"}
                                                     << QByteArray("unknown command frobnicate") << all;
        QTest::newRow("missing argument") << QStringList{"show"} << QByteArray("show needs a NAME")
                                          << QByteArray("usage: penwick-book [--book FILE] show NAME\n");
        QTest::newRow("missing arguments") << QStringList{"rename"} << QByteArray("rename needs a NAME and a NEW-NAME")
                                           << QByteArray("usage: penwick-book [--book FILE] rename NAME NEW-NAME\n");
        // One of two arguments is there, so the message names just the missing one, while the row
        // before it names both.
        QTest::newRow("the second argument missing") << QStringList{"add", "Ann"} << QByteArray("add needs an ADDRESS")
                                                     << QByteArray("usage: penwick-book [--book FILE] add NAME ADDRESS\n");
        QTest::newRow("one argument too many") << QStringList{"add", "a", "b", "c"}
                                               << QByteArray("unexpected argument for add: c")
                                               << QByteArray("usage: penwick-book [--book FILE] add NAME ADDRESS\n");
        QTest::newRow("an unknown option") << QStringList{"add-email", "--everyone"}
                                           << QByteArray("unknown option --everyone for add-email")
                                           << QByteArray("usage: penwick-book [--book FILE] add-email [--all] [--dry-run] [--quiet]\n");
        // The "-" is an ordinary argument, standard input, and does not end the options: --dryrun
        // after it must still be refused as an unknown option and not taken for a file.
        QTest::newRow("an unknown option after a file")
            << QStringList{"import", "-", "--dryrun"} << QByteArray("unknown option --dryrun for import")
            << QByteArray("usage: penwick-book [--book FILE] import [--dry-run] [--format vcard|ldif|mutt|csv] FILE...\n");
        QTest::newRow("import without a file") << QStringList{"import", "--dry-run"} << QByteArray("import needs a FILE")
                                               << QByteArray("usage: penwick-book [--book FILE] import [--dry-run] [--format vcard|ldif|mutt|csv] FILE...\n");
        QTest::newRow("import --format of no format") << QStringList{"import", "--format", "xml", "-"}
                                                      << QByteArray("--format takes one of vcard ldif mutt csv, not xml")
                                                      << QByteArray("usage: penwick-book [--book FILE] import [--dry-run] [--format vcard|ldif|mutt|csv] FILE...\n");
        QTest::newRow("export --format without a format") << QStringList{"export", "--format"}
                                                          << QByteArray("--format needs vcard or ldif or mutt or csv")
                                                          << QByteArray("usage: penwick-book [--book FILE] export [--format vcard|ldif|mutt|csv] [FILE]\n");
        const QByteArray sync = "usage: penwick-book [--book FILE] sync [--url URL] [--user NAME] [--addressbook NAME] "
                                "[--create NAME] [--password-command CMD] [--ca-file FILE] [--prefer server|local] "
                                "[--dry-run] [--force] [--undo]\n";
        QTest::newRow("sync --url without a URL") << QStringList{"sync", "--url"} << QByteArray("--url needs a URL") << sync;
        // The option is written once with an equals sign and once with a separate word, and both
        // forms must count as the same option.
        QTest::newRow("sync --url twice") << QStringList{"sync", "--url=http://a/", "--url", "http://b/"}
                                          << QByteArray("--url is given twice") << sync;
        QTest::newRow("sync --prefer neither side") << QStringList{"sync", "--prefer", "mine"}
                                                    << QByteArray("--prefer takes server or local, not mine") << sync;
        QTest::newRow("sync --undo --dry-run") << QStringList{"sync", "--undo", "--dry-run"}
                                               << QByteArray("--undo has no dry run; nothing was changed") << sync;
        QTest::newRow("sync with an argument") << QStringList{"sync", "http://a/"}
                                               << QByteArray("unexpected argument for sync: http://a/") << sync;
        QTest::newRow("--book without a file") << QStringList{"list", "--book"} << QByteArray("--book needs a file")
                                               << QByteArray("usage: penwick-book [--book FILE] list\n");
    }
    void wrongUse()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, what);
        QFETCH(QByteArray, usage);
        // A row that has --book itself is passed on untouched; a second --book in front would lead
        // to another error than the one the row is about.
        const Run wrong = runPlain(args.contains("--book") ? args : QStringList{"--book", book_} + args);
        QCOMPARE(wrong.exitCode, 2);
        // The first line is cut off with its line break, so it must match whole. An error output
        // without any line break gives an empty text here and fails.
        QCOMPARE(wrong.err.left(wrong.err.indexOf('\n') + 1), "penwick-book: " + what + "\n");
        QVERIFY(wrong.err.mid(wrong.err.indexOf('\n') + 1).startsWith(usage));
        // A wrong use is found before anything is written: not even an empty book may appear.
        QVERIFY(!QFile::exists(book_));
        const Run help = run({"--help"});
        QCOMPARE(help.exitCode, 0);
        QVERIFY(help.out.contains("export [--format vcard|ldif|mutt|csv] [FILE]"));
        // It names the book it uses without --book: here the one beside the built tool.
        const QByteArray book = QFileInfo(PENWICK_BOOK).canonicalPath().toUtf8() + "/dbase.htp";
        QVERIFY2(help.out.contains("\nThe book is Penwick's, " + book + " "), help.out.constData());
    }

    // The verb table is the one place a verb is described: the usage lists each verb,
    // `help VERB` gives its synopsis, and the manual page's synopsis and the bash
    // completion have each verb with those very arguments and options, and no other.
    void verbTableReachesManualAndCompletion()
    {
        const Run help = runPlain({"--help"});
        QCOMPARE(help.exitCode, 0);
        QStringList verbs;
        for (const QByteArray& line : help.out.split('\n')) {
            // A line that describes a verb starts with exactly two blanks and a lower-case letter.
            // From "  add NAME", the next blank is at position 5, so mid(2, 3) gives "add".
            // Options and deeper indented lines are passed over by the test on the third
            // character.
            if (line.startsWith("  ") && line.size() > 2 && line[2] >= 'a' && line[2] <= 'z')
                verbs << QString::fromUtf8(line.mid(2, line.indexOf(' ', 2) - 2));
        }
        // Guards the rest of the test: if the help changed its layout and no verbs were found, the
        // loops below would have nothing to compare.
        QVERIFY(verbs.contains("add-email"));

        // The manual's synopsis: ".SY" starts an entry, ".OP" gives "[OPTION VALUE]", the
        // font macros their words (alternating ones joined), ".YS" ends it.
        const QString manual = QString::fromUtf8(readFile(SOURCE_DIR "/doc/penwick-book.1"));
        // The first section() takes what follows the heading, the second stops before the next
        // .SH, so macros from other chapters of the manual stay out.
        const QString synopsis = manual.section(".SH SYNOPSIS\n", 1).section("\n.SH ", 0, 0);
        QStringList entries;
        QStringList words;
        for (QString line : synopsis.split('\n')) {
            // The manual writes hyphens as "\-". They are turned back first, or no option in it
            // would equal the one in the help.
            line.replace("\\-", "-");
            const QString macro = line.section(' ', 0, 0);
            QStringList arguments = line.section(' ', 1).split(' ', Qt::SkipEmptyParts);
            if (macro == ".SY") {
                words = arguments;
            } else if (macro == ".OP") {
                // An option with its value becomes one bracketed entry, so ".OP --book FILE" turns
                // into "[--book FILE]", the form the usage line has.
                words << "[" + arguments.join(' ') + "]";
            } else if (macro == ".B" || macro == ".I") {
                words << arguments;
            } else if (macro == ".BR" || macro == ".RB" || macro == ".IR" || macro == ".RI") {
                words << arguments.join(QString()).remove('"');
            } else if (macro == ".YS") {
                entries << words.join(' ');
            }
        }
        QStringList manualVerbs;
        for (const QString& entry : entries) {
            // Split at blanks, the entry gives penwick-book, [--book, FILE] and then the verb,
            // which is why field 3 is taken. Synopsis entries that do not begin this way describe
            // no verb and are passed over.
            if (entry.startsWith("penwick-book [--book FILE] "))
                manualVerbs << entry.section(' ', 3, 3);
        }
        // The lists are compared with their order, so the manual must list its verbs in the same
        // sequence as the help.
        QCOMPARE(manualVerbs, verbs);

        const QString completion = QString::fromUtf8(readFile(SOURCE_DIR "/cli/penwick-book.bash"));
        // Reads a list out of the completion script by its assignment, local NAME='...'. If the
        // variable is renamed or quoted in another way, the pattern finds nothing and the list is
        // empty, which the comparisons below report.
        const auto quoted = [&completion](const QString& variable) {
            const QRegularExpression assigned("local " + variable + "='([^']*)'");
            return assigned.match(completion).captured(1).split(' ', Qt::SkipEmptyParts);
        };
        // "help" is completed like a verb but is not among the verbs gathered from the usage, so
        // it is added here.
        QCOMPARE(quoted("commands"), verbs + QStringList{"help"});
        const QStringList valued = quoted("valued");
        QVERIFY(valued.contains("--book"));

        // --book belongs to no verb of its own, so the loop below, which begins behind the verb,
        // would never collect it.
        QStringList allValued{"--book"};
        for (const QString& verb : verbs) {
            const Run own = runPlain({"help", verb});
            QCOMPARE(own.exitCode, 0);
            const QString line = QString::fromUtf8(own.out.left(own.out.indexOf('\n')));
            QVERIFY2(line.startsWith("usage: penwick-book [--book FILE] " + verb), qPrintable(line));
            // mid(7) drops "usage: ", and what remains must equal a synopsis entry of the manual
            // word for word, with arguments and options in the same order.
            QVERIFY2(entries.contains(line.mid(7)), qPrintable("the manual's synopsis lacks: " + line.mid(7)));
            // The verb's options, and those that take a value.
            QStringList options;
            // Field 4 is the verb, after usage:, penwick-book, [--book and FILE]. The verb and its
            // plain arguments stay in the list and are passed over by the test for "[--".
            const QStringList parts = line.section(' ', 4).split(' ', Qt::SkipEmptyParts);
            for (qsizetype k = 0; k < parts.size(); ++k) {
                if (!parts[k].startsWith("[--"))
                    continue;
                const QString option = QString(parts[k]).remove('[').remove(']');
                options << option;
                // Splitting at blanks shows whether an option takes a value: "[--all]" keeps its
                // closing bracket, while "[--format vcard|ldif|mutt|csv]" falls into two pieces
                // and the first has none. An option that several verbs share is entered once, at
                // its first appearance.
                if (!parts[k].endsWith(']') && !allValued.contains(option))
                    allValued << option;
            }
            // The closing parenthesis right after the verb keeps "add" from matching the branch of
            // "add-email". The name is escaped so that none of its characters is read as part of
            // the pattern.
            const QRegularExpression branch("\\n\\s+" + QRegularExpression::escape(verb) + "\\) options='([^']*)'");
            const QStringList completed = branch.match(completion).captured(1).split(' ', Qt::SkipEmptyParts);
            QCOMPARE(completed, options);
        }
        QCOMPARE(valued, allValued);
    }

    // Export, then import into an empty book: every person back, byte for byte for a
    // UTF-8 book; a Windows-1252 book's names come back decoded. The format of the import
    // is found from the exported file's content.
    void exportThenImport_data()
    {
        QTest::addColumn<QString>("format");
        // An empty format leaves out the option altogether and so tests what export does by
        // default.
        QTest::newRow("vCard, the default") << QString();
        for (const QString format : {"vcard", "mutt", "ldif", "csv"})
            QTest::newRow(qPrintable(format)) << format;
    }
    void exportThenImport()
    {
        QFETCH(QString, format);
        const QStringList formatOption = format.isEmpty() ? QStringList() : QStringList{"--format", format};
        // Each name or address carries something that one of the formats uses as syntax: commas,
        // semicolons, backslashes, quotes, angle brackets, colons, or a leading sign. The name of
        // 200 letters is longer than the 75 octets at which vCard lines are folded, so folding and
        // unfolding have to cancel out.
        const QByteArray utf8Book = "[Ann Smith]\r\nemail=ann@x.org\r\n[Smith, Ann; Jr \\ III]\r\nemail=s;x,y@x.org\r\n"
                                    "[J\xC3\xB6rg \xE6\x97\xA5\xE6\x9C\xAC]\r\nemail=j\xC3\xB6@x.org\r\n"
                                    "[" + QByteArray(200, 'L') + "]\r\nemail=l@x.org\r\n"
                                    "[O'Brien \"Bob\" #1 `x` $HOME]\r\nemail=bob@x.org\r\n"
                                    "[=SUM(A1) <Eve>, Mallory]\r\nemail=eve@x.org\r\n"
                                    "[=HYPERLINK(\"http://evil.example/\",\"x\")]\r\nemail=h@x.org\r\n"
                                    "[Angle Brackets]\r\nemail=<ang@x.org>\r\n[Greater Than]\r\nemail=x>y@x.org\r\n"
                                    "[Colons]\r\nemail=a:::b@x.org\r\n[-minus +plus]\r\nemail=@at@x.org\r\n";
        writeFile(book_, utf8Book + "[No Address]\r\nemail=\r\n");
        const QString exported = dir_.filePath("book.txt");
        QCOMPARE(run(QStringList{"export"} + formatOption + QStringList{exported}).exitCode, 0);
        // Standard output and an export to a file must hold the same bytes, so one of them can
        // stand for the other in what follows.
        QCOMPARE(run(QStringList{"export"} + formatOption).out, readFile(exported));
        // No spreadsheet takes a value of the CSV for a formula.
        if (format == "csv") {
            const QByteArray csv = readFile(exported);
            QVERIFY(csv.contains(",\"'=HYPERLINK(") && csv.contains(",'-minus +plus,") && csv.contains(",'@at@x.org,"));
            // The pattern looks for =, +, @ or - at the start of the text or after a line break,
            // comma or quote. The checks above show the remedy: an apostrophe in front of the
            // sign, inside the quotes where there are any. It must be taken off again on import,
            // or the final comparison would fail.
            QVERIFY(!QRegularExpression("(^|[\\n,\"])[=+@-]").match(QString::fromUtf8(csv)).hasMatch());
        }
        QVERIFY(QFile::remove(book_));
        const Run imported = run({"import", exported});
        QCOMPARE(imported.exitCode, 0);
        // Eleven persons come back. The twelfth has no address; it is exported, named on the error
        // output on the way back in, and left out of the book.
        QCOMPARE(imported.out, QByteArray("11 added, 0 already there, 1 skipped\n"));
        QVERIFY2(imported.err.endsWith(": skipped: no e-mail address\n"), imported.err.constData());
        QCOMPARE(readFile(book_), utf8Book);

        // Single-byte names in the book are printed, exported and imported as UTF-8. The way back
        // does not restore the old bytes: after the import, \xFC has become \xC3\xBC.
        writeFile(book_, "[M\xFCller]\r\nemail=m\xFC@x.org\r\n");
        QCOMPARE(run({"list"}).out, QByteArray("M\xC3\xBCller\n"));
        QCOMPARE(run({"show", "M\xC3\x9CLLER"}).out, QByteArray("m\xC3\xBC@x.org\n"));
        const QByteArray cp1252Cards = run(QStringList{"export"} + formatOption).out;
        QVERIFY(QFile::remove(book_));
        // The export is handed on through standard input with "-", so the format has to be
        // recognised without any file name.
        QCOMPARE(run({"import", "-"}, cp1252Cards).exitCode, 0);
        QCOMPARE(readFile(book_), QByteArray("[M\xC3\xBCller]\r\nemail=m\xC3\xBC@x.org\r\n"));
    }

    // Each card's UID by its FN, as an export gives them.
    QMap<QByteArray, QByteArray> uidsByName(const QByteArray& exported) const
    {
        QMap<QByteArray, QByteArray> uids;
        QByteArray fn, uid;
        for (const QByteArray& line : exported.split('\n')) {
            if (line.startsWith("FN:"))
                fn = line.mid(3).trimmed();
            else if (line.startsWith("UID:"))
                uid = line.mid(4).trimmed();
            else if (line.startsWith("END:VCARD"))
                uids.insert(std::exchange(fn, {}), std::exchange(uid, {}));
        }
        return uids;
    }

    // Every card has a UID, its own, and keeps it from export to export; a control
    // character is replaced and its person named.
    void exportedUidsAndReplacedCharacters()
    {
        writeFile(book_, "[Ann Smith]\r\nemail=a@x\r\n[Ann\x01" "Bell]\r\nemail=b@x\r\n");
        const Run first = run({"export"});
        QCOMPARE(first.exitCode, 0);
        QCOMPARE(first.err, QByteArray("penwick-book: Ann\xEF\xBF\xBD" "Bell: a control character in the name or address "
                                       "was exported as U+FFFD\n"));
        QVERIFY(!first.out.contains('\x01'));
        // Ann is taken out and comes back behind Carl, in capitals but with the same address. Her
        // UID must be the old one, so it can depend neither on the place in the book nor on the
        // letter case of the name.
        QCOMPARE(run({"remove", "Ann Smith"}).exitCode, 0);
        QCOMPARE(run({"add", "Carl", "c@x"}).exitCode, 0);
        QCOMPARE(run({"add", "ANN SMITH", "a@x"}).exitCode, 0);
        const Run second = run({"export"});
        const auto before = uidsByName(first.out);
        const auto after = uidsByName(second.out);
        QCOMPARE(before.size(), 2);
        QCOMPARE(after.size(), 3);
        QCOMPARE(after.value("ANN SMITH"), before.value("Ann Smith"));
        QCOMPARE(after.value("Ann\xEF\xBF\xBD" "Bell"), before.value("Ann\xEF\xBF\xBD" "Bell"));
        const QList<QByteArray> uids = after.values();
        // The set drops equal values, so a size of 3 proves that no two cards share a UID. The
        // check after it rules out an empty one.
        QCOMPARE(QSet<QByteArray>(uids.begin(), uids.end()).size(), 3);
        QVERIFY(!uids.contains(QByteArray()));
    }

    // One table of hostile values, each through every way a person comes in from the tool:
    // what the book holds afterwards and what every output prints, byte for byte. A
    // control character (C0 but tab, DEL, C1, a Windows-1252 byte read as C1) and a
    // bidirectional override or isolate come in as U+FFFD, the same way whatever the way
    // in; a line break, a NUL, a name of blanks or of invisible characters alone are
    // refused with the reason, the book untouched. A way whose syntax cannot carry the
    // value (a line break in an alias line, a tab in a mail's header, which is a blank
    // there, text that is not UTF-8 in a vCard or an LDIF) is passed over.
    void hostileValues_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("inName");
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("why");
        // The leading :: is needed because this class has a method of the same name, which would
        // hide the function from the header.
        const QList<HostileValue> values = ::hostileValues();
        for (const char* wayName : {"add", "rename", "readdress", "add-email", "vcard", "ldif", "csv", "mutt"}) {
            const QString way = wayName;
            for (const HostileValue& value : values) {
                const bool lineEnd = value.raw.contains('\n') || value.raw.contains('\r');
                const bool utf8 = QByteArrayView(value.raw).isValidUtf8();
                // Decides which pairs of way and value make sense. rename takes the values for
                // names and readdress those for addresses; a NUL cannot be part of a program
                // argument; mail headers drop out for line ends, tabs and NUL; vCard and LDIF need
                // valid UTF-8; and an alias line cannot hold a line end. What is left becomes a
                // row with the way in its title.
                const bool carried =
                    (way == "rename" ? value.inName : way == "readdress" ? !value.inName : true)
                    && !((way == "add" || way == "rename" || way == "readdress") && value.raw.contains('\0'))
                    && !(way == "add-email" && (lineEnd || value.raw.contains('\t') || value.raw.contains('\0')))
                    && !((way == "vcard" || way == "ldif") && !utf8) && !(way == "mutt" && lineEnd);
                if (carried)
                    QTest::addRow("%s: %s", qPrintable(way), value.what)
                        << way << value.inName << value.raw << value.stored << value.why;
            }
        }
    }
    void hostileValues()
    {
        QFETCH(QString, way);
        QFETCH(bool, inName);
        QFETCH(QByteArray, raw);
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, why);
        // One of the two fields gets the hostile value and the other a plain one, so a refusal or
        // a replacement can be traced to a single cause.
        const QByteArray name = inName ? raw : "Ann Vale";
        const QByteArray address = inName ? "ann@x.org" : raw;
        const QByteArray storedName = inName ? stored : name;
        const QByteArray storedAddress = inName ? address : stored;
        const QString file = dir_.filePath("persons." + way);
        // Backslashes are doubled before quotes are replaced. The other way round, the backslash
        // that \" brings along would be doubled as well and the quote would end the value. The
        // text is taken by value because replace() changes it in place.
        const auto quoted = [](QByteArray text, const char* quote) {
            return '"' + text.replace("\\", "\\\\").replace("\"", quote) + '"';
        };

        // Stays empty for the ways that start without a book. rename and readdress need a person
        // to change, so they write one and keep its bytes here for the comparison after a refusal.
        QByteArray before;
        Run ran;
        if (way == "add") {
            ran = runBytes({"add", name, address});
        } else if (way == "rename") {
            writeFile(book_, before = "[Old]\r\nemail=" + address + "\r\n");
            ran = runBytes({"rename", "Old", name});
        } else if (way == "readdress") {
            writeFile(book_, before = "[" + name + "]\r\nemail=old@x.org\r\n");
            ran = runBytes({"readdress", name, address});
        } else if (way == "add-email") {
            ran = runBytes({"add-email"}, "From: " + quoted(name, "\\\"") + " <" + address + ">\r\n\r\n");
        } else {
            // vCard and LDIF get the values in base64, which lets line ends and control characters
            // through the file's own syntax, so that the rules for persons and not the parser
            // decide on them.
            if (way == "vcard")
                writeFile(file, "BEGIN:VCARD\r\nVERSION:3.0\r\nFN;ENCODING=b:" + name.toBase64()
                                    + "\r\nEMAIL;ENCODING=b:" + address.toBase64() + "\r\nEND:VCARD\r\n");
            else if (way == "ldif")
                writeFile(file, "dn: cn=x\ncn:: " + name.toBase64() + "\nmail:: " + address.toBase64() + "\n\n");
            else if (way == "csv")
                writeFile(file, "Display Name,E-mail Address\r\n" + quoted(name, "\"\"") + "," + quoted(address, "\"\"") + "\r\n");
            else
                writeFile(file, "alias k " + quoted(name, "\\\"") + " <" + address + ">\n");
            ran = runBytes({"import", file.toUtf8()});
        }

        // A row with a reason must be refused. The report depends on the way: add-email answers on
        // standard output, the direct verbs on the error output with a full stop, and import in
        // its counts and a line for the person left out.
        if (!why.isEmpty()) {
            QCOMPARE(readFile(book_), before);
            if (way == "add-email") {
                QCOMPARE(ran.out, "not added: " + name + " <" + address + ">: " + why + "\n");
            } else if (way == "add" || way == "rename" || way == "readdress") {
                QCOMPARE(ran.err, "penwick-book: " + why + ".\n");
            } else {
                QCOMPARE(ran.out, QByteArray("0 added, 0 already there, 1 skipped\n"));
                QVERIFY2(ran.err.endsWith(": skipped: " + why + "\n"), ran.err.constData());
            }
            // The four comparisons are true together just for the import ways, which gives 1 - 1 =
            // 0: an import that skipped a person still succeeded. For the other ways the result is
            // 1.
            QCOMPARE(ran.exitCode, 1 - int(way != "add" && way != "rename" && way != "readdress" && way != "add-email"));
            return;
        }
        QCOMPARE(ran.exitCode, 0);
        // Compared as whole content, so a value that managed to open a second section or to add a
        // line would show up here.
        QCOMPARE(readFile(book_), "[" + storedName + "]\r\nemail=" + storedAddress + "\r\n");
        if (way == "add-email")
            QCOMPARE(ran.out, "added " + storedName + " <" + storedAddress + ">\n");
        else if (way == "add" || way == "rename" || way == "readdress")
            QCOMPARE(ran.out, QByteArray());
        else
            QCOMPARE(ran.out, QByteArray("1 added, 0 already there, 0 skipped\n"));
        QCOMPARE(ran.err, QByteArray());

        // What the outputs print of the person: as the book holds them; query writes a
        // tab as a blank, for mail programs read its fields parted by tabs.
        QCOMPARE(runBytes({"list"}).out, storedName + "\n");
        // show is given the stored name, not the raw one: after a replacement the person can be
        // found under the name that list prints.
        QCOMPARE(runBytes({"show", storedName}).out, storedAddress + "\n");
        const QByteArray fields = storedAddress + "\t" + QByteArray(storedName).replace('\t', ' ') + "\n";
        QCOMPARE(runBytes({"query", "@x.org"}).out, "1 person found\n" + fields);
        const Run exported = runBytes({"export"});
        QCOMPARE(exported.err, QByteArray());
        // The vCard text form needs a backslash before a semicolon; without it a reader could take
        // the semicolon as a separator.
        const QByteArray fn = QByteArray(storedName).replace(";", "\\;");
        QVERIFY2(exported.out.contains("\r\nFN:" + fn + "\r\n"), exported.out.constData());
        QVERIFY2(exported.out.contains("\r\nEMAIL;TYPE=INTERNET:" + storedAddress + "\r\n"), exported.out.constData());
        QVERIFY(!drivesTerminal(exported.out));
        // duplicates prints groups alone, so a second person with the same address is needed
        // before it writes the hostile value at all.
        writeFile(book_, readFile(book_) + "[Twin]\r\nemail=" + storedAddress + "\r\n");
        QCOMPARE(runBytes({"duplicates"}).out, storedName + " <" + storedAddress + ">\nTwin <" + storedAddress + ">\n");
    }

    // A book written by hand or by the Windows program may hold anything: whatever it
    // holds, no output and no message writes a character that drives a terminal (each is
    // written as U+FFFD), nor does a message that quotes a file's content.
    void outputsDriveNoTerminal_data()
    {
        QTest::addColumn<QByteArray>("held");   // a name and an address as the book holds them
        QTest::addColumn<QByteArray>("shown");  // as every output writes them
        QTest::addColumn<QByteArray>("queried");  // as query writes them: a tab or a line break a blank
        const QByteArray fffd = "\xEF\xBF\xBD";
        // The three control characters, two ESC and one BEL, are replaced one for one. The
        // printable rest, such as "[2J", stays and is harmless text without them.
        const QByteArray escapes = fffd + "[2JRed" + fffd + "]0;t" + fffd;
        QTest::newRow("escape sequences") << QByteArray("\x1B[2JRed\x1B]0;t\x07") << escapes << escapes;
        // query differs from the other outputs in the middle pair: the vertical tab and the form
        // feed count as line breaks and become blanks, while the two characters before and the two
        // after become U+FFFD.
        QTest::newRow("other C0 controls and DEL") << QByteArray("A\x01\x08\x0B\x0C\x1A\x7F" "B")
                                                   << "A" + fffd.repeated(6) + "B" << "A" + fffd.repeated(2) + "  " + fffd.repeated(2) + "B";
        QTest::newRow("C1 in UTF-8") << QByteArray("A\xC2\x9B" "1mB\xC2\x85" "C") << "A" + fffd + "1mB" + fffd + "C"
                                     << "A" + fffd + "1mB C";
        // The five bytes 81, 8D, 8F, 90 and 9D have no character in Windows-1252 and are read as
        // C1 controls, so they are replaced. 9B does have one, a closing angle quote, and must be
        // kept.
        const QByteArray windows = "Jos\xC3\xA9" + fffd.repeated(5) + "\xE2\x80\xBA";
        QTest::newRow("Windows-1252 bytes read as C1") << QByteArray("Jos\xE9\x81\x8D\x8F\x90\x9D\x9B") << windows << windows;
        // These are nine characters, U+202A to U+202E and U+2066 to U+2069, each replaced by one
        // U+FFFD.
        QTest::newRow("bidirectional overrides and isolates")
            << QByteArray("A\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9" "B")
            << "A" + fffd.repeated(9) + "B" << "A" + fffd.repeated(9) + "B";
        // The euro sign, the no-break space and the right-to-left mark are no controls and pass
        // everywhere. U+2028 passes too, except in query, where it would end a line.
        const QByteArray stays = "\xE2\x82\xAC \xC2\xA0\xE2\x80\x8F\xE2\x80\xA8";
        QTest::newRow("what is no control stays") << stays << stays << QByteArray("\xE2\x82\xAC \xC2\xA0\xE2\x80\x8F ");
    }
    void outputsDriveNoTerminal()
    {
        QFETCH(QByteArray, held);
        QFETCH(QByteArray, shown);
        QFETCH(QByteArray, queried);
        // Two persons carry the same value in the address, so that duplicates has a group to
        // print. The first carries it in the name as well.
        writeFile(book_, "[N" + held + "]\r\nemail=a" + held + "@x\r\n[Twin]\r\nemail=a" + held + "@x\r\n");
        const QByteArray name = "N" + shown;
        const QByteArray address = "a" + shown + "@x";
        QCOMPARE(runBytes({"list"}).out, name + "\nTwin\n");
        QCOMPARE(runBytes({"show", "N" + held}).out, address + "\n");
        QCOMPARE(runBytes({"query", "@x"}).out,
                 "2 persons found\na" + queried + "@x\tN" + queried + "\na" + queried + "@x\tTwin\n");
        QCOMPARE(runBytes({"duplicates"}).out, name + " <" + address + ">\nTwin <" + address + ">\n");
        // Tells whether the row expects any replacement. If so, export has to report both persons,
        // as Twin's address holds the characters too; if not, its error output must be empty.
        const bool replaced = shown.contains("\xEF\xBF\xBD");
        for (const char* format : {"vcard", "ldif", "csv", "mutt"}) {
            const Run exported = runBytes({"export", "--format", format});
            QCOMPARE(exported.exitCode, 0);
            QVERIFY2(!drivesTerminal(exported.out), exported.out.constData());
            const QByteArray told = ": a control character in the name or address was exported as U+FFFD\n";
            QCOMPARE(exported.err, replaced ? "penwick-book: " + name + told + "penwick-book: Twin" + told : QByteArray());
        }
        // Messages that quote what was read: the book's, a file's own words (a character
        // set's name in capitals).
        QCOMPARE(runBytes({"add-email"}, "From: Twin <zz@x>\r\n\r\n").out,
                 "already in the book: Twin <" + address + ">, left as it is (the mail gives zz@x)\n");
        const QString ldif = dir_.filePath("change.ldif");
        writeFile(ldif, "dn: cn=x\nchangetype: mod" + held + "\ncn: C\nmail: c@x\n\n");
        const QString card = dir_.filePath("charset.vcf");
        // (A ";" would end the parameter.)
        writeFile(card, "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;CHARSET=X" + QByteArray(held).replace(';', '.')
                            + ":C\r\nEMAIL:c@x\r\nEND:VCARD\r\n");
        const Run skipped = runBytes({"import", ldif.toUtf8(), card.toUtf8()});
        QCOMPARE(skipped.err, "penwick-book: " + ldif.toUtf8() + ":1: skipped: a change record (changetype: mod" + shown
                                  + "), not an entry\npenwick-book: " + card.toUtf8() + ":3: skipped: character set X"
                                  + QByteArray(shown).replace(';', '.').toUpper() + " is not supported\n");
    }

    void importCountsAndSkips()
    {
        // The seven cards that follow give every count once: ANN is there already, the card
        // without a name is skipped, so is the name with a line break, Bob is added, "bob" repeats
        // him, Phone Only has no address, and Red is added. That makes 2 added, 2 already there
        // and 3 skipped.
        writeFile(book_, "[Ann]\r\nemail=ann@x.org\r\n");
        const QString file = dir_.filePath("mixed.vcf");
        writeFile(file, "BEGIN:VCARD\r\nFN:ANN\r\nEMAIL:other@x\r\nEND:VCARD\r\n"
                        "BEGIN:VCARD\r\nEMAIL:noname@x\r\nEND:VCARD\r\n"
                        "BEGIN:VCARD\r\nFN:Line\\nBreak\r\nEMAIL:lb@x\r\nEND:VCARD\r\n"
                        "BEGIN:VCARD\r\nFN:Bob\r\nEMAIL:bob@x\r\nEND:VCARD\r\n"
                        "BEGIN:VCARD\r\nFN:bob\r\nEMAIL:bob2@x\r\nEND:VCARD\r\n"
                        "BEGIN:VCARD\r\nFN:Phone Only\r\nTEL:+1 555 0100\r\nEND:VCARD\r\n"
                        "BEGIN:VCARD\r\nFN:\x1B[31mRed\x1B]0;title\x07\r\nEMAIL:red\x1B[0m@x\r\nEND:VCARD\r\n");
        const QByteArray before = readFile(book_);
        // The dry run comes first and the real one must report the same numbers. Had the dry run
        // changed anything, the second would find Bob and Red already there.
        const Run dry = run({"import", "--dry-run", file});
        QCOMPARE(dry.exitCode, 0);
        QCOMPARE(dry.out, QByteArray("would add Bob <bob@x>\n"
                                     "would add \xEF\xBF\xBD[31mRed\xEF\xBF\xBD]0;title\xEF\xBF\xBD <red\xEF\xBF\xBD[0m@x>\n"
                                     "2 added, 2 already there, 3 skipped (dry run: the book was not changed)\n"));
        QCOMPARE(readFile(book_), before);
        const Run real = run({"import", file});
        QCOMPARE(real.out, QByteArray("2 added, 2 already there, 3 skipped\n"));
        QCOMPARE(real.err, ("penwick-book: " + file + ":5: skipped: the card has no name (FN, N or ORG)\n"
                            "penwick-book: " + file + ":20: skipped: no e-mail address\n"
                            "penwick-book: " + file + ":8: skipped: A name or an e-mail address cannot hold a line break\n")
                               .toUtf8());
        // Any other control character comes in as U+FFFD: none reaches the book, nor a
        // terminal from there.
        QCOMPARE(readFile(book_), before + "[Bob]\r\nemail=bob@x\r\n"
                                           "[\xEF\xBF\xBD[31mRed\xEF\xBF\xBD]0;title\xEF\xBF\xBD]\r\n"
                                           "email=red\xEF\xBF\xBD[0m@x\r\n");
        const Run listed = run({"list"});
        QCOMPARE(listed.out, "Ann\nBob\n\xEF\xBF\xBD[31mRed\xEF\xBF\xBD]0;title\xEF\xBF\xBD\n");
        const Run queried = run({"query", "red"});
        QCOMPARE(queried.out, "1 person found\nred\xEF\xBF\xBD[0m@x\t\xEF\xBF\xBD[31mRed\xEF\xBF\xBD]0;title\xEF\xBF\xBD\n");
    }

    // A phone's export where one card cannot be read within: that card is named with
    // its line and left out, the others come in; an ORG the card does not need is not
    // judged.
    void unreadableCardsAreSkipped()
    {
        const QString file = dir_.filePath("phone.vcf");
        writeFile(file, cards("Card", 2) + "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Org Stray\r\nORG:Acme \xC3(\r\n"
                        "EMAIL:org@x.org\r\nEND:VCARD\r\n"
                        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bad \xFF\r\nEMAIL:bad@x.org\r\nEND:VCARD\r\n" + cards("More", 2));
        const Run imported = run({"import", file});
        QCOMPARE(imported.exitCode, 0);
        // More 0 and More 1 have the same addresses as Card 0 and Card 1 and are added all the
        // same: for import, a person is already there when the name is.
        QCOMPARE(imported.out, QByteArray("5 added, 0 already there, 1 skipped\n"));
        QCOMPARE(imported.err, "penwick-book: " + file.toUtf8() + ":19: skipped: invalid UTF-8 sequence in FN\n");
        QCOMPARE(run({"list"}).out, QByteArray("Card 0\nCard 1\nOrg Stray\nMore 0\nMore 1\n"));
    }

    // The format is found from the content, whatever the file's name, or forced; each
    // format keeps import's rules: a dry run changes nothing, a second import adds nothing.
    void importFindsTheFormat()
    {
        const QString file = dir_.filePath("thunderbird.txt");
        writeFile(file, "dn: cn=Ann Smith,mail=ann@x.org\nobjectclass: top\ncn: Ann Smith\nmail: ann@x.org\n\n"
                        "dn: cn=Friends\nobjectclass: groupOfNames\ncn: Friends\n\n"
                        "dn: cn=Bob,mail=bob@x.org\ncn: Bob\nmail: bob@x.org\n");
        const Run dry = run({"import", "--dry-run", file});
        QCOMPARE(dry.out, QByteArray("would add Ann Smith <ann@x.org>\nwould add Bob <bob@x.org>\n"
                                     "2 added, 0 already there, 1 skipped (dry run: the book was not changed)\n"));
        QCOMPARE(dry.err, "penwick-book: " + file.toUtf8() + ":6: skipped: a list\n");
        // A dry run on a book that does not exist must not create one either.
        QVERIFY(!QFile::exists(book_));
        QCOMPARE(run({"import", file}).out, QByteArray("2 added, 0 already there, 1 skipped\n"));
        const QByteArray once = readFile(book_);
        QCOMPARE(once, QByteArray("[Ann Smith]\r\nemail=ann@x.org\r\n[Bob]\r\nemail=bob@x.org\r\n"));
        QCOMPARE(run({"import", file}).out, QByteArray("0 added, 2 already there, 1 skipped\n"));
        QCOMPARE(readFile(book_), once);
        // A forced format is not corrected by what the content looks like: read as mutt aliases,
        // the same file fails at its first line, and nothing is imported.
        const Run forced = run({"import", "--format=mutt", file});
        QCOMPARE(forced.exitCode, 1);
        QCOMPARE(forced.err, "penwick-book: " + file.toUtf8()
                                 + ":1: not a mutt alias file: a line that is no command; nothing was imported\n");
    }

    // A command's output given as `<(command)`, and a FIFO, are read as the stream they are.
    void importFromStreams_data()
    {
        QTest::addColumn<QString>("script");
        // After "bash -c script" the next words are $0, $1 and $2: the tool, the book and the
        // file.
        QTest::newRow("process substitution") << "\"$0\" --book \"$1\" import <(cat \"$2\")";
        // The writing cat runs in the background because opening a FIFO for writing waits for a
        // reader. In the foreground it would hold up the shell before the tool, which is that
        // reader, was ever started.
        QTest::newRow("FIFO") << "mkfifo \"$1.fifo\" && { cat \"$2\" >\"$1.fifo\" & } && \"$0\" --book \"$1\" import \"$1.fifo\"";
    }
    void importFromStreams()
    {
        const QString file = dir_.filePath("streamed.vcf");
        writeFile(file, cards("Streamed", 2));
        // mkfifo fails if the name is taken, so a FIFO left by an earlier run that broke off is
        // removed first.
        QFile::remove(book_ + ".fifo");
        QProcess shell;
        QFETCH(QString, script);
        // bash is named instead of sh because <(...) is not part of the standard shell language.
        shell.start("bash", {"-c", script, PENWICK_BOOK, book_, file});
        QVERIFY(shell.waitForFinished(60000));
        QCOMPARE(shell.readAllStandardError(), QByteArray());
        QCOMPARE(shell.readAllStandardOutput(), QByteArray("2 added, 0 already there, 0 skipped\n"));
        QCOMPARE(run({"list"}).out, QByteArray("Streamed 0\nStreamed 1\n"));
        QFile::remove(book_ + ".fifo");
    }

    // A bad file anywhere in the list: a clear message naming it and the line, and the
    // book byte for byte as it was.
    void failedImportChangesNothing_data()
    {
        QTest::addColumn<QByteArray>("bad");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("no format") << QByteArray("Dear Ann\r\n") << QByteArray(
            ":1: not a file of persons that import reads (vCard, LDIF, CSV with a header row, mutt aliases); name its "
            "format with --format vcard|ldif|mutt|csv");
        QTest::newRow("text between cards") << QByteArray("BEGIN:VCARD\r\nFN:A\r\nEMAIL:a@x\r\nEND:VCARD\r\nsome text\r\n")
                                            << QByteArray(":5: not a vCard: no BEGIN:VCARD");
        QTest::newRow("no END:VCARD") << QByteArray("BEGIN:VCARD\r\nFN:A\r\n") << QByteArray(":1: the card has no END:VCARD");
        // After the byte order mark and a sound first line, the second line begins with U+DC00,
        // the second half of a surrogate pair without its first. The length is given because the
        // text is full of NUL bytes.
        QTest::newRow("broken UTF-16") << QByteArray("\xFF\xFE" "B\0E\0G\0I\0N\0:\0V\0C\0A\0R\0D\0\n\0" "\x00\xDC\n\0", 28)
                                       << QByteArray(":2: invalid UTF-16 text");
        QTest::newRow("CSV without a header row") << QByteArray("Ann Smith,ann@x.org\r\n") << QByteArray(
            ":1: no header row naming an e-mail column (E-mail Address, Primary Email, E-mail 1 - Value, ...)");
        QTest::newRow("LDIF with a line without a colon") << QByteArray("dn: cn=A\nmail: a@x\ncn A\n")
                                                          << QByteArray(":3: a line without \":\" in an entry");
    }
    void failedImportChangesNothing()
    {
        QFETCH(QByteArray, bad);
        QFETCH(QByteArray, message);
        writeFile(book_, "[Ann]\r\nemail=ann@x.org\r\n");
        const QByteArray before = readFile(book_);
        const QString good = dir_.filePath("good.vcf");
        const QString broken = dir_.filePath("broken.vcf");
        writeFile(good, cards("Good", 3));
        writeFile(broken, bad);
        // The sound file comes first, so its three persons have been read by the time the broken
        // one fails. The book must not have them: one command imports every file or none.
        const Run failed = run({"import", good, broken});
        QCOMPARE(failed.exitCode, 1);
        QCOMPARE(failed.err, "penwick-book: " + broken.toUtf8() + message + "; nothing was imported\n");
        QCOMPARE(readFile(book_), before);
    }

    // Files that other programs write in ways of their own: what comes into the book.
    void importNamesAndEncodings_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("summary");
        QTest::addColumn<QByteArray>("book");
        // Without a column for names, the address serves as the name. The second row has nothing
        // but empty cells and is not even counted as skipped.
        QTest::newRow("CSV of addresses alone") << QByteArray("\"E-mail Address\",\"E-mail 2 Address\"\r\n"
                                                              "\"ann@x.org\",\"\"\r\n\"\",\"\"\r\n")
                                                << QByteArray("1 added, 0 already there, 0 skipped\n")
                                                << QByteArray("[ann@x.org]\r\nemail=ann@x.org\r\n");
        QTest::newRow("CSV row without a name") << QByteArray("Name,E-mail Address\r\nAnn,ann@x.org\r\n,bob@x.org\r\n")
                                                << QByteArray("2 added, 0 already there, 0 skipped\n")
                                                << QByteArray("[Ann]\r\nemail=ann@x.org\r\n[bob@x.org]\r\nemail=bob@x.org\r\n");
        QTest::newRow("LDIF entry without a name") << QByteArray("dn: mail=carl@x.org\nobjectclass: top\nmail: carl@x.org\n")
                                                   << QByteArray("1 added, 0 already there, 0 skipped\n")
                                                   << QByteArray("[carl@x.org]\r\nemail=carl@x.org\r\n");
        // The text is UTF-16 in little-endian order without a byte order mark: 22 characters, so
        // 44 bytes. The encoding has to be told from the content.
        QTest::newRow("UTF-16 CSV without a mark")
            << QByteArray("N\0a\0m\0e\0,\0E\0m\0a\0i\0l\0\r\0\n\0J\0\xF6\0r\0g\0,\0j\0@\0x\0\r\0\n\0", 44)
            << QByteArray("1 added, 0 already there, 0 skipped\n") << QByteArray("[J\xC3\xB6rg]\r\nemail=j@x\r\n");
        // The apostrophe that guards a value is taken off where a sign follows, so '=1+2 becomes
        // =1+2. Where a second apostrophe and then a sign follow, one is removed and ''-3 becomes
        // '-3. 'Tis has a letter behind it, so the apostrophe belongs to the name and stays.
        QTest::newRow("CSV values guarded from spreadsheets")
            << QByteArray("Name,E-mail Address\r\n'=1+2,'@a@x.org\r\n\"''-3\",b@x.org\r\n'Tis,c@x.org\r\n")
            << QByteArray("3 added, 0 already there, 0 skipped\n")
            << QByteArray("[=1+2]\r\nemail=@a@x.org\r\n['-3]\r\nemail=b@x.org\r\n['Tis]\r\nemail=c@x.org\r\n");
    }
    void importNamesAndEncodings()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, summary);
        QFETCH(QByteArray, book);
        const QString path = dir_.filePath("other-program.txt");
        writeFile(path, file);
        const Run imported = run({"import", path});
        QCOMPARE(imported.err, QByteArray());
        QCOMPARE(imported.out, summary);
        QCOMPARE(readFile(book_), book);
    }

    void tooLargeAnImportIsRefused()
    {
        const QString huge = dir_.filePath("huge.vcf");
        QFile file(huge);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(qint64(257) << 20));  // sparse: no disk, no time
        file.close();
        // The file is 257 MiB of zero bytes and no vCard at all, yet the message must name the
        // size: that is checked before the content is judged.
        const Run refused = run({"import", huge});
        QCOMPARE(refused.exitCode, 1);
        QVERIFY(refused.err.contains("larger than 256 MiB"));
        QVERIFY(!QFile::exists(book_));
        QFile::remove(huge);
    }

    void twoImportsAtOnceLoseNothing()
    {
        writeFile(dir_.filePath("first.vcf"), cards("First", 3000));
        writeFile(dir_.filePath("second.vcf"), cards("Second", 3000));
        QProcess first, second;
        // Both processes are started before either is waited for, so that their changes can
        // overlap. If one wrote back a book it had read before the other's change, the other's
        // persons would be lost.
        first.start(PENWICK_BOOK, {"--book", book_, "import", dir_.filePath("first.vcf")});
        second.start(PENWICK_BOOK, {"--book", book_, "import", dir_.filePath("second.vcf")});
        QVERIFY(first.waitForFinished(60000) && second.waitForFinished(60000));
        QCOMPARE(first.exitCode(), 0);
        QCOMPARE(second.exitCode(), 0);
        const QByteArray listed = run({"list"}).out;
        // 3,000 persons from each file must be there. The two sets share their addresses but not
        // their names, so none of them counts as already there.
        QCOMPARE(listed.count('\n'), 6000);
        QVERIFY(listed.contains("First 2999\n") && listed.contains("Second 2999\n"));
    }

    // An output that cannot be written and a book that is there but cannot be read are
    // failures, for every command: a message and exit 1, never an empty success.
    void failures_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        // The paths are taken from dir_ and the messages hold the word BOOK, because this function
        // runs before init() has set book_.
        const QString vcf = dir_.filePath("one.vcf");
        // Commands that print something are combined with the two faults of the output, and the
        // list after it, of commands that read the book, with the three faults of the book. --help
        // and --version need no book and so appear here alone.
        const QList<QStringList> printing{{"list"},          {"show", "ann smith"}, {"export"},   {"import", vcf},
                                          {"query", "ann"}, {"--help"},             {"--version"}};
        const QList<QStringList> reading{{"list"},   {"show", "ann smith"}, {"add", "Bob", "b@x"}, {"remove", "Ann Smith"},
                                         {"export"}, {"export", dir_.filePath("out.vcf")}, {"import", vcf},
                                         {"query", "ann"}, {"sync", "--url", "http://127.0.0.1:1/"}};
        const QStringList outputFaults{"output full", "output closed"};
        const QStringList bookFaults{"book is a folder", "book under a missing folder", "book is a FIFO"};
        // The order must match the fault lists: entries 0 and 1 belong to outputFaults, and the
        // ones from 2 on to bookFaults, which is why the second loop adds 2 to the index.
        const QStringList messages{"Unable to write to the output: No space left on device.",
                                   "Unable to write to the output: Bad file descriptor.",
                                   "Unable to read BOOK: Is a directory.",
                                   "Unable to read BOOK: No such file or directory.",
                                   "Unable to read BOOK: Not a regular file."};
        // The import's card is added before its answer is lost.
        for (const QStringList& args : printing)
            for (const QString& fault : outputFaults)
                QTest::addRow("%s, %s", qPrintable(args[0]), qPrintable(fault))
                    << args << fault
                    << messages[outputFaults.indexOf(fault)]
                           + (args[0] == "import" ? " The book was changed all the same." : "");
        for (const QStringList& args : reading)
            for (const QString& fault : bookFaults)
                QTest::addRow("%s %d, %s", qPrintable(args[0]), int(args.size()), qPrintable(fault))
                    << args << fault << messages[2 + bookFaults.indexOf(fault)];
    }
    void failures()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, fault);
        QFETCH(QString, message);
        writeFile(dir_.filePath("one.vcf"), cards("Card", 1));
        // The faults of the book are prepared here. For a FIFO the tool must say that it is no
        // regular file; simply opening it to read would wait for a writer that never comes.
        QString book = book_;
        if (fault == "book is a folder")
            QVERIFY(QDir().mkpath(book));
        else if (fault == "book under a missing folder")
            book = dir_.filePath("missing/dbase.htp");
        else if (fault == "book is a FIFO")
            QCOMPARE(mkfifo(QFile::encodeName(book).constData(), 0644), 0);
        else
            writeFile(book, "[Ann Smith]\r\nemail=ann@x.org\r\n");
        // /dev/full accepts being opened and refuses every write for lack of space. The other case
        // closes standard output in the child just before the tool starts, so that its writes meet
        // a descriptor that is not open.
        const Run failed = runPlain(QStringList{"--book", book} + args, {}, [&](QProcess& process) {
            if (fault == "output full")
                process.setStandardOutputFile("/dev/full");
            else if (fault == "output closed")
                process.setChildProcessModifier([] { ::close(STDOUT_FILENO); });
        });
        QCOMPARE(failed.exitCode, 1);
        QCOMPARE(QString::fromUtf8(failed.err), "penwick-book: " + QString(message).replace("BOOK", book) + "\n");
        // The row that exports to out.vcf must not leave that file behind when the book could not
        // be read, for an empty export would look like a backup.
        QVERIFY(!QFile::exists(dir_.filePath("out.vcf")));
    }

    // The book before or after the command, as one word or two; an empty or second one is
    // a wrong use, never the book beside the program.
    void bookOption_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");
        const QByteArray listed = "Ann Smith\n";
        // BOOK stands for the path, which is not known yet here; bookOption() puts it in, also
        // where it is part of a longer word such as --book=BOOK.
        QTest::newRow("--book FILE before") << QStringList{"--book", "BOOK", "list"} << 0 << listed;
        QTest::newRow("--book=FILE before") << QStringList{"--book=BOOK", "list"} << 0 << listed;
        QTest::newRow("--book FILE after") << QStringList{"list", "--book", "BOOK"} << 0 << listed;
        QTest::newRow("--book=FILE after") << QStringList{"list", "--book=BOOK"} << 0 << listed;
        QTest::newRow("among the command's options")
            << QStringList{"import", "--dry-run", "--book", "BOOK", "-"} << 0
            << QByteArray("0 added, 0 already there, 0 skipped (dry run: the book was not changed)\n");
        QTest::newRow("options after the file")
            << QStringList{"import", "-", "--dry-run", "--book", "BOOK"} << 0
            << QByteArray("0 added, 0 already there, 0 skipped (dry run: the book was not changed)\n");
        // After "--" the word --book is the name to show. Nobody has that name, so the status is 1
        // for a person not found, and not 2 for a wrong use.
        QTest::newRow("-- ends the options")
            << QStringList{"--book", "BOOK", "show", "--", "--book"} << 1 << QByteArray();
        // An empty file name is an error of its own. It could come from an unset variable in a
        // script, and falling back to the default book would then change the wrong one.
        QTest::newRow("--book \"\"") << QStringList{"--book", "", "list"} << 2 << QByteArray();
        QTest::newRow("--book=") << QStringList{"list", "--book="} << 2 << QByteArray();
        QTest::newRow("--book without a file") << QStringList{"list", "--book"} << 2 << QByteArray();
        QTest::newRow("two books") << QStringList{"--book", "BOOK", "list", "--book=BOOK"} << 2 << QByteArray();
        QTest::newRow("--version") << QStringList{"--version"} << 0 << QByteArray("penwick-book " PENWICK_VERSION "\n");
    }
    void bookOption()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        writeFile(book_, "[Ann Smith]\r\nemail=ann@x.org\r\n");
        args.replaceInStrings("BOOK", book_);
        const Run ran = runPlain(args);
        QCOMPARE(ran.exitCode, exitCode);
        QCOMPARE(ran.out, out);
        // The status alone would not show which wrong use was found, so the message must be about
        // --book.
        if (exitCode == 2)
            QVERIFY(ran.err.startsWith("penwick-book: --book "));
    }

    // An export replaces its file in one step, as the book is written, and never the book.
    void exportReplacesItsFileInOneStep()
    {
        const QByteArray book = "[Ann Smith]\r\nemail=ann@x.org\r\n";
        writeFile(book_, book);
        const QString backup = dir_.filePath("backup.vcf");
        // QFile::link() makes a symbolic link, so the second target has another name but leads to
        // the same file. The tool has to compare files, not paths.
        QVERIFY(QFile::link(book_, dir_.filePath("link.htp")));
        for (const QString& onto : {book_, dir_.filePath("link.htp")}) {
            const Run refused = run({"export", onto});
            QCOMPARE(refused.exitCode, 1);
            QCOMPARE(refused.err, "penwick-book: Unable to write to " + onto.toUtf8() + ": it is the book itself.\n");
            QCOMPARE(readFile(book_), book);
        }
        QFile::remove(dir_.filePath("link.htp"));

        // Cut short by a size limit, the old backup stays whole, and nothing is left beside it.
        const QByteArray old = cards("Old", 1);
        writeFile(backup, old);
        writeFile(book_, bookOf(100));
        // The child may write no file larger than the old backup, and an export of 100 persons
        // needs more. SIGXFSZ is ignored, which stays so across the start of the tool, so the
        // write fails with an error the tool can report instead of a signal that kills it.
        const Run cut = runPlain({"--book", book_, "export", backup}, {}, [&](QProcess& process) {
            process.setChildProcessModifier([size = old.size()] {
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{rlim_t(size), rlim_t(size)};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            });
        });
        QCOMPARE(cut.exitCode, 1);
        QCOMPARE(cut.err, "penwick-book: Unable to write to " + backup.toUtf8() + ": File too large.\n");
        QCOMPARE(readFile(backup), old);
        // Temporary files begin with a dot, so QDir::Hidden is needed; without it the list would
        // be empty even with one left behind.
        QCOMPARE(QDir(dir_.path()).entryList({"*.new"}, QDir::Files | QDir::Hidden), QStringList());

        QCOMPARE(run({"export", backup}).exitCode, 0);
        QCOMPARE(readFile(backup), run({"export"}).out);
        QFile::remove(backup);
    }

    // A file that cannot be read or written is named with the reason, as the system or
    // the place gives it: the user can mend it without guessing.
    void filesSayWhyTheyFail_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("import of a missing file") << QStringList{"import", "DIR/nonexist.vcf"}
                                                  << "DIR/nonexist.vcf: cannot be read: No such file or directory; nothing was imported";
        QTest::newRow("import of a folder") << QStringList{"import", "DIR/folder"}
                                            << "DIR/folder: cannot be read: Is a directory; nothing was imported";
        QTest::newRow("import under a missing folder") << QStringList{"import", "DIR/nomutt/aliases"}
                                                       << "DIR/nomutt/aliases: cannot be read: No such file or directory; nothing was imported";
        QTest::newRow("export into a missing folder") << QStringList{"export", "--format", "mutt", "DIR/nomutt/aliases"}
                                                      << "Unable to write to DIR/nomutt/aliases: there is no folder DIR/nomutt.";
        QTest::newRow("export onto a folder") << QStringList{"export", "DIR/folder"} << "Unable to write to DIR/folder: it is a folder.";
        QTest::newRow("export under a file") << QStringList{"export", "DIR/file/aliases"}
                                             << "Unable to write to DIR/file/aliases: DIR/file is not a folder.";
    }
    void filesSayWhyTheyFail()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        // The folder and the plain file that some rows name are made for every row and removed at
        // the end, so the next row can make them again.
        const QByteArray book = "[Ann Smith]\r\nemail=ann@x.org\r\n";
        writeFile(book_, book);
        QVERIFY(QDir(dir_.path()).mkpath("folder"));
        writeFile(dir_.filePath("file"), "a file\n");
        const Run failed = run(args.replaceInStrings("DIR", dir_.path()));
        QCOMPARE(failed.exitCode, 1);
        QCOMPARE(QString::fromUtf8(failed.err), "penwick-book: " + message.replace("DIR", dir_.path()) + "\n");
        QCOMPARE(readFile(book_), book);
        QVERIFY(QDir(dir_.path()).rmdir("folder"));
        QFile::remove(dir_.filePath("file"));
    }

    // A writer killed mid-write leaves its temporary file; the next writer, holding the
    // lock, removes it, and only files of that very form for that book.
    void leftoversOfKilledWritersAreRemoved()
    {
        writeFile(book_, "[Ann]\r\nemail=a@x\r\n");
        // The form is a dot, the book's name, two numbers and .new. Each of the other names breaks
        // it in one point: a letter for a number, something after .new, a third number, another
        // book, or no leading dot.
        const QStringList leftovers{".dbase.htp.4242.0.new", ".dbase.htp.1.17.new"};
        const QStringList others{".dbase.htp.x.0.new", ".dbase.htp.4242.0.new.keep", ".dbase.htp.5.4242.0.new",
                                 ".other.htp.4242.0.new", "dbase.htp.4242.0.new"};
        for (const QString& name : leftovers + others)
            writeFile(dir_.filePath(name), "[Half");
        // Any change to the book serves here; it is the writer's lock that makes it sound to
        // delete, since no other writer can then still be using such a file.
        QCOMPARE(run({"add", "Bob", "b@x"}).exitCode, 0);
        for (const QString& name : leftovers)
            QVERIFY2(!QFile::exists(dir_.filePath(name)), qPrintable(name));
        for (const QString& name : others) {
            QVERIFY2(QFile::exists(dir_.filePath(name)), qPrintable(name));
            QFile::remove(dir_.filePath(name));
        }
    }

    // Another writer holds the lock past the wait.
    void busyBookSaysSo()
    {
        writeFile(book_, "[Ann]\r\nemail=a@x\r\n");
        const int held = ::open(QFile::encodeName(book_ + ".lock").constData(), O_RDWR | O_CREAT, 0644);
        QVERIFY(held >= 0);
        // The test itself takes the lock, on the file beside the book that writers use, and keeps
        // it while the tool runs. run() then lasts until the tool stops waiting.
        QCOMPARE(::flock(held, LOCK_EX), 0);
        const Run busy = run({"add", "Bob", "b@x"});
        ::close(held);
        // The lock is released and its file removed before the comparisons, because a failed
        // QCOMPARE leaves the function at once and would otherwise keep the lock held for the
        // tests that follow.
        QFile::remove(book_ + ".lock");
        QCOMPARE(busy.exitCode, 1);
        QCOMPARE(busy.err, QByteArray("penwick-book: the book is being changed by another program; try again.\n"));
        QCOMPARE(readFile(book_), QByteArray("[Ann]\r\nemail=a@x\r\n"));
    }

    // The answer to a change that cannot be written says the change was made, so that
    // nobody takes the failure for no change and makes it twice; a dry run or an offer
    // the book already holds changed nothing and says nothing of the kind.
    void answerLostAfterAChange_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("added");
        QTest::addColumn<QByteArray>("message");
        const QByteArray mail = "From: Bob <b@x.org>\r\n\r\nhi\r\n";
        const QByteArray bob = "[Bob]\r\nemail=b@x.org\r\n";
        const QByteArray full = "penwick-book: Unable to write to the output: No space left on device.";
        const QByteArray changed = full + " The book was changed all the same.\n";
        // The column "added" and the message go together: rows that add something expect the
        // sentence about the changed book, and rows that add nothing expect the bare error.
        QTest::newRow("add-email") << QStringList{"add-email"} << mail << bob << changed;
        QTest::newRow("add-email --quiet") << QStringList{"add-email", "--quiet"} << mail << bob << changed;
        QTest::newRow("add-email --dry-run") << QStringList{"add-email", "--dry-run"} << mail << QByteArray() << full + "\n";
        QTest::newRow("add-email, already there")
            << QStringList{"add-email"} << QByteArray("From: Ann <a@x>\r\n\r\n") << QByteArray() << full + "\n";
        QTest::newRow("import") << QStringList{"import", "-"} << cards("Card", 1)
                                << QByteArray("[Card 0]\r\nemail=p0@x.org\r\n") << changed;
        QTest::newRow("import --dry-run") << QStringList{"import", "--dry-run", "-"} << cards("Card", 1) << QByteArray()
                                          << full + "\n";
    }
    void answerLostAfterAChange()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, added);
        QFETCH(QByteArray, message);
        const QByteArray ann = "[Ann]\r\nemail=a@x\r\n";
        writeFile(book_, ann);
        const Run lost = runPlain(QStringList{"--book", book_} + args, input,
                                  [](QProcess& process) { process.setStandardOutputFile("/dev/full"); });
        QCOMPARE(lost.exitCode, 1);
        QCOMPARE(lost.err, message);
        // The book is compared in every row, so the message is checked against what really
        // happened: the sentence about a change must come with the change.
        QCOMPARE(readFile(book_), ann + added);
    }

    // The lock beside the book is no file to export to: replaced while a writer holds it,
    // the next writer would take the new file's lock and write beside that one.
    void exportRefusesTheLock_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("held");
        QTest::newRow("held") << "dbase.htp.lock" << true;
        // The path is relative to the working directory of the tool, which is the temporary
        // folder, and goes through "sub", which therefore has to exist. The tool must see that it
        // names the lock all the same.
        QTest::newRow("held, named another way") << "sub/../dbase.htp.lock" << true;
        QTest::newRow("not held") << "dbase.htp.lock" << false;
    }
    void exportRefusesTheLock()
    {
        QFETCH(QString, target);
        QFETCH(bool, held);
        writeFile(book_, "[Ann]\r\nemail=a@x\r\n");
        QVERIFY(QDir(dir_.path()).mkpath("sub"));
        const QString lock = book_ + ".lock";
        const int fd = held ? ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CREAT, 0644) : -1;
        // In the row that is not held, no lock file exists and fd is -1. Refusing must then rest
        // on the name alone.
        QVERIFY(!held || (fd >= 0 && ::flock(fd, LOCK_EX) == 0));
        struct stat before {};
        QVERIFY(!held || ::fstat(fd, &before) == 0);
        const Run refused = runPlain({"--book", book_, "export", target});
        struct stat after {};
        const bool lockThere = ::stat(QFile::encodeName(lock).constData(), &after) == 0;
        if (fd >= 0)
            ::close(fd);
        // As in the test of the busy book, the cleanup comes before the comparisons, so what they
        // need is kept in lockThere, before and after.
        QFile::remove(lock);
        QCOMPARE(refused.exitCode, 1);
        QCOMPARE(refused.err, "penwick-book: Unable to write to " + target.toUtf8() + ": it is the book's lock file.\n");
        // Covers both cases at once: a lock that was there is still there, and where none was, the
        // refused export has not made one.
        QCOMPARE(lockThere, held);
        // The same inode number means the same file. A file put in its place under the same name
        // would have another, and a writer waiting for the name would lock that one.
        if (held)
            QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(readFile(book_), QByteArray("[Ann]\r\nemail=a@x\r\n"));
    }

    // Another program cuts the file short while the tool reads it: the tool says so and
    // ends, leaves no temporary file, and never makes a book of what it read past the cut.
    // The cut is tried at growing delays until one meets the reading.
    void fileCutShortWhileRead_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("import") << QStringList{"import", "cut.csv"} << "cut.csv"
                                << QByteArray("penwick-book: cut.csv: another program cut the file short while it was "
                                              "read; nothing was imported\n");
        QTest::newRow("add") << QStringList{"add", "New One", "n@x"} << "dbase.htp"
                             << QByteArray("penwick-book: Unable to write to BOOK: another program cut the book short while it was read; nothing was changed.\n");
    }
    void fileCutShortWhileRead()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, file);
        QFETCH(QByteArray, message);
        const QString path = dir_.filePath(file);
        // The book is made large so that reading it takes long enough to be interrupted. For the
        // import row the content is replaced by a CSV of as many persons.
        QByteArray content = bookOf(1500000);
        if (file.endsWith(".csv")) {
            content = "First Name,Primary Email\n";
            for (int i = 0; i < 1500000; ++i)
                content += "Person " + QByteArray::number(i) + ",p" + QByteArray::number(i) + "@x.org\n";
        }
        // The cut leaves 12,388 bytes: three blocks of 4,096 and 100 more, so the new end lies
        // inside a block and not on its border.
        constexpr off_t kCutTo = 3 * 4096 + 100;
        bool met = false;
        for (int delayMs : {5, 10, 20, 30, 50, 80, 120, 200, 500}) {
            // Every attempt starts afresh, as the one before has cut the file or added to the
            // book. In the row for add, path is the book itself, so it is removed and written
            // again.
            QFile::remove(book_);
            writeFile(path, content);
            QProcess process;
            process.setWorkingDirectory(dir_.path());
            process.start(PENWICK_BOOK, QStringList{"--book", book_} + args);
            QVERIFY(process.waitForStarted());
            QThread::msleep(delayMs);
            QCOMPARE(::truncate(QFile::encodeName(path).constData(), kCutTo), 0);
            QVERIFY(process.waitForFinished(60000));
            // Reading a mapped page beyond a file's new end raises SIGBUS. A tool that died of it
            // would show here as no normal exit.
            QCOMPARE(process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(QDir(dir_.path()).entryList({"*.new"}, QDir::Files | QDir::Hidden), QStringList());
            // Success means that the cut did not meet the reading, so a longer delay is tried. The
            // check for leftover files above holds for these attempts too.
            if (process.exitCode() == 0)
                continue;
            QCOMPARE(process.exitCode(), 1);
            QCOMPARE(process.readAllStandardError(), QByteArray(message).replace("BOOK", QFile::encodeName(book_)));
            // The file still has the size it was cut to, so the tool has not put a book of its own
            // in its place. For the import, the next line asks that no book was made at all.
            QCOMPARE(QFileInfo(path).size(), qint64(kCutTo));
            QVERIFY(file != "cut.csv" || !QFile::exists(book_));
            met = true;
            break;
        }
        QVERIFY2(met, "no cut met the reading: make the file larger");
        QFile::remove(path);
    }

    // Without --book, the book beside the program, whatever the working directory.
    void bookBesideTheProgram()
    {
        QTemporaryDir home;
        // The program is copied into a folder of its own, so that the test can put a book beside
        // it without touching the build folder. The rights are set afterwards to make sure the
        // copy can be run.
        QVERIFY(QFile::copy(PENWICK_BOOK, home.filePath("penwick-book")));
        QVERIFY(QFile::setPermissions(home.filePath("penwick-book"), QFile::ExeOwner | QFile::ReadOwner));
        writeFile(home.filePath("dbase.htp"), "[Beside]\r\nemail=b@x\r\n");
        QProcess process;
        // The working directory differs from the program's folder on purpose: a tool that looked
        // for dbase.htp in the current directory would not print "Beside".
        process.setWorkingDirectory(dir_.path());
        process.start(home.filePath("penwick-book"), {"list"});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.readAllStandardOutput(), QByteArray("Beside\n"));
    }
};

QTEST_MAIN(TestCli)
#include "tst_cli.moc"
