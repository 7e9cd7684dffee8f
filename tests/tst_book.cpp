// The book of persons: what an add comes to, finding a name, and adding many at once.
#include "store/book.h"
#include "platform/sysutils.h"
#include "add_cases.h"
#include "test_files.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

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
    }
    return {};
}

QByteArrayList namesIn(const book::Book& book)
{
    QByteArrayList names;
    for (const auto& name : book.names())
        names << QByteArray::fromStdString(name);
    return names;
}

} // namespace

class TestBook : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString path_;

    book::Book book() const { return book::Book(path_.toStdString()); }

private slots:
    void init()
    {
        path_ = dir_.filePath("dbase.htp");
        QFile::remove(path_);
    }

    void add_data() { addCases(); }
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
            QCOMPARE(QString("refused"), outcome);
            QCOMPARE(QString::fromStdString(WithFullStop(refused.Message())), message);
        }
        QCOMPARE(readFile(path_), after);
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
        QTest::newRow("two equal but for case: the first") << QByteArray("ann") << 0;
        QTest::newRow("Windows-1252 name typed in UTF-8") << QByteArray("M\xC3\x9CLLER") << 3;
        QTest::newRow("first letters only") << QByteArray("Bob") << -1;
        QTest::newRow("empty") << QByteArray() << -1;
        QTest::newRow("blanks alone") << QByteArray("  ") << -1;
    }
    void find()
    {
        QFETCH(QByteArray, typed);
        QFETCH(int, found);
        writeFile(path_, "[Ann]\r\nemail=first@x\r\n[Bob Smith]\r\nemail=b@x\r\n[ANN]\r\nemail=second@x\r\n"
                         "[M\xFCller]\r\n");
        const std::vector<std::string> names = book().names();
        QCOMPARE(book::indexOf(names, typed.toStdString()), found);
        const auto address = book().addressOf(typed.toStdString());
        QCOMPARE(address.has_value(), found != -1);
        if (address)
            QCOMPARE(*address, std::string(found == 0 ? "first@x" : found == 1 ? "b@x" : ""));
    }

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
        book::Book book = this->book();
        QCOMPARE(book.add("ANN", "new@x"), book::Outcome::AlreadyThere);
        QCOMPARE(book.add("bob", "b@x"), book::Outcome::Done);
        QCOMPARE(book.add(" Carol ", "c@x"), book::Outcome::Done);
        QCOMPARE(readFile(path_), QByteArray("[Ann]\r\nemail=a@x\r\n[Bob]\r\nemail=b@x\r\n[Carol]\r\nemail=c@x\r\n"));
        // Many at once: those already there, and a second of one name, are left out.
        const std::vector<book::Person> many{{"Dave", "d@x"}, {"carol", "x@x"}, {"DAVE", "y@x"}, {"Eve", ""}};
        QCOMPARE(book.whichAreNew(many), (std::vector<bool>{true, false, false, true}));
        QCOMPARE(book.addMany(many), (std::vector<bool>{true, false, false, true}));
        QCOMPARE(namesIn(book), (QByteArrayList{"Ann", "Bob", "Carol", "Dave", "Eve"}));
        QCOMPARE(book.addressOf("dave"), std::optional<std::string>("d@x"));
        // One text that cannot be stored refuses the whole write.
        const QByteArray before = readFile(path_);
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
        QTest::newRow("in file order, whatever the order asked")
            << QByteArray("[A]\r\n[B]\r\nemail=b@x\r\n[C]\r\n") << QByteArrayList{"c", "D", "a"}
            << QByteArray("[A]\r\nemail=a@x\r\n[B]\r\nemail=b@x\r\n[C]\r\nemail=c@x\r\n[D]\r\nemail=D@x\r\n");
        QTest::newRow("a line that is only the key keeps its spelling")
            << QByteArray("[A]\r\n  EMail \r\n[B]\r\n") << QByteArrayList{"A"}
            << QByteArray("[A]\r\nEMail=A@x\r\n[B]\r\n");
        QTest::newRow("after the last line that is not blank")
            << QByteArray("[A]\n;note\n\n\n[B]\n") << QByteArrayList{"A", "B"}
            << QByteArray("[A]\n;note\nemail=A@x\r\n\n\n[B]\nemail=B@x\r\n");
        QTest::newRow("only the first of two headers of one name")
            << QByteArray("[A]\r\n[a]\r\n") << QByteArrayList{"a"} << QByteArray("[A]\r\nemail=a@x\r\n[a]\r\n");
        QTest::newRow("last header without line end, a new person after it")
            << QByteArray("[A]") << QByteArrayList{"B", "A"} << QByteArray("[A]\r\nemail=A@x\r\n[B]\r\nemail=B@x\r\n");
        QTest::newRow("last line of blanks without line end")
            << QByteArray("[A]\r\n  ") << QByteArrayList{"A", "B"}
            << QByteArray("[A]\r\nemail=A@x\r\n  \r\n[B]\r\nemail=B@x\r\n");
        // Books larger than the pieces the new content is written in: the file's own
        // bytes go out as they lie, between the new lines.
        QByteArray many;
        for (int i = 0; i < 4000; ++i)
            many += "[P" + QByteArray::number(i) + "]\r\nemail=p" + QByteArray::number(i) + "@x\r\n";
        QTest::newRow("a large book, filled and added to")
            << "[A]\r\n" + many + "[C]\r\n" + many << QByteArrayList{"c", "D", "a"}
            << "[A]\r\nemail=a@x\r\n" + many + "[C]\r\nemail=c@x\r\n" + many + "[D]\r\nemail=D@x\r\n";
        QTest::newRow("a large book whose last line has no line end")
            << many + "[Z]" << QByteArrayList{"B"} << many + "[Z]\r\n[B]\r\nemail=B@x\r\n";
    }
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
};

QTEST_MAIN(TestBook)
#include "tst_book.moc"
