// The formats persons come in and go out in: each fixture as its program writes it
// against the persons read and the entries left out, the format found from the content,
// and each writer's output read back by its reader.
#include "formats/format.h"

#include <QDir>
#include <QtTest>

namespace {

std::string_view viewOf(const QByteArray& bytes)
{
    return std::string_view(bytes.constData(), size_t(bytes.size()));
}

// What reading gives, one line each, as the fixtures' .expected files hold it: "format:
// NAME" (or "format: none"), then "name <address>" for a person and "skipped LINE: why"
// for an entry left out, or only "error LINE: what" when the input is refused.
QStringList readingOf(const QByteArray& input)
{
    const formats::Format* format = formats::foundIn(viewOf(input));
    if (!format)
        return {"format: none"};
    QStringList out{"format: " + QString::fromUtf8(format->name.data(), qsizetype(format->name.size()))};
    QStringList persons;
    const formats::Reading reading = format->read(viewOf(input), {}, [&](formats::Person& person) {
        persons << QString::fromStdString(person.name + " <" + person.address + ">");
    });
    if (reading.error)
        return out << QString("error %1: %2").arg(reading.error->line).arg(QString::fromStdString(reading.error->what));
    out << persons;
    for (const formats::Problem& entry : reading.skipped)
        out << QString("skipped %1: %2").arg(entry.line).arg(QString::fromStdString(entry.what));
    return out;
}

} // namespace

class TestFormats : public QObject {
    Q_OBJECT

private slots:
    // Files as Thunderbird, Google Contacts, Outlook, abook and mutt write them, and one
    // for each way a file is not sound (fixtures/formats/NAME.* beside NAME.expected).
    void fixtures_data()
    {
        QTest::addColumn<QString>("file");
        const QDir dir(QString(FIXTURES) + "/formats");
        const QStringList files = dir.entryList(QDir::Files, QDir::Name).filter(QRegularExpression("^(?!.*\\.expected$)"));
        QVERIFY(!files.isEmpty());
        for (const QString& file : files)
            QTest::newRow(qPrintable(file)) << dir.filePath(file);
    }
    void fixtures()
    {
        QFETCH(QString, file);
        QFile input(file);
        QFile expected(file.left(file.lastIndexOf('.') > file.lastIndexOf('/') ? file.lastIndexOf('.') : file.size())
                       + ".expected");
        QVERIFY(input.open(QIODevice::ReadOnly));
        QVERIFY2(expected.open(QIODevice::ReadOnly), qPrintable(expected.fileName()));
        QCOMPARE(readingOf(input.readAll()), QString::fromUtf8(expected.readAll()).split('\n', Qt::SkipEmptyParts));
    }

