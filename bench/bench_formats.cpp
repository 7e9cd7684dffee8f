// The shapes of a hostile file that once took time growing with the square of their
// size, run through penwick-book as a user runs it (a whole process, its start
// included), each at three sizes or more: twice the input must take at most about twice
// the time. Each run's processor time is the figure (a shared machine moves it least).
//   - import of a CSV whose header names N e-mail columns, with N short rows, half of
//     them without an address;
//   - export --format mutt of N persons whose names hold no letter nor digit, so that
//     every key is "person", "person-2", ...
#include "process.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <string>

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
}

// Runs penwick-book, what it says on stderr thrown away; its processor time is the
// iteration's time.
void timeTool(benchmark::State& state, const std::vector<std::string>& args)
{
    std::vector<std::string> words{"-c", "exec \"$0\" \"$@\" 2>/dev/null", PENWICK_BOOK};
    words.insert(words.end(), args.begin(), args.end());
    const bench::Ran ran = bench::runProcess("/bin/sh", words);
    if (ran.status != 0)
        state.SkipWithError("penwick-book failed");
    state.SetIterationTime(ran.cpuSeconds);
}

QByteArray csvOfManyEmailColumns(int n)
{
    QByteArray csv = "Name";
    for (int i = 0; i < n; ++i)
        csv += ",E-mail " + QByteArray::number(i + 1);
    csv += '\n';
    // Every other row holds a name alone: its address is looked for in every column the
    // row has, not in every column of the header.
    for (int i = 0; i < n; ++i)
        csv += "P" + QByteArray::number(i) + (i % 2 ? ",p" + QByteArray::number(i) + "@x.org\n" : "\n");
    return csv;
}

void CsvManyEmailColumns(benchmark::State& state)
{
    QTemporaryDir dir;
    const std::string book = dir.filePath("dbase.htp").toStdString();
    const QString csv = dir.filePath("columns.csv");
    writeFile(csv, csvOfManyEmailColumns(int(state.range(0))));
    for (auto _ : state) {
        QFile::remove(QString::fromStdString(book));
        timeTool(state, {"--book", book, "import", csv.toStdString()});
    }
    state.SetComplexityN(state.range(0));
}

// Names of punctuation alone, each its own: the number written in eight marks.
QByteArray markName(int i)
{
    static const char kMarks[] = "!%&*+?~^";
    QByteArray name = "_";
    do {
        name += kMarks[i % 8];
        i /= 8;
    } while (i > 0);
    return name;
}

void MuttKeysWithoutLetters(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString book = dir.filePath("dbase.htp");
    QByteArray persons;
    for (int i = 0; i < int(state.range(0)); ++i)
        persons += "[" + markName(i) + "]\r\nemail=p" + QByteArray::number(i) + "@x.org\r\n";
    writeFile(book, persons);
    const std::string aliases = dir.filePath("aliases").toStdString();
    for (auto _ : state)
        timeTool(state, {"--book", book.toStdString(), "export", "--format", "mutt", aliases});
    state.SetComplexityN(state.range(0));
}

} // namespace

BENCHMARK(CsvManyEmailColumns)
    ->Arg(25000)->Arg(50000)->Arg(100000)->Arg(200000)
    ->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(MuttKeysWithoutLetters)
    ->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)
    ->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

BENCHMARK_MAIN();
