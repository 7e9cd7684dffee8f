// The book under faults: a writer killed at random moments, and two writers at once.
#include "store/inifiles.h"
#include "test_files.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <set>

namespace {

std::set<std::string> namesIn(const QString& path)
{
    TStringList names;
    TIniFile(path.toStdString()).ReadSections(names);
    return std::set<std::string>(names.Lines().begin(), names.Lines().end());
}

QStringList confirmed(QProcess& writer)
{
    return QString::fromUtf8(writer.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// Whole sections only: a header line and its address line, each ended by CR LF.
bool wellFormed(const QByteArray& book)
{
    static const QRegularExpression shape(QStringLiteral("\\A(\\[[^\\r\\n\\]]+\\]\\r\\nemail=[^\\r\\n]*\\r\\n)*\\z"));
    return shape.match(QString::fromUtf8(book)).hasMatch();
}

} // namespace

class TestFaults : public QObject {
    Q_OBJECT

private slots:
    void killedWriterNeverLeavesABrokenBook()
    {
        QTemporaryDir dir;
        const QString book = dir.filePath("dbase.htp");
        writeFile(book, bookOf(20000));  // each write takes a while to land
        std::set<std::string> added;
        for (int round = 0; round < 100; ++round) {
            QProcess writer;
            writer.start(BOOK_WRITER, {book, "Round" + QString::number(round), "1000"});
            QVERIFY(writer.waitForStarted());
            // Killed at a random moment after its first write has landed, so that the kills
            // fall among writes however long the process takes to start.
            QVERIFY(writer.waitForReadyRead(30000));
            QTest::qWait(int(QRandomGenerator::global()->bounded(0, 40)));
            writer.kill();
            QVERIFY(writer.waitForFinished());
            for (const QString& name : confirmed(writer))
                added.insert(name.toStdString());

            const QByteArray content = readFile(book);
            QVERIFY2(wellFormed(content), qPrintable("round " + QString::number(round)));
            const auto names = namesIn(book);
            QVERIFY(names.count("Existing 0") && names.count("Existing 19999"));
            for (const auto& name : added)
                QVERIFY2(names.count(name), name.c_str());
        }
        qInfo() << "writes confirmed before the kills:" << added.size();
        QVERIFY(!added.empty());
    }

    void twoWritersAtOnceLoseNothing()
    {
        QTemporaryDir dir;
        const QString book = dir.filePath("dbase.htp");
        QProcess first, second;
        first.start(BOOK_WRITER, {book, "First", "500"});
        second.start(BOOK_WRITER, {book, "Second", "500"});
        QVERIFY(first.waitForFinished(120000));
        QVERIFY(second.waitForFinished(120000));
        QCOMPARE(first.exitCode(), 0);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(wellFormed(readFile(book)));
        const auto names = namesIn(book);
        QCOMPARE(names.size(), size_t(1000));
        QVERIFY(names.count("First 499") && names.count("Second 499"));
        // Nothing stays locked once the writers are done.
        QVERIFY(!QFile::exists(book + ".lock"));
    }

    // Two copies adding one name at the same moment: one adds, the other is told the
    // name is there, and the book holds the name once, with the address of the one added.
    void twoAddsOfOneNameAddOnce()
    {
        QTemporaryDir dir;
        const QString book = dir.filePath("dbase.htp");
        writeFile(book, bookOf(50000));  // each write takes a while to land
        for (int round = 0; round < 20; ++round) {
            const QString name = "Race " + QString::number(round);
            QProcess first, second;
            first.start(BOOK_WRITER, {book, "--add", name, "a@example.org"});
            second.start(BOOK_WRITER, {book, "--add", name.toUpper(), "b@example.org"});
            // Both are loaded and waiting before either is let go.
            QVERIFY(first.waitForReadyRead(30000) && second.waitForReadyRead(30000));
            QCOMPARE(first.readLine(), QByteArray("ready\n"));
            QCOMPARE(second.readLine(), QByteArray("ready\n"));
            first.write("go\n");
            second.write("go\n");
            QVERIFY(first.waitForBytesWritten() && second.waitForBytesWritten());
            QVERIFY(first.waitForFinished(60000) && second.waitForFinished(60000));
            const QStringList answers{confirmed(first).value(0), confirmed(second).value(0)};
            QVERIFY2(answers.count("added") == 1 && answers.count("exists") == 1,
                     qPrintable("round " + QString::number(round) + ": " + answers.join(", ")));
            TStringList names;
            TIniFile ini(book.toStdString());
            ini.ReadSections(names);
            QCOMPARE(std::count_if(names.Lines().begin(), names.Lines().end(),
                                   [&](const std::string& n) { return QString::fromStdString(n).compare(name, Qt::CaseInsensitive) == 0; }),
                     1L);
            const std::string expected = answers[0] == "added" ? "a@example.org" : "b@example.org";
            QCOMPARE(ini.ReadString(name.toStdString(), "email", ""), expected);
        }
    }
};

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
