// The book under faults: a writer killed at random moments, and two writers at once.
#include "inifiles.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <set>

namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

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
        {
            // A book large enough that each write takes a while to land.
            QFile file(book);
            QVERIFY(file.open(QIODevice::WriteOnly));
            for (int i = 0; i < 20000; ++i)
                file.write("[Existing " + QByteArray::number(i) + "]\r\nemail=e" + QByteArray::number(i) + "@x\r\n");
        }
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
};

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
