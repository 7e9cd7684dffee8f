// The address file's five operations on books of 1,000 to 100,000 persons.
#include "book.h"
#include "store/inifiles.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

struct Book {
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
        ini.WriteString(middle, "email", "back@example.org");
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(ReadSections)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadString)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(SectionExists)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteString)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(EraseSection)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
