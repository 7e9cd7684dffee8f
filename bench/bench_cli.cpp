// penwick-book on 100,000 persons, each run a whole process (its start included): list,
// show, query, export, and import of 100,000 cards into an empty book, into a book of
// 100,000 others, and into a book of the cards' names as headers without addresses.
#include "book.h"
#include "process.h"
#include "vcard/vcard.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <string>
#include <vector>

namespace {

constexpr int kPersons = 100000;

// Runs penwick-book with the arguments, its output thrown away; answers its exit status.
int runTool(const std::vector<std::string>& args)
{
    return bench::runProcess(PENWICK_BOOK, args).status;
}

std::string cardName(int i)
{
    return "New " + bench::personName(i);
}

struct Folder {
    QTemporaryDir dir;
    std::string book = dir.filePath("dbase.htp").toStdString();
    std::string cards = dir.filePath("cards.vcf").toStdString();

    Folder()
    {
        bench::writeBook(QString::fromStdString(book), kPersons);
        std::vector<vcard::Person> persons;
        for (int i = 0; i < kPersons; ++i)
            persons.push_back({cardName(i), "new." + bench::personAddress(i), 0});
        QFile file(QString::fromStdString(cards));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray::fromStdString(vcard::write(persons)));
    }
};

void Tool(benchmark::State& state, std::vector<std::string> args)
{
    Folder folder;
    std::vector<std::string> full{"--book", folder.book};
    full.insert(full.end(), args.begin(), args.end());
    for (auto _ : state) {
        if (runTool(full) != 0)
            state.SkipWithError("penwick-book failed");
    }
}

void List(benchmark::State& state) { Tool(state, {"list"}); }
void Show(benchmark::State& state) { Tool(state, {"show", bench::personName(kPersons - 1)}); }
void Query(benchmark::State& state) { Tool(state, {"query", "garcía"}); }
void Export(benchmark::State& state) { Tool(state, {"export"}); }

// 100,000 new cards into a book that is empty, or that holds 100,000 others.
void Import(benchmark::State& state)
{
    Folder folder;
    const bool intoFull = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (intoFull)
            bench::writeBook(QString::fromStdString(folder.book), kPersons);
        else
            QFile::remove(QString::fromStdString(folder.book));
        state.ResumeTiming();
        if (runTool({"--book", folder.book, "import", folder.cards}) != 0)
            state.SkipWithError("import failed");
    }
}

// The cards' names as headers without addresses, as a book written by hand may hold
// them: each header is filled where it stands.
void ImportIntoBareHeaders(benchmark::State& state)
{
    Folder folder;
    QByteArray headers;
    for (int i = 0; i < kPersons; ++i)
        headers += "[" + QByteArray::fromStdString(cardName(i)) + "]\r\n";
    for (auto _ : state) {
        state.PauseTiming();
        QFile book(QString::fromStdString(folder.book));
        book.open(QIODevice::WriteOnly | QIODevice::Truncate);
        book.write(headers);
        book.close();
        state.ResumeTiming();
        if (runTool({"--book", folder.book, "import", folder.cards}) != 0)
            state.SkipWithError("import failed");
    }
}

} // namespace

BENCHMARK(List)->Unit(benchmark::kMillisecond);
BENCHMARK(Show)->Unit(benchmark::kMillisecond);
BENCHMARK(Query)->Unit(benchmark::kMillisecond);
BENCHMARK(Export)->Unit(benchmark::kMillisecond);
BENCHMARK(Import)->ArgName("into_100000")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ImportIntoBareHeaders)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
