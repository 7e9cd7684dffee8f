// penwick-book side by side with abook (Debian's `abook`) on the same 100,000 persons,
// each run a whole process: import of their vCards, and of the LDIF, CSV and mutt alias
// files that abook writes of them; export of the book as vCards, and a query for mail
// programs; and the query against `grep -i` over the book file. The two
// programs run in turn, pair by pair, so that a machine whose speed drifts moves both
// alike. Reported: penwick-book's median time, abook's (or grep's), the median of the
// pairs' ratios, and each one's median peak memory.
#include "book.h"
#include "side_by_side.h"
#include "vcard/vcard.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kPersons = 100000;
constexpr int kPairs = 11;
constexpr const char* kQuery = "garcía";

struct Folder {
    QTemporaryDir dir;
    std::string book = path("dbase.htp");
    std::string cards = path("cards.vcf");
    std::string abookBook = path("addressbook");

    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }

    Folder()
    {
        bench::writeBook(QString::fromStdString(book), kPersons);
        std::vector<vcard::Person> persons;
        for (int i = 0; i < kPersons; ++i)
            persons.push_back({bench::personName(i), bench::personAddress(i), 0});
        QFile file(QString::fromStdString(cards));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray::fromStdString(vcard::write(persons)));
        file.close();
        bench::runProcess("abook", {"--convert", "--informat", "vcard", "--infile", cards, "--outformat", "abook",
                                    "--outfile", abookBook});
    }
};

// One side of a pair: what to clear before each run (untimed), and the run.
struct Side {
    std::function<void()> prepare;
    std::string program;
    std::vector<std::string> args;
    std::vector<std::string> env = {};
};

void Pairs(benchmark::State& state, const Folder& f, const Side& ours, const Side& theirs)
{
    const auto measure = [&](const Side& side) {
        return bench::measureApart(side.prepare, side.program, side.args, side.env, f.path("output"), f.path("peak"));
    };
    bench::PairFigures figures;
    for (auto _ : state) {
        const bench::Measured a = measure(ours);
        const bench::Measured b = measure(theirs);
        if (a.ran.status != 0 || b.ran.status != 0) {
            state.SkipWithError("a run failed (are abook and time installed?)");
            return;
        }
        figures.add(state, a, b);
    }
    figures.report(state);
}

void nothing() {}

void removeFile(const std::string& path)
{
    QFile::remove(QString::fromStdString(path));
}

void ImportVsAbook(benchmark::State& state)
{
    Folder f;
    const std::string book = f.path("imported.htp");
    const std::string abookBook = f.path("imported.abook");
    Pairs(state, f, {[&] { removeFile(book); }, PENWICK_BOOK, {"--book", book, "import", f.cards}},
          {[&] { removeFile(abookBook); }, "abook",
           {"--convert", "--informat", "vcard", "--infile", f.cards, "--outformat", "abook", "--outfile", abookBook}});
}

// The persons as abook writes them in the format, which both programs read. abook's CSV
// has no header row, without which no CSV's columns can be known: one is put before it
// (abook takes it for one person more).
std::string writtenByAbook(const Folder& f, const std::string& format)
{
    const std::string path = f.path(("abook." + format).c_str());
    bench::runProcess("abook", {"--convert", "--informat", "vcard", "--infile", f.cards, "--outformat", format,
                                "--outfile", path});
    if (format != "csv")
        return path;
    QFile file(QString::fromStdString(path));
    file.open(QIODevice::ReadOnly);
    const QByteArray rows = file.readAll();
    file.close();
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write("\"Name\",\"E-mail Address\",\"Phone\",\"Nickname\",\"Notes\"\n" + rows);
    return path;
}

void ImportFormatVsAbook(benchmark::State& state, const std::string& format)
{
    Folder f;
    const std::string input = writtenByAbook(f, format);
    const std::string book = f.path("imported.htp");
    const std::string abookBook = f.path("imported.abook");
    Pairs(state, f, {[&] { removeFile(book); }, PENWICK_BOOK, {"--book", book, "import", input}},
          {[&] { removeFile(abookBook); }, "abook",
           {"--convert", "--informat", format, "--infile", input, "--outformat", "abook", "--outfile", abookBook}});
}

void ExportVsAbook(benchmark::State& state)
{
    Folder f;
    const std::string ours = f.path("ours.vcf");
    const std::string theirs = f.path("theirs.vcf");
    // abook does not write over a file.
    Pairs(state, f, {[&] { removeFile(ours); }, PENWICK_BOOK, {"--book", f.book, "export", ours}},
          {[&] { removeFile(theirs); }, "abook",
           {"--convert", "--informat", "abook", "--infile", f.abookBook, "--outformat", "vcard", "--outfile", theirs}});
}

void QueryVsAbook(benchmark::State& state)
{
    Folder f;
    Pairs(state, f, {nothing, PENWICK_BOOK, {"--book", f.book, "query", kQuery}},
          {nothing, "abook", {"--datafile", f.abookBook, "--mutt-query", kQuery}});
}

// grep looks at bytes alone, so it is the floor of any search of the file.
void QueryVsGrep(benchmark::State& state)
{
    Folder f;
    Pairs(state, f, {nothing, PENWICK_BOOK, {"--book", f.book, "query", kQuery}},
          {nothing, "grep", {"-i", kQuery, f.book}, {"LC_ALL=C"}});
}

} // namespace

BENCHMARK(ImportVsAbook)->Iterations(kPairs)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ImportFormatVsAbook, ldif, std::string("ldif"))
    ->Iterations(kPairs)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ImportFormatVsAbook, csv, std::string("csv"))
    ->Iterations(kPairs)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ImportFormatVsAbook, mutt, std::string("mutt"))
    ->Iterations(kPairs)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ExportVsAbook)->Iterations(kPairs)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(QueryVsAbook)->Iterations(kPairs)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(QueryVsGrep)->Iterations(kPairs)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
