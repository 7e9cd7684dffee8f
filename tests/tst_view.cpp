// The entry page, built from plain values: template lines, placeholders, escaping.
#include "view/entry_page.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <clocale>

namespace {

// Runs the three steps in the order they need: the text is split into lines, the placeholder lines
// are filled in place, and only then are the lines joined. The row tests and the locale test both
// build their pages through it.
QByteArray page(const QByteArray& templ, const QByteArray& name, const QByteArray& address)
{
    // The size is passed along, so a NUL byte inside the template reaches the splitter instead of
    // ending the view early.
    auto lines = entry_page::templateLines(std::string_view(templ.constData(), size_t(templ.size())));
    entry_page::fillPlaceholders(lines, name.toStdString(), address.toStdString());
    return QByteArray::fromStdString(entry_page::pageText(lines));
}

} // namespace

// Qt Test runs the private slots as tests; a slot named like another plus "_data" fills a table
// first, and its partner then runs once for each row.
class TestView : public QObject {
    Q_OBJECT

private slots:
    void templateLines_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArrayList>("lines");
        // No text gives no lines, not one empty line.
        QTest::newRow("empty") << QByteArray() << QByteArrayList();
        QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << QByteArrayList{"a", "b"};
        QTest::newRow("lone LF") << QByteArray("a\nb\n") << QByteArrayList{"a", "b"};
        QTest::newRow("lone CR") << QByteArray("a\rb\r") << QByteArrayList{"a", "b"};
        // Only CR followed by LF counts as one line end. Here LF ends "a", and the CR after it
        // ends an empty line before "b".
        QTest::newRow("LF then CR is a line end and an empty line") << QByteArray("a\n\rb") << QByteArrayList{"a", "", "b"};
        QTest::newRow("last line without a line end") << QByteArray("a\r\nb") << QByteArrayList{"a", "b"};
        QTest::newRow("blank lines kept") << QByteArray("\r\n\r\na\r\n") << QByteArrayList{"", "", "a"};
        // The size 9 is needed because the literal holds a NUL, where a plain conversion would
        // stop. "b" before the NUL still counts as a line; "c" and the whole line "d" after it are
        // dropped.
        QTest::newRow("text ends at NUL") << QByteArray("a\r\nb\0c\r\nd", 9) << QByteArrayList{"a", "b"};
        QTest::newRow("NUL first") << QByteArray("\0a", 2) << QByteArrayList();
        QTest::newRow("long line whole") << QByteArray(10000, 'x') << QByteArrayList{QByteArray(10000, 'x')};
    }
    void templateLines()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArrayList, lines);
        QByteArrayList got;
        for (const auto& line : entry_page::templateLines(std::string_view(content.constData(), size_t(content.size()))))
            got << QByteArray::fromStdString(line);
        QCOMPARE(got, lines);
    }

    void pages_data()
    {
        QTest::addColumn<QByteArray>("templ");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<QByteArray>("page");
        // Each line of the page ends in CR LF, even where the template had a lone LF or, as on its
        // last line, no line end.
        QTest::newRow("no placeholders") << QByteArray("<html>\n<b>x</b>") << QByteArray("Ann") << QByteArray("a@x")
                                         << QByteArray("<html>\r\n<b>x</b>\r\n");
        QTest::newRow("empty template") << QByteArray() << QByteArray("Ann") << QByteArray("a@x") << QByteArray();
        QTest::newRow("all three") << QByteArray("<p>\r\n&name\r\n&email\r\n&clickhere\r\n</p>")
                                   << QByteArray("Ann") << QByteArray("a@x")
                                   << QByteArray("<p>\r\nAnn\r\na@x\r\n <a href='mailto:a@x'>Click Here</a> \r\n</p>\r\n");
        QTest::newRow("any letter case") << QByteArray("&NAME\n&Email\n&ClickHere") << QByteArray("Ann")
                                         << QByteArray("a@x")
                                         << QByteArray("Ann\r\na@x\r\n <a href='mailto:a@x'>Click Here</a> \r\n");
        // A placeholder counts only when it is the whole line: a single blank before or after it
        // leaves the line as written.
        QTest::newRow("blanks or other text make an ordinary line")
            << QByteArray(" &name\n&name \n\t&email\n<b>&name</b>") << QByteArray("Ann") << QByteArray("a@x")
            << QByteArray(" &name\r\n&name \r\n\t&email\r\n<b>&name</b>\r\n");
        QTest::newRow("two name lines, others stay in place")
            << QByteArray("a\n&name\nb\n&name\nc") << QByteArray("Ann") << QByteArray("a@x")
            << QByteArray("a\r\nAnn\r\nb\r\nAnn\r\nc\r\n");
        // A filled-in value must not be taken for a placeholder itself: the name "&email" comes
        // out escaped, and only the template's own second line becomes the address.
        QTest::newRow("person named &email") << QByteArray("&name\n&email") << QByteArray("&email")
                                             << QByteArray("a@x") << QByteArray("&amp;email\r\na@x\r\n");
        QTest::newRow("markup escaped") << QByteArray("&name\n&email")
                                        << QByteArray("<b>Ann & \"Bo\"</b>") << QByteArray("o'neil@x")
                                        << QByteArray("&lt;b&gt;Ann &amp; &quot;Bo&quot;&lt;/b&gt;\r\no&#39;neil@x\r\n");
        // The target stands between single quotes, so a bare apostrophe would end the attribute.
        // It becomes %27 here, but &#39; where the address is shown as text.
        QTest::newRow("apostrophe in the link's target")
            << QByteArray("&clickhere") << QByteArray("Ann") << QByteArray("o'neil@x")
            << QByteArray(" <a href='mailto:o%27neil@x'>Click Here</a> \r\n");
        QTest::newRow("no address") << QByteArray("&email\n&clickhere") << QByteArray("Ann") << QByteArray()
                                    << QByteArray("\r\n <a href='mailto:'>Click Here</a> \r\n");
        QTest::newRow("CR-only template as CR LF")
            << QByteArray("<p>\r&name\r</p>\r") << QByteArray("Ann") << QByteArray() << QByteArray("<p>\r\nAnn\r\n</p>\r\n");
    }
    void pages()
    {
        QFETCH(QByteArray, templ);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, address);
        QFETCH(QByteArray, page);
        // The "::" is needed: QFETCH has declared a local variable "page" that hides the function.
        QCOMPARE(::page(templ, name, address), page);
    }

    // Every byte but letters, digits, "-._~" and "@" is percent-encoded in the target.
    void mailtoTargets_data()
    {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("plain") << QByteArray("a.b-c_d~e@x.org") << QByteArray("mailto:a.b-c_d~e@x.org");
        QTest::newRow("HTML's own characters") << QByteArray("'\"&<>") << QByteArray("mailto:%27%22%26%3C%3E");
        // Left bare, "?" would begin header fields and "#" a fragment; "%" becomes %25 so that it
        // can't be read as the start of an escape.
        QTest::newRow("header and fragment") << QByteArray("x@y?cc=z#f%") << QByteArray("mailto:x@y%3Fcc%3Dz%23f%25");
        // Bytes are encoded one by one, valid UTF-8 or not: the two bytes C3 A9 give %C3%A9, and
        // the single FC gives %FC.
        QTest::newRow("blank, UTF-8 and a Windows-1252 byte") << QByteArray(" \xC3\xA9\xFC")
                                                              << QByteArray("mailto:%20%C3%A9%FC");
        QTest::newRow("empty") << QByteArray("") << QByteArray("mailto:");
    }
    void mailtoTargets()
    {
        QFETCH(QByteArray, address);
        QFETCH(QByteArray, target);
        QCOMPARE(QByteArray::fromStdString(entry_page::mailtoTarget(address.toStdString())), target);
    }

    // The page reads the same under any language setting: in Turkish, the C library's
    // lower case of "I" is no "i", and in an 8-bit locale "\xE9" is a letter to it.
    void sameUnderAnEightBitLocale()
    {
        QTemporaryDir locales;
        const QString name = "tr_TR.ISO-8859-9";
        // A program that can't be started gives a negative result, so that skips the test too.
        // Nothing has been changed yet that would need restoring.
        if (QProcess::execute("localedef", {"-i", "tr_TR", "-f", "ISO-8859-9", locales.filePath(name)}) != 0)
            QSKIP("localedef cannot make an 8-bit locale here");
        const QByteArray savedPath = qgetenv("LOCPATH");
        // Copied into a string, since a later setlocale call may overwrite the text its result
        // points to.
        const std::string savedLocale = setlocale(LC_ALL, nullptr);
        // Must come before the setlocale call below, which finds the newly made locale through
        // this path.
        qputenv("LOCPATH", QFile::encodeName(locales.path()));
        // The result is only noted here: a failing QVERIFY returns at once and would leave the
        // locale and LOCPATH changed for the tests that follow.
        const bool set = setlocale(LC_ALL, name.toLatin1().constData()) != nullptr;
        const QByteArray built = page("&NAME\n&Email\n&CLICKHERE", "Ann", "\xE9@x");
        setlocale(LC_ALL, savedLocale.c_str());
        qputenv("LOCPATH", savedPath);
        // Without this check, a locale that was not set would let the comparison below pass under
        // the old one and prove nothing.
        QVERIFY(set);
        QCOMPARE(built, QByteArray("Ann\r\n\xE9@x\r\n <a href='mailto:%E9@x'>Click Here</a> \r\n"));
    }

    void longValuesShownCut()
    {
        // 4095 characters is the longest value shown whole.
        const std::string exact(4095, 'x');
        QCOMPARE(entry_page::shownOnPage(exact), exact);
        // Characters are counted, not bytes, and none is cut in half.
        const std::string wide = std::string(4094, 'x') + "\xC3\xA9\xC3\xA9";
        // The value has 4096 characters in 4098 bytes. The first 4095 stay, the last of them a
        // two-byte "\xC3\xA9", and an ellipsis (three bytes in UTF-8) follows them.
        QCOMPARE(entry_page::shownOnPage(wide), std::string(4094, 'x') + "\xC3\xA9\xE2\x80\xA6");
    }

    void urls()
    {
        QCOMPARE(QByteArray(entry_page::welcome_page),
                 QByteArray("about:<html><font face='verdana' size='2'><b>Welcome to the Penwick</b><hr>"
                            "Simply choose an item to the left to view it</html>"));
        QCOMPARE(entry_page::pageUrl(""), std::string("about:"));
        // The text goes behind "about:" as it is, with markup and line ends not encoded.
        QCOMPARE(entry_page::pageUrl("<p>\r\n"), std::string("about:<p>\r\n"));
    }
};

QTEST_MAIN(TestView)
#include "tst_view.moc"
