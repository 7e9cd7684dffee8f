// The address file's five operations on books of 1,000 to 100,000 persons, and a sync's
// edits of the book in one write.
#include "book.h"
#include "store/book.h"
#include "store/inifiles.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// Times single operations on an address file. Each benchmark builds its own book in a temporary
// folder, sized by the benchmark's argument, then opens it by path through TIniFile or book::Book
// and repeats one operation on it. Those that alter the file put it back with the timer paused, so
// that later runs still have the same work to do.
struct Book {
    // Must stay declared before path, whose initializer asks it for a file name; its destructor
    // removes the folder and the book.
    QTemporaryDir dir;
    std::string path;
    int persons;

    explicit Book(int n) : path(dir.filePath("dbase.htp").toStdString()), persons(n)
    {
        bench::writeBook(QString::fromStdString(path), n);
    }
};

void ReadSections(benchmark::State& state)
{
    Book book(int(state.range(0)));
    TIniFile ini(book.path);
    TStringList names;
    for (auto _ : state) {
        ini.ReadSections(names);
        benchmark::DoNotOptimize(names.Count());
    }
}

void ReadString(benchmark::State& state)
{
    Book book(int(state.range(0)));
    TIniFile ini(book.path);
    const std::string last = bench::personName(book.persons - 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(ini.ReadString(last, "email", ""));
}

void SectionExists(benchmark::State& state)
{
    Book book(int(state.range(0)));
    TIniFile ini(book.path);
    for (auto _ : state)
        benchmark::DoNotOptimize(ini.SectionExists("Nobody of that name"));
}

void WriteString(benchmark::State& state)
{
    Book book(int(state.range(0)));
    TIniFile ini(book.path);
    for (auto _ : state) {
        ini.WriteString("Zoë Newcomer", "email", "zoe@example.org");
        // Without this, later runs would find the name already there and no longer time the adding
        // of a person.
        state.PauseTiming();
        ini.EraseSection("Zoë Newcomer");
        state.ResumeTiming();
    }
}

void EraseSection(benchmark::State& state)
{
    Book book(int(state.range(0)));
    TIniFile ini(book.path);
    const std::string middle = bench::personName(book.persons / 2);
    for (auto _ : state) {
        ini.EraseSection(middle);
        state.PauseTiming();
        // Gives the next run a section to erase; the address differs from the first one, but the
        // name is what counts.
        ini.WriteString(middle, "email", "back@example.org");
        state.ResumeTiming();
    }
}

// Ten thousand edits in one write, as a sync with a server makes them: addresses, names
// and removals spread over the book, and new persons. The book is written back as it was
// between the runs, untimed.
void ApplyEdits(benchmark::State& state)
{
    Book file(int(state.range(0)));
    const QByteArray original = bench::bookOf(file.persons);
    std::vector<book::Edit> edits;
    for (int i = 0; i < 10000; ++i) {
        // Spreads the edits evenly: with 100,000 persons, edit 7 takes person 70 and edit 9,999
        // person 99,990. Fewer than 10,000 persons would repeat names, and beyond about 214,000
        // the int product overflows.
        const std::string name = bench::personName(i * file.persons / 10000);
        const std::string address = bench::personAddress(i * file.persons / 10000);
        // Of each ten edits four change an address, three a name, two remove and one adds: 4,000,
        // 3,000, 2,000 and 1,000 in all.
        switch (i % 10) {
        case 0: case 1: case 2: case 3:
            edits.push_back({name, name, "new." + address, false});
            break;
        case 4: case 5: case 6:
            edits.push_back({name, name + " Jr.", address, false});
            break;
        case 7: case 8:
            edits.push_back({name, {}, {}, true});
            break;
        default:
            edits.push_back({{}, "Newcomer " + std::to_string(i), "new." + address, false});
        }
    }
    book::Book target(file.path);
    book::Seen seen;  // the last run's is let go of untimed
    for (auto _ : state) {
        state.PauseTiming();
        QFile rewritten(QString::fromStdString(file.path));
        rewritten.open(QIODevice::WriteOnly | QIODevice::Truncate);
        rewritten.write(original);
        // Closing flushes QFile's buffer, so see() and apply() meet the whole book on disk.
        rewritten.close();
        seen = target.see();
        state.ResumeTiming();
        if (!target.apply(edits, seen))
            state.SkipWithError("the book was seen changed");
    }
}

} // namespace

BENCHMARK(ApplyEdits)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadSections)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadString)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(SectionExists)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteString)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(EraseSection)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
