// The address file: how odd files read, what each change writes, and what a failed or
// refused write leaves behind.
#include "store/book.h"
#include "store/book_encoding.h"
#include "store/inifiles.h"
#include "platform/files.h"
#include "platform/sysutils.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <csignal>
#include <QElapsedTimer>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string bytes(const QByteArray& a)
{
    return a.toStdString();
}

QByteArrayList sectionsOf(const TIniFile& ini)
{
    TStringList names;
    ini.ReadSections(names);
    QByteArrayList result;
    for (const auto& name : names.Lines())
        result << QByteArray::fromStdString(name);
    return result;
}

// The names as the windows list them: the book read a piece at a time.
QByteArrayList listedNames(const std::string& path)
{
    // A second way to the names besides TIniFile::ReadSections; oddFiles requires both to give the
    // same list. They are copied out by pointer and length, as the packed list is gone once this
    // function returns.
    const PackedLines names = book::Book(path).names();
    QByteArrayList result;
    for (size_t i = 0; i < names.size(); ++i)
        result << QByteArray(names[i].data(), qsizetype(names[i].size()));
    return result;
}

// Gives the message of an Exception, or a null string when the action throws nothing, so comparing
// it with an expected text also fails when a write that should be refused goes through. Exceptions
// of other types pass on to the test.
QString messageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Exception& e) {
        return QString::fromStdString(e.Message());
    }
    return QString();
}

// Lowers the file-size limit for its lifetime; a write past it fails instead of
// killing the process.
class FileSizeLimit {
public:
    // Going over RLIMIT_FSIZE sends SIGXFSZ, whose default action ends the process; with the
    // signal ignored, the write fails with EFBIG instead. The soft limit alone is lowered, because
    // a process may raise that one again up to the hard limit, which the destructor relies on.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lower = saved_;
        lower.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_{};
};

} // namespace

// The tests share one temporary folder, and init clears the book's path before each test and each
// data row. It removes a file or a link but no folder, nor what lies beside the book, so a test
// that makes a folder at the path or at the lock's place has to clear it itself.
class TestStore : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString path_;