    // The format comes from the first lines, whatever they are called; only text with
    // nothing in it reads as nothing.
    void formatFound_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("format");
        QTest::newRow("vCard, lower case, after blank lines") << QByteArray("\r\n\r\nbegin:vcard\r\n") << "vcard";
        QTest::newRow("vCard in UTF-16") << QByteArray("\xFF\xFE" "B\0E\0G\0I\0N\0:\0V\0C\0A\0R\0D\0\r\0\n\0", 26) << "vcard";
        QTest::newRow("LDIF after a comment") << QByteArray("# exported\ndn: cn=A\n") << "ldif";
        QTest::newRow("LDIF, version first") << QByteArray("version: 1\n") << "ldif";
        QTest::newRow("mutt, source first") << QByteArray("source ~/a\nalias a b@x\n") << "mutt";
        QTest::newRow("CSV after a byte-order mark") << QByteArray("\xEF\xBB\xBFName;E-mail\n") << "csv";
        QTest::newRow("CSV in UTF-16BE without a mark") << QByteArray("\0N\0a\0m\0e\0;\0E\0-\0m\0a\0i\0l\0\n", 22) << "csv";
        QTest::newRow("LDIF in UTF-16LE without a mark") << QByteArray("d\0n\0:\0 \0c\0n\0=\0A\0\n\0", 18) << "ldif";
        QTest::newRow("blank lines alone") << QByteArray("\n \n") << "vcard";
        QTest::newRow("a line of text") << QByteArray("hello\n") << "none";
    }
    void formatFound()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, format);
        const formats::Format* found = formats::foundIn(viewOf(input));
        QCOMPARE(found ? QString::fromUtf8(found->name.data(), qsizetype(found->name.size())) : QString("none"), format);
    }

    // What each writer writes, its reader reads back: the same persons, the format found
    // from the content.
    void roundTrips_data()
    {
        QTest::addColumn<QString>("format");
        for (const formats::Format* format : formats::all())
            QTest::newRow(format->name.data()) << QString::fromUtf8(format->name.data(), qsizetype(format->name.size()));
    }
    void roundTrips()
    {
        QFETCH(QString, format);
        const std::vector<std::pair<std::string, std::string>> persons{
            {"Ann Smith", "ann@example.org"},
            {"Smith, Ann; Jr", "s;x,y@example.org"},
            {"J\xC3\xB6rg \xE6\x97\xA5\xE6\x9C\xAC", "j\xC3\xB6@example.org"},
            {"O'Brien \"Bob\" #1 `x` $HOME \\ end", "bob@example.org"},
            {"=SUM(A1) <Eve>: Mallory", "eve@example.org"},
            {" Leading blank", ":colon@example.org"},
            {"Tab\there", "tab@example.org"},
            {"Ann Smith", "same-key@example.org"},
            {std::string(300, 'L'), "long@example.org"},
            {"Angle Brackets", "<ang@example.org>"},
            {"Greater Than", "x>y@example.org"},
            {"Colons", "a:::b@example.org"},
            {"+1 555 0100", "@at@example.org"},
            {"-minus", "=x@example.org"},
            {"'=Quoted Already", "''+two@example.org"},
            {"'Apostrophe", "'plain@example.org"},
        };
        const formats::Format* writing = formats::named(format.toStdString());
        QVERIFY(writing);
        std::string out;
        const auto writer = writing->writer();
        writer->begin(out);
        for (const auto& [name, address] : persons)
            writer->append(out, name, address);
        QCOMPARE(formats::foundIn(out), writing);
        std::vector<std::pair<std::string, std::string>> read;
        const formats::Reading reading = writing->read(out, {}, [&](formats::Person& person) {
            read.emplace_back(person.name, person.address);
        });
        QVERIFY(!reading.error);
        QVERIFY(reading.skipped.empty());
        // A name's blanks around are no part of it, in the book as in every format.
        auto expected = persons;
        expected[5].first = "Leading blank";
        QCOMPARE(read, expected);
    }

    // A value a spreadsheet would take for a formula is written behind an apostrophe
    // (Thunderbird's columns: first, last and display name, then the address fifth).
    void csvFormulas_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("row");
        QTest::newRow("a formula for a name") << R"x(=HYPERLINK("http://evil.example/"))x" << "h@example.org"
                                              << R"x(,,"'=HYPERLINK(""http://evil.example/"")",,h@example.org)x";
        QTest::newRow("plus, minus, at") << "+1 -2" << "@x@example.org" << "'+1,'-2,'+1 -2,,'@x@example.org";
        QTest::newRow("a tab first") << "\tTab" << "t@example.org" << ",,\"'\tTab\",,t@example.org";
        QTest::newRow("apostrophes before a formula") << "''=1" << "a@example.org" << ",,'''=1,,a@example.org";
        QTest::newRow("nothing to guard") << "O'Brien x=1" << "a-b@example.org"
                                          << "O'Brien,x=1,O'Brien x=1,,a-b@example.org";
    }
    void csvFormulas()
    {
        QFETCH(QString, name);
        QFETCH(QString, address);
        QFETCH(QString, row);
        std::string out;
        formats::named("csv")->writer()->append(out, name.toStdString(), address.toStdString());
        QCOMPARE(QString::fromStdString(out).section(",,,", 0, 0), row);
    }

    // The keys of an export of mutt aliases, in the order the persons are written: the
    // name's letters and digits in lower case, those beyond the Basic Multilingual Plane
    // too; "-2", "-3"... after a key met before, passing over a key a name gave itself.
    void muttKeys_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("words") << QStringList{"Ann Smith", "J\u00F6rg-Peter  M\u00FCller!"}
                               << QStringList{"ann-smith", "j\u00F6rg-peter-m\u00FCller"};
        QTest::newRow("letters beyond the BMP") << QStringList{"\U0001D400\U0001D425\U0001D422\U0001D41C\U0001D41E", "\U0001D7CF\U0001D7D0 x"}
                                                << QStringList{"\U0001D400\U0001D425\U0001D422\U0001D41C\U0001D41E", "\U0001D7CF\U0001D7D0-x"};
        QTest::newRow("no letters") << QStringList{"!!", "??", "Person 3", "**", "&&"}
                                    << QStringList{"person", "person-2", "person-3", "person-4", "person-5"};
        QTest::newRow("a key given by a name first") << QStringList{"Person 2", "#", "Ann", "$", "ann"}
                                                     << QStringList{"person-2", "person", "ann", "person-3", "ann-2"};
    }
    void muttKeys()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, keys);
        std::string out;
        const auto writer = formats::named("mutt")->writer();
        for (const QString& name : names)
            writer->append(out, name.toStdString(), "a@example.org");
        QStringList written;
        for (const QString& line : QString::fromStdString(out).split('\n', Qt::SkipEmptyParts))
            written << line.section(' ', 1, 1);
        QCOMPARE(written, keys);
    }
};

QTEST_MAIN(TestFormats)
#include "tst_formats.moc"