private slots:
    void init()
    {
        path_ = dir_.filePath("dbase.htp");
        QFile::remove(path_);
    }

    void missingFile()
    {
        // A file that does not exist reads as an empty one: the caller's default comes back and no
        // error is raised. The first write creates it, with CR LF line ends.
        TIniFile ini(bytes(path_.toLocal8Bit()));
        QVERIFY(sectionsOf(ini).isEmpty());
        QCOMPARE(ini.ReadString("Ann", "email", "none"), std::string("none"));
        QVERIFY(!ini.SectionExists("Ann"));
        ini.WriteString("Ann", "email", "ann@example.org");
        QCOMPARE(readFile(path_), QByteArray("[Ann]\r\nemail=ann@example.org\r\n"));
    }

    void folderAtThePathReadsAsEmpty()
    {
        QVERIFY(QDir().mkpath(path_));
        TIniFile ini(bytes(path_.toLocal8Bit()));
        QVERIFY(sectionsOf(ini).isEmpty());
        QCOMPARE(ini.ReadString("Ann", "email", ""), std::string());
        QVERIFY(QDir(path_).removeRecursively());
    }

    void oddFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArrayList>("sections");
        QTest::addColumn<QByteArray>("address");
        // What SectionExists must answer, which is not whether the header is there: a section
        // without a key line, such as [Ann] directly followed by [Bob], is listed and yet does not
        // exist, while a key other than email is enough.
        QTest::addColumn<bool>("exists");

        QTest::newRow("empty file") << QByteArray() << QByteArray("Ann") << QByteArrayList() << QByteArray() << false;
        QTest::newRow("CR LF") << QByteArray("[Ann]\r\nemail=a@x\r\n[Bob]\r\nemail=b@x\r\n") << QByteArray("Bob")
                               << QByteArrayList{"Ann", "Bob"} << QByteArray("b@x") << true;
        QTest::newRow("LF, CR and no last line end")
            << QByteArray("[Ann]\nemail=a@x\r[Bob]\r\nemail=b@x") << QByteArray("Bob")
            << QByteArrayList{"Ann", "Bob"} << QByteArray("b@x") << true;
        QTest::newRow("blank lines and blanks around lines")
            << QByteArray("\r\n  [Ann]  \r\n\r\n\t email = a@x  y  \r\n") << QByteArray("Ann")
            << QByteArrayList{"Ann"} << QByteArray("a@x  y") << true;
        // A header's name runs from the first [ to the last ] of the line, with the blanks around
        // it trimmed: "[a]b]" gives "a]b", "[Carol]]" gives "Carol]", and the x after [Bob] is
        // dropped. "[Dave" has no closing bracket and starts no section, so the address below it
        // belongs to "Carol]".
        QTest::newRow("header from first [ to last ]")
            << QByteArray("[ Alice ]\r\n[Bob]x\r\n[a]b]\r\n[Carol]]\r\n[Dave\r\nemail=d@x\r\n")
            << QByteArray("Carol]") << QByteArrayList{"Alice", "Bob", "a]b", "Carol]"} << QByteArray("d@x") << true;
        QTest::newRow("double quotes") << QByteArray("[A]\r\nemail=\"a@x\"\r\n") << QByteArray("A")
                                       << QByteArrayList{"A"} << QByteArray("a@x") << true;
        QTest::newRow("single quotes") << QByteArray("[A]\r\nemail='a@x'\r\n") << QByteArray("A")
                                       << QByteArrayList{"A"} << QByteArray("a@x") << true;
        QTest::newRow("mixed quotes kept") << QByteArray("[A]\r\nemail=\"a@x'\r\n") << QByteArray("A")
                                           << QByteArrayList{"A"} << QByteArray("\"a@x'") << true;
        QTest::newRow("lone quote kept") << QByteArray("[A]\r\nemail=\"\r\n") << QByteArray("A")
                                         << QByteArrayList{"A"} << QByteArray("\"") << true;
        QTest::newRow("comment is no key") << QByteArray("[A]\r\n;email=old\r\n") << QByteArray("A")
                                           << QByteArrayList{"A"} << QByteArray() << false;
        // A # does not start a comment as a semicolon does. "#email" is a key of its own name, so
        // the section exists although it has no email.
        QTest::newRow("# starts a key") << QByteArray("[A]\r\n#email=old\r\n") << QByteArray("A")
                                        << QByteArrayList{"A"} << QByteArray() << true;
        QTest::newRow("line without = is no key") << QByteArray("[A]\r\njust text\r\n") << QByteArray("A")
                                                  << QByteArrayList{"A"} << QByteArray() << false;
        QTest::newRow("keys above the first header")
            << QByteArray("email=stray@x\r\n[A]\r\n") << QByteArray("A") << QByteArrayList{"A"} << QByteArray() << false;
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF[A]\r\nemail=a@x\r\n") << QByteArray("a")
                                         << QByteArrayList{"A"} << QByteArray("a@x") << true;
        // Lookup ignores letter case, so both headers answer to "ann" and the first is used; the
        // list still shows both.
        QTest::newRow("duplicate headers: the first counts")
            << QByteArray("[Ann]\r\nemail=first@x\r\n[ANN]\r\nemail=second@x\r\n") << QByteArray("ann")
            << QByteArrayList{"Ann", "ANN"} << QByteArray("first@x") << true;
        QTest::newRow("first duplicate without the key")
            << QByteArray("[Ann]\r\n[Ann]\r\nemail=second@x\r\n") << QByteArray("Ann")
            << QByteArrayList{"Ann", "Ann"} << QByteArray() << false;
        QTest::newRow("header without key") << QByteArray("[Ann]\r\n[Bob]\r\nemail=b@x\r\n") << QByteArray("Ann")
                                            << QByteArrayList{"Ann", "Bob"} << QByteArray() << false;
        QTest::newRow("other key besides email")
            << QByteArray("[A]\r\nphone=1\r\nEMAIL=a@x\r\n") << QByteArray("a")
            << QByteArrayList{"A"} << QByteArray("a@x") << true;
        QTest::newRow("letter case, ASCII") << QByteArray("[Ann]\r\nemail=a@x\r\n") << QByteArray("ANN")
                                            << QByteArrayList{"Ann"} << QByteArray("a@x") << true;
        QTest::newRow("letter case, UTF-8") << QByteArray("[Jos\xC3\xA9]\r\nemail=j@x\r\n")
                                            << QByteArray("JOS\xC3\x89") << QByteArrayList{"Jos\xC3\xA9"}
                                            << QByteArray("j@x") << true;
        // The bytes FC and DC are ü and Ü in Windows-1252 and no valid UTF-8 here, so the letter
        // case has to be compared by that code page when a name is not UTF-8. The list returns the
        // bytes as they are in the file.
        QTest::newRow("letter case, Windows-1252") << QByteArray("[M\xFCller]\r\nemail=m@x\r\n")
                                                   << QByteArray("M\xDCLLER") << QByteArrayList{"M\xFCller"}
                                                   << QByteArray("m@x") << true;
        // C3 9C is Ü in UTF-8. Both names must be brought to characters before they are compared,
        // or the same name in two encodings would not match.
        QTest::newRow("Windows-1252 name asked in UTF-8") << QByteArray("[M\xFCller]\r\nemail=m@x\r\n")
                                                          << QByteArray("M\xC3\x9Cller") << QByteArrayList{"M\xFCller"}
                                                          << QByteArray("m@x") << true;
        QTest::newRow("blanks around the name asked") << QByteArray("[Alice]\r\nemail=a@x\r\n")
                                                      << QByteArray("  Alice ") << QByteArrayList{"Alice"}
                                                      << QByteArray("a@x") << true;
        // As the Windows functions read them: these blanks are trimmed, the no-break space is not.
        QTest::newRow("vertical tab, form feed and ^Z are blanks")
            << QByteArray("[\x0b""Alice\x0c]\r\nemail=a@x\x1a\r\n\x1a") << QByteArray("Alice")
            << QByteArrayList{"Alice"} << QByteArray("a@x") << true;
        // The literal is split after \xA0 because a hex escape takes in the hex digits that follow
        // it, and the A of Ann is one.
        QTest::newRow("no-break space is kept") << QByteArray("[\xA0""Ann]\r\nemail=a@x\r\n") << QByteArray("Ann")
                                                << QByteArrayList{"\xA0""Ann"} << QByteArray() << false;
        QTest::newRow("a header without a name is no person")
            << QByteArray("[Ann]\r\nemail=a@x\r\n[]\r\nemail=stray@x\r\n[ ]\r\n") << QByteArray("")
            << QByteArrayList{"Ann"} << QByteArray() << false;
        QTest::newRow("a line with an empty key is no key")
            << QByteArray("[Carol]\r\n=orphan\r\n") << QByteArray("Carol") << QByteArrayList{"Carol"}
            << QByteArray() << false;
        QTest::newRow("a key without = has no value")
            << QByteArray("[Dave]\r\nemail\r\n") << QByteArray("Dave") << QByteArrayList{"Dave"} << QByteArray()
            << false;
        // A line is a header only if its first character that is no blank is [. So [B], [C] and
        // [E] start nothing, and neither does "[F", which is not closed; "[D] ]" runs to its last
        // bracket and is trimmed to "D]".
        QTest::newRow("a bracket inside a line starts no section")
            << QByteArray("[A]\r\nemail=a@x [B]\r\nnote = [C]\r\nx [E]\r\n \t[D] ]\r[F\n") << QByteArray("A")
            << QByteArrayList{"A", "D]"} << QByteArray("a@x [B]") << true;
        QTest::newRow("stray text and lone brackets") << QByteArray("]\r\n[\r\n=\r\n[A]\r\n=\r\nemail=a@x\r\n")
                                                      << QByteArray("A") << QByteArrayList{"A"}
                                                      << QByteArray("a@x") << true;
    }
    void oddFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, query);
        QFETCH(QByteArrayList, sections);
        QFETCH(QByteArray, address);
        QFETCH(bool, exists);
        writeFile(path_, content);
        TIniFile ini(bytes(path_.toLocal8Bit()));
        QCOMPARE(sectionsOf(ini), sections);
        QCOMPARE(listedNames(bytes(path_.toLocal8Bit())), sections);
        QCOMPARE(QByteArray::fromStdString(ini.ReadString(bytes(query), "email", "")), address);
        QCOMPARE(ini.SectionExists(bytes(query)), exists);
        QCOMPARE(readFile(path_), content);
    }

    void changes_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");  // null: erase the section
        QTest::addColumn<QByteArray>("after");

        // The line ends are mixed, so the rows that use this book show that a change keeps the
        // ones it finds, bare LF included, while a line it adds ends in CR LF.
        const QByteArray book = "; my book\n[Ann]\nemail=a@x\nphone=1\n\n[Bob]\r\nemail=b@x\r\n";
        QTest::newRow("append") << book << QByteArray("Carol") << QByteArray("c@x")
                                << book + "[Carol]\r\nemail=c@x\r\n";
        QTest::newRow("append after a last line without line end")
            << QByteArray("[Ann]\r\nemail=a@x") << QByteArray("Bob") << QByteArray("b@x")
            << QByteArray("[Ann]\r\nemail=a@x\r\n[Bob]\r\nemail=b@x\r\n");
        QTest::newRow("replace keeps every other byte")
            << book << QByteArray("ANN") << QByteArray("new@x")
            << QByteArray("; my book\n[Ann]\nemail=new@x\nphone=1\n\n[Bob]\r\nemail=b@x\r\n");
        // The key's spelling survives but the blanks do not: those before the key, around the =
        // and after the value go, so "  EMail = old " becomes "EMail=new".
        QTest::newRow("replace keeps the key's spelling")
            << QByteArray("[Ann]\r\n  EMail = old \r\n") << QByteArray("Ann") << QByteArray("new")
            << QByteArray("[Ann]\r\nEMail=new\r\n");
        QTest::newRow("key into a header without key")
            << QByteArray("[Ann]\r\n[Bob]\r\nemail=b@x\r\n") << QByteArray("ann") << QByteArray("a@x")
            << QByteArray("[Ann]\r\nemail=a@x\r\n[Bob]\r\nemail=b@x\r\n");
        // The new line goes after phone=1, the last line that is not blank, so the gap before
        // [Bob] goes on separating the two sections.
        QTest::newRow("key after the section's last line, before its blank lines")
            << QByteArray("[Ann]\nphone=1\n\n\n[Bob]\n") << QByteArray("Ann") << QByteArray("a@x")
            << QByteArray("[Ann]\nphone=1\nemail=a@x\r\n\n\n[Bob]\n");
        QTest::newRow("key into a last section without line end")
            << QByteArray("[Ann]") << QByteArray("Ann") << QByteArray("a@x") << QByteArray("[Ann]\r\nemail=a@x\r\n");
        QTest::newRow("new name trimmed") << QByteArray() << QByteArray("  Bob ") << QByteArray("b@x")
                                          << QByteArray("[Bob]\r\nemail=b@x\r\n");
        QTest::newRow("name with blanks writes into the trimmed one")
            << QByteArray("[Alice]\r\nemail=a@x\r\n") << QByteArray(" Alice ") << QByteArray("n@x")
            << QByteArray("[Alice]\r\nemail=n@x\r\n");
        QTest::newRow("write uses the first of two duplicates")
            << QByteArray("[A]\r\nemail=1\r\n[a]\r\nemail=2\r\n") << QByteArray("A") << QByteArray("3")
            << QByteArray("[A]\r\nemail=3\r\n[a]\r\nemail=2\r\n");
        QTest::newRow("byte-order mark kept") << QByteArray("\xEF\xBB\xBF[A]\r\nemail=1\r\n") << QByteArray("A")
                                              << QByteArray("2") << QByteArray("\xEF\xBB\xBF[A]\r\nemail=2\r\n");
        // Reading treats "email" without = as having no value, yet a write must reuse that line
        // instead of adding a second one below it.
        QTest::newRow("a key line without = is filled") << QByteArray("[Dave]\r\n  email \r\n[Eve]\r\n")
                                                        << QByteArray("dave") << QByteArray("d@x")
                                                        << QByteArray("[Dave]\r\nemail=d@x\r\n[Eve]\r\n");
        // A byte-order mark alone counts as an empty text, so the line end that is put after an
        // unfinished last line is not due here.
        QTest::newRow("no line end after a lone byte-order mark")
            << QByteArray("\xEF\xBB\xBF") << QByteArray("Ann") << QByteArray("a@x")
            << QByteArray("\xEF\xBB\xBF[Ann]\r\nemail=a@x\r\n");
        QTest::newRow("a nameless header is never written into")
            << QByteArray("[]\r\n") << QByteArray("Ann") << QByteArray("a@x")
            << QByteArray("[]\r\n[Ann]\r\nemail=a@x\r\n");
        // A section ends right before the next header, so its comment, its other key and its blank
        // line go with it; x=1 above the first header belongs to no section and stays.
        QTest::newRow("erase a middle section with all its lines")
            << QByteArray("x=1\r\n[A]\r\nemail=a\r\n[B]\r\nemail=b\r\n;note\r\nphone=2\r\n\r\n[C]\r\nemail=c\r\n")
            << QByteArray("b") << QByteArray()
            << QByteArray("x=1\r\n[A]\r\nemail=a\r\n[C]\r\nemail=c\r\n");
        QTest::newRow("erase the last section") << QByteArray("[A]\nemail=a\n[B]\nemail=b") << QByteArray("B")
                                                << QByteArray() << QByteArray("[A]\nemail=a\n");
        QTest::newRow("erase every section leaves an empty file")
            << QByteArray("[A]\r\nemail=a\r\n") << QByteArray("A") << QByteArray() << QByteArray("");
        // One erasure takes one section. Afterwards the former second one is the first match, so a
        // lookup of "A" would find the address 2.
        QTest::newRow("erase the first of two duplicates")
            << QByteArray("[A]\r\nemail=1\r\n[a]\r\nemail=2\r\n") << QByteArray("a") << QByteArray()
            << QByteArray("[a]\r\nemail=2\r\n");
        QTest::newRow("erase an absent section") << QByteArray("[A]\nemail=a\n") << QByteArray("Z")
                                                 << QByteArray() << QByteArray("[A]\nemail=a\n");
        QTest::newRow("erase a Unicode name in other case")
            << QByteArray("[\xC3\xA9mile]\r\nemail=e\r\n[B]\r\n") << QByteArray("\xC3\x89MILE") << QByteArray()
            << QByteArray("[B]\r\n");
    }
    void changes()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, after);
        // A null array stands for a book that does not exist yet, so nothing is written
        // beforehand. This is why the rows tell a null array from an empty one, for the value as
        // well as for the book.
        if (!before.isNull())
            writeFile(path_, before);
        TIniFile ini(bytes(path_.toLocal8Bit()));
        if (value.isNull())
            ini.EraseSection(bytes(name));
        else
            ini.WriteString(bytes(name), "email", bytes(value));
        QCOMPARE(readFile(path_), after);
    }

    void roundTrips_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("blanks inside") << QByteArray("Ann  Marie Smith") << QByteArray("a  b@x");
        // Written as the header "[[a]b]]". Reading from the first [ to the last ] gives "[a]b]"
        // back, so brackets in a name need no escaping.
        QTest::newRow("brackets") << QByteArray("[a]b]") << QByteArray("x@y");
        QTest::newRow("opening bracket") << QByteArray("[x") << QByteArray("x@y");
        // The line becomes "email==;#[]". The value starts after the first =, and the semicolon
        // inside it does not begin a comment.
        QTest::newRow("equals, semicolon, hash") << QByteArray("a=b;c#d") << QByteArray("=;#[]");
        QTest::newRow("semicolon first") << QByteArray(";Ann") << QByteArray(";x");
        QTest::newRow("hash first") << QByteArray("#Ann") << QByteArray("#x");
        QTest::newRow("UTF-8") << QByteArray("Jos\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC") << QByteArray("j\xC3\xB6@x");
        QTest::newRow("Windows-1252") << QByteArray("M\xFCller") << QByteArray("m\xFC@x");
        QTest::newRow("long name and value") << QByteArray(5000, 'n') << QByteArray(10000, 'v');
    }
    void roundTrips()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        const QByteArray others = "[First]\r\nemail=f@x\r\n[Last]\r\nemail=l@x\r\n";
        writeFile(path_, others);
        TIniFile ini(bytes(path_.toLocal8Bit()));
        ini.WriteString(bytes(name), "email", bytes(value));
        QCOMPARE(sectionsOf(ini), (QByteArrayList{"First", "Last", name}));
        QCOMPARE(QByteArray::fromStdString(ini.ReadString(bytes(name), "email", "")), value);
        QVERIFY(ini.SectionExists(bytes(name)));
        QCOMPARE(ini.ReadString("Last", "email", ""), std::string("l@x"));
        ini.EraseSection(bytes(name));
        QCOMPARE(readFile(path_), others);
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("message");
        const QString lineBreak = "A name or an e-mail address cannot hold a line break";
        QTest::newRow("LF in the value") << QByteArray("Ann") << QByteArray("x\n[Injected]") << lineBreak;
        QTest::newRow("CR LF in the value") << QByteArray("Ann") << QByteArray("x\r\n[Injected]\r\nemail=y") << lineBreak;
        QTest::newRow("CR in the name") << QByteArray("An\rn") << QByteArray("a@x") << lineBreak;
        // The length is given because the plain constructor would stop at the NUL and pass "An", a
        // name without the character under test.
        QTest::newRow("NUL in the name") << QByteArray("An\0n", 4) << QByteArray("a@x")
                                         << "A name or an e-mail address cannot hold a NUL character";
        QTest::newRow("blanks alone") << QByteArray(" \t ") << QByteArray("a@x")
                                      << "A name cannot be empty or made of blanks alone";
        // The no-break space (C2 A0), the em space (E2 80 83) and ^Z count as blanks in this
        // check. That is wider than the trimming on reading, where a name in the file keeps the
        // no-break space in front of it.
        QTest::newRow("Unicode blanks alone") << QByteArray("\xC2\xA0 \xE2\x80\x83\x1a") << QByteArray("a@x")
                                              << "A name cannot be empty or made of blanks alone";
    }
    void refused()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QFETCH(QString, message);
        const QByteArray before = "email=stray\r\n[Ann]\r\nemail=a@x\r\n";
        writeFile(path_, before);
        TIniFile ini(bytes(path_.toLocal8Bit()));
        QCOMPARE(messageOf([&] { ini.WriteString(bytes(name), "email", bytes(value)); }), message);
        QCOMPARE(readFile(path_), before);
    }

    void writeFailures_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("folder where the file should be") << 0;
        QTest::newRow("path under a missing folder") << 1;
        QTest::newRow("file-size limit") << 2;
    }
    void writeFailures()
    {
        QFETCH(int, how);
        QString path = path_;
        QByteArray before;
        if (how == 0) {
            QVERIFY(QDir().mkpath(path));
        } else if (how == 1) {
            path = dir_.filePath("missing/dbase.htp");
        } else {
            before = "[Ann]\r\nemail=" + QByteArray(1000, 'a') + "\r\n";
            writeFile(path, before);
        }
        TIniFile ini(bytes(path.toLocal8Bit()));
        const QString expected = "Unable to write to " + path;
        {
            // The limit must be lifted before the checks below and the later tests, hence the
            // inner block; the pointer stays empty unless the row needs a limit.
            std::unique_ptr<FileSizeLimit> limit;
            // The book has 1015 bytes, so the limit is 1025. Bob's section adds 115 bytes (7 for
            // the header, 6 + 100 + 2 for the address line), and the 1130 bytes of the new book do
            // not fit.
            if (how == 2)
                limit = std::make_unique<FileSizeLimit>(before.size() + 10);
            QCOMPARE(messageOf([&] { ini.WriteString("Bob", "email", std::string(100, 'b')); }), expected);
            // Erasing Ann is not tried under the limit: it makes the book smaller, so the limit
            // gives it no reason to fail.
            if (how != 2)
                QCOMPARE(messageOf([&] { ini.EraseSection("Ann"); }), expected);
        }
        if (how == 0) {
            QVERIFY(QFileInfo(path).isDir());
            QVERIFY(QDir(path).removeRecursively());
        }
        if (how == 2)
            QCOMPARE(readFile(path), before);
        // No temporary or lock file is left behind.
        QCOMPARE(QDir(dir_.path()).entryList(QDir::Files), how == 2 ? QStringList{"dbase.htp"} : QStringList());
    }

    void permissionsKept()
    {
        writeFile(path_, "[Ann]\r\nemail=a@x\r\n");
        // The User flags are named beside the Owner ones because QFile::permissions reports both
        // for a file of the running user, and the comparison below is exact.
        const auto mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup;
        QVERIFY(QFile::setPermissions(path_, mode));
        TIniFile(bytes(path_.toLocal8Bit())).WriteString("Bob", "email", "b@x");
        QCOMPARE(QFile::permissions(path_), mode);
    }

    // Something other than a regular file at the book's or the lock's place is answered at
    // once, never waited on. A watchdog ends the test if anything blocks.
    void notRegularFilesNeverHang_data()
    {
        QTest::addColumn<int>("what");
        QTest::newRow("FIFO book") << 0;
        QTest::newRow("book linked to /dev/zero") << 1;
        QTest::newRow("folder at the lock's place") << 2;
    }
    void notRegularFilesNeverHang()
    {
        QFETCH(int, what);
        // Opening a FIFO for reading normally waits until somebody opens it for writing, and
        // /dev/zero delivers bytes without end, so a reader that did not look at the kind of file
        // would hang on either.
        if (what == 0)
            QCOMPARE(mkfifo(QFile::encodeName(path_).constData(), 0644), 0);
        else if (what == 1)
            QVERIFY(QFile::link("/dev/zero", path_));
        else
            QVERIFY(QDir().mkpath(path_ + ".lock"));
        // SIGALRM ends the whole process after 5 seconds, since the test cannot get control back
        // from a call that blocks. The alarm(0) below disarms it, or it would go off in a later
        // test.
        alarm(5);
        QElapsedTimer timer;
        timer.start();
        TIniFile ini(bytes(path_.toLocal8Bit()));
        QVERIFY(sectionsOf(ini).isEmpty());
        QCOMPARE(ini.ReadString("Ann", "email", "none"), std::string("none"));
        QCOMPARE(messageOf([&] { ini.WriteString("Ann", "email", "a@x"); }), "Unable to write to " + path_);
        QCOMPARE(messageOf([&] { ini.EraseSection("Ann"); }), "Unable to write to " + path_);
        alarm(0);
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed()) + " ms"));
        // For the link this removes the link itself, not its target. The folder at the lock's
        // place must go too, or the tests that follow would be refused their writes.
        QFile::remove(path_);
        QDir(path_ + ".lock").removeRecursively();
    }

    // Another program cuts a mapped file short: the pages past the cut read as zeros, not
    // as a SIGBUS that ends the process, and the mapping says it was cut; within the last
    // page a cut raises no fault at all, and is seen all the same.
    void mappedFileCutShort_data()
    {
        QTest::addColumn<qint64>("cutTo");
        // The mapped file has 16374 bytes, 10 short of four pages of 4096. A cut to 12388 lies
        // inside the fourth page, so no page vanishes; a cut to 4103 takes the third and fourth
        // away and leaves 7 bytes in the second. The value -1 stands for no cut.
        QTest::newRow("within the last page") << qint64(3 * 4096 + 100);
        QTest::newRow("a page and more") << qint64(4096 + 7);
        QTest::newRow("to nothing") << qint64(0);
        QTest::newRow("not cut") << qint64(-1);
    }
    void mappedFileCutShort()
    {
        QFETCH(qint64, cutTo);
        const QByteArray content(4 * 4096 - 10, 'x');
        writeFile(path_, content);
        MappedFile mapped;
        QCOMPARE(mapped.map(path_.toStdString()), FileRead::Read);
        if (cutTo >= 0)
            QCOMPARE(::truncate(QFile::encodeName(path_).constData(), cutTo), 0);
        const std::string_view read = mapped.bytes();
        QCOMPARE(read.size(), size_t(content.size()));
        // The view keeps the size the file had when it was mapped, whatever happens to the file
        // afterwards. With a cut to 4103 it must show 4103 times x and then 12271 zeros.
        const size_t kept = cutTo >= 0 ? size_t(cutTo) : read.size();
        QCOMPARE(std::count(read.begin(), read.begin() + kept, 'x'), qsizetype(kept));
        QCOMPARE(std::count(read.begin() + kept, read.end(), '\0'), qsizetype(read.size() - kept));
        QCOMPARE(mapped.cutShort(), cutTo >= 0);
    }

    void staleLockFileIsTaken()
    {
        // A lock file left behind by a writer that died (here in the form an older version
        // left: the process number of a process long gone).
        writeFile(path_ + ".lock", "999999\nPenwick\nhost\n");
        // A lock file that merely exists must not stop a writer; what counts is whether somebody
        // still holds the lock. Once the write is done, the file is gone.
        QCOMPARE(book::Book(bytes(path_.toLocal8Bit())).add("Ann", "a@x"), book::Outcome::Done);
        QCOMPARE(readFile(path_), QByteArray("[Ann]\r\nemail=a@x\r\n"));
        QVERIFY(!QFile::exists(path_ + ".lock"));
    }

    void linkedBookIsLockedAndWrittenWhereItLies()
    {
        QTemporaryDir elsewhere;
        const QString real = elsewhere.filePath("book.htp");
        writeFile(real, "[Ann]\r\nemail=a@x\r\n");
        QVERIFY(QFile::link(real, path_));
        TIniFile ini(bytes(path_.toLocal8Bit()));
        QCOMPARE(book::Book(ini.FileName()).add("Bob", "b@x"), book::Outcome::Done);
        // The write must go to the link's target. Putting a new file at path_ itself would turn
        // the link into a separate book and leave the real one unchanged.
        QVERIFY(QFileInfo(path_).isSymLink());
        QCOMPARE(readFile(real), QByteArray("[Ann]\r\nemail=a@x\r\n[Bob]\r\nemail=b@x\r\n"));
        // The lock lies beside the file written: taken there, the write cannot go on.
        QVERIFY(QDir().mkpath(real + ".lock"));
        // The message names the path the program was given, not the link's target, although the
        // obstacle lies beside the target.
        QCOMPARE(messageOf([&] { ini.EraseSection("Ann"); }), "Unable to write to " + path_);
        QFile::remove(path_);
    }

    void ownerGroupAndModeKept()
    {
        writeFile(path_, "[Ann]\r\nemail=a@x\r\n");
        const QByteArray path = QFile::encodeName(path_);
        QCOMPARE(chmod(path.constData(), 0640), 0);
        // Giving a file to another user takes privileges, so without them the test stops here. A
        // write that puts a new file in the old one's place would leave it to the running user
        // unless it sets owner and group again.
        QCOMPARE(chown(path.constData(), 4321, 8765), 0);  // another user's book
        TIniFile(bytes(path_.toLocal8Bit())).WriteString("Bob", "email", "b@x");
        struct stat info {};
        QCOMPARE(stat(path.constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0640));
        QCOMPARE(info.st_uid, uid_t(4321));
        QCOMPARE(info.st_gid, gid_t(8765));
        QCOMPARE(readFile(path_), QByteArray("[Ann]\r\nemail=a@x\r\n[Bob]\r\nemail=b@x\r\n"));
    }

    void readOnlyBookIsNotWritten_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("0444") << 0444;
        QTest::newRow("0400") << 0400;
        // For a file's owner the system looks at the owner's bits alone, so the write bits of the
        // group and of others do not help.
        QTest::newRow("0466: others may write, its owner not") << 0466;
    }
    void readOnlyBookIsNotWritten()
    {
        QFETCH(int, mode);
        const QByteArray before = "[Ann]\r\nemail=a@x\r\n";
        writeFile(path_, before);
        QCOMPARE(chmod(QFile::encodeName(path_).constData(), mode_t(mode)), 0);
        TIniFile ini(bytes(path_.toLocal8Bit()));
        QCOMPARE(ini.ReadString("Ann", "email", ""), std::string("a@x"));
        const QString refused = "Unable to write to " + path_;
        // Root may write to such a file in spite of its mode, so the refusal cannot be left to a
        // failing open: the mode itself has to be looked at.
        QCOMPARE(messageOf([&] { ini.WriteString("Bob", "email", "b@x"); }), refused);
        QCOMPARE(messageOf([&] { ini.EraseSection("Ann"); }), refused);
        QCOMPARE(readFile(path_), before);
        struct stat info {};
        QCOMPARE(stat(QFile::encodeName(path_).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(mode));
    }

    void utf16Book_data()
    {
        QTest::addColumn<bool>("littleEndian");
        QTest::newRow("UTF-16LE") << true;
        QTest::newRow("UTF-16BE") << false;
    }
    void utf16Book()
    {
        QFETCH(bool, littleEndian);
        // A QString holds UTF-16 units, so a character above U+FFFF passes as its two surrogates
        // without extra work. U+00F6 becomes F6 00 in little endian and 00 F6 in big endian, after
        // the mark FF FE or FE FF.
        auto utf16 = [&](const QString& text) {
            QByteArray out = littleEndian ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
            for (const QChar c : text) {
                const char high = char(c.unicode() >> 8), low = char(c.unicode() & 0xFF);
                out += littleEndian ? low : high;
                out += littleEndian ? high : low;
            }
            return out;
        };
        const QString before = QString::fromUtf8("; from Notepad\r\n[Ann]\r\nemail=a@x\r\n[J\u00f6rg \U0001F600]\r\nemail=j@x\r\n");
        writeFile(path_, utf16(before));
        TIniFile ini(bytes(path_.toLocal8Bit()));
        QCOMPARE(sectionsOf(ini), (QByteArrayList{"Ann", "J\xC3\xB6rg \xF0\x9F\x98\x80"}));
        QCOMPARE(ini.ReadString("J\xC3\x96RG \xF0\x9F\x98\x80", "email", ""), std::string("j@x"));
        QCOMPARE(book::Book(ini.FileName()).add("Zo\xC3\xAB", "z@x"), book::Outcome::Done);
        // The new section must take on the book's own encoding and byte order, though name and
        // address were handed over as UTF-8; UTF-8 bytes among UTF-16 units would garble the text.
        QCOMPARE(readFile(path_), utf16(before + QString::fromUtf8("[Zo\u00eb]\r\nemail=z@x\r\n")));
        ini.EraseSection("ann");
        QCOMPARE(readFile(path_), utf16(QString::fromUtf8("; from Notepad\r\n[J\u00f6rg \U0001F600]\r\nemail=j@x\r\n[Zo\u00eb]\r\nemail=z@x\r\n")));

        // Broken UTF-16 is read as well as it goes, and never written.
        const QByteArray broken = utf16("[Ann]\r\nemail=a@x\r\n") + "x";
        // The extra x leaves half a unit at the end. Text read from it holds a replacement
        // character there, so writing it back would lose the byte; hence the refusal, with the
        // book left as it was.
        writeFile(path_, broken);
        QCOMPARE(sectionsOf(ini), QByteArrayList{"Ann"});
        QVERIFY(messageOf([&] { ini.WriteString("Bob", "email", "b@x"); }).startsWith("Unable to write to " + path_));
        QCOMPARE(readFile(path_), broken);
    }

    // A UTF-16 book's text, character by character: what cannot be read becomes U+FFFD
    // and makes the text inexact; an exact text is written back to the very same bytes.
    void utf16Text_data()
    {
        QTest::addColumn<QByteArray>("body");  // UTF-16LE, without the byte-order mark
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("exact");
        QTest::newRow("plain") << QByteArray("A\0\xE9\0\xAC\x20", 6) << QByteArray("A\xC3\xA9\xE2\x82\xAC") << true;
        // The units are D83D and DE00. In hex, 10000 + 3D * 400 + 200 gives 1F600, one character
        // of four bytes in UTF-8.
        QTest::newRow("surrogate pair") << QByteArray("\x3D\xD8\x00\xDE", 4) << QByteArray("\xF0\x9F\x98\x80") << true;
        QTest::newRow("empty") << QByteArray() << QByteArray() << true;
        // The test puts another mark in front of this body. That first one is taken off as the
        // sign of the encoding; the second is text and must survive, or the book could not be
        // written back the same.
        QTest::newRow("a byte-order mark in the text stays") << QByteArray("\xFF\xFE" "A\0", 4)
                                                             << QByteArray("\xEF\xBB\xBF" "A") << true;
        QTest::newRow("lone high surrogate") << QByteArray("\x00\xD8" "A\0", 4) << QByteArray("\xEF\xBF\xBD" "A") << false;
        QTest::newRow("lone low surrogate at the end") << QByteArray("A\0\x00\xDC", 4) << QByteArray("A\xEF\xBF\xBD") << false;
        // D800 is followed by another high surrogate, so it is replaced alone. Reading goes on
        // with the very next unit, and D83D DE00 still forms its pair.
        QTest::newRow("high, then a pair") << QByteArray("\x00\xD8\x3D\xD8\x00\xDE", 6)
                                           << QByteArray("\xEF\xBF\xBD\xF0\x9F\x98\x80") << false;
        QTest::newRow("odd last byte") << QByteArray("A\0x", 3) << QByteArray("A\xEF\xBF\xBD") << false;
        QTest::newRow("one byte") << QByteArray("x") << QByteArray("\xEF\xBF\xBD") << false;
    }
    void utf16Text()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, text);
        QFETCH(bool, exact);
        QByteArray bigEndian = body;
        // Swaps the bytes of each full unit. With a body of 3 bytes the loop stops at i = 2, so
        // the odd last byte keeps its place in both byte orders.
        for (qsizetype i = 0; i + 1 < bigEndian.size(); i += 2)
            std::swap(bigEndian[i], bigEndian[i + 1]);
        for (const QByteArray& book : {"\xFF\xFE" + body, "\xFE\xFF" + bigEndian}) {
            const book_encoding::Text read = book_encoding::decode(book);
            QCOMPARE(read.text, text);
            QCOMPARE(read.exact, exact);
            // An inexact text cannot be turned back, as U+FFFD no longer tells which bytes it
            // replaced.
            if (exact)
                QCOMPARE(QByteArray::fromStdString(book_encoding::encode(read.encoding, read.text.toStdString())), book);
        }
    }

    void folderNameThatIsNotUtf8()
    {
        const QByteArray folder = QFile::encodeName(dir_.path()) + "/lat\xe9in1";
        // The folder is made by mkdir from raw bytes, since E9 followed by an "i" is no valid
        // UTF-8 and might not come through a QString unchanged.
        QCOMPARE(mkdir(folder.constData(), 0755), 0);
        const std::string book = bytes(folder) + "/dbase.htp";
        TIniFile ini(book);
        QCOMPARE(book::Book(book).add("Ann", "a@x"), book::Outcome::Done);
        QCOMPARE(ini.ReadString("Ann", "email", ""), std::string("a@x"));
        QCOMPARE(sectionsOf(ini), QByteArrayList{"Ann"});
        struct stat info {};
        QCOMPARE(stat(book.c_str(), &info), 0);  // the very bytes, not a decoded look-alike
        ini.EraseSection("Ann");
        QCOMPARE(sectionsOf(ini), QByteArrayList());
        QCOMPARE(unlink(book.c_str()), 0);
        // rmdir takes empty folders only, so its success also shows that no lock or temporary file
        // was left beside the book.
        QCOMPARE(rmdir(folder.constData()), 0);
    }

    void noCapOnNamesOrValues()
    {
        QByteArray book;
        // Builds 20000 sections with the addresses p0@x to p19999@x. A reader that stopped at a
        // fixed number or size would miss the count and the last name, and the lookup has to get
        // through to the very last section.
        for (int i = 0; i < 20000; ++i)
            book += "[Person number " + QByteArray::number(i) + "]\r\nemail=p" + QByteArray::number(i) + "@x\r\n";
        writeFile(path_, book);
        TIniFile ini(bytes(path_.toLocal8Bit()));
        const auto names = sectionsOf(ini);
        QCOMPARE(names.size(), 20000);
        QCOMPARE(names.last(), QByteArray("Person number 19999"));
        QCOMPARE(ini.ReadString("person number 19999", "email", ""), std::string("p19999@x"));
    }
};

QTEST_MAIN(TestStore)
#include "tst_store.moc"
