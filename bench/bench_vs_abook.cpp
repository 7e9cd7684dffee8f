// penwick-book side by side with abook (Debian's `abook`) and grep on the same 100,000 and
// 1,000,000 persons, each run a whole process: import of their vCards (into an empty book,
// and into a book that holds them already), and of the vCard, LDIF, CSV and mutt alias
// files that abook writes of them; export of the book as vCards, and a query for mail programs; and,
// against grep over the book file, the query (a needle of a few persons, and one whose
// literal bytes stand in every person) and show (the last person, against `grep -F -A1`).
// The two programs run in turn, pair by pair, so that a machine whose speed drifts moves
// both alike. Reported: each one's median time and processor time, the medians of the
// pairs' ratios, and each one's median peak memory.
#include "book.h"
#include "side_by_side.h"
#include "vcard/vcard.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Pairs at 100,000 persons; at a million, whose runs take seconds, fewer.
constexpr int kPairs = 11;
constexpr int kPairsAtAMillion = 3;
constexpr const char* kQuery = "garcía";

struct Folder {
    QTemporaryDir dir;
    int persons;
    std::string book = path("dbase.htp");
    std::string cards = path("cards.vcf");
    std::string abookBook = path("addressbook");

    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }

    explicit Folder(int n) : persons(n)
    {
        bench::writeBook(QString::fromStdString(book), persons);
        std::vector<vcard::Person> cardPersons;
        for (int i = 0; i < persons; ++i)
            cardPersons.push_back({bench::personName(i), bench::personAddress(i), 0});
        QFile file(QString::fromStdString(cards));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray::fromStdString(vcard::write(cardPersons)));
        file.close();
        bench::runProcess("abook", {"--convert", "--informat", "vcard", "--infile", cards, "--outformat", "abook",
                                    "--outfile", abookBook});
    }

    // The folder of that many persons, made once for all the benchmarks.
    static const Folder& of(int persons)
    {
        static std::map<int, std::unique_ptr<Folder>> made;
        auto& folder = made[persons];
        if (!folder)
            folder = std::make_unique<Folder>(persons);
        return *folder;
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

void copyFile(const std::string& from, const std::string& to)
{
    removeFile(to);
    QFile::copy(QString::fromStdString(from), QString::fromStdString(to));
}

void ImportVsAbook(benchmark::State& state)
{
    const Folder& f = Folder::of(int(state.range(0)));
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
    bench::runProcess("abook", {"--convert", "--informat", "abook", "--infile", f.abookBook, "--outformat", format,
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
    const Folder& f = Folder::of(int(state.range(0)));
    const std::string input = writtenByAbook(f, format);
    const std::string book = f.path("imported.htp");
    const std::string abookBook = f.path("imported.abook");
    Pairs(state, f, {[&] { removeFile(book); }, PENWICK_BOOK, {"--book", book, "import", input}},
          {[&] { removeFile(abookBook); }, "abook",
           {"--convert", "--informat", format, "--infile", input, "--outformat", "abook", "--outfile", abookBook}});
}

// Into a book that holds every one of the cards' persons already: each of its names is
// looked up among the cards'.
void ImportIntoSameVsAbook(benchmark::State& state)
{
    const Folder& f = Folder::of(int(state.range(0)));
    const std::string book = f.path("same.htp");
    const std::string abookBook = f.path("same.abook");
    Pairs(state, f, {[&] { copyFile(f.book, book); }, PENWICK_BOOK, {"--book", book, "import", f.cards}},
          {[&] { removeFile(abookBook); }, "abook",
           {"--convert", "--informat", "vcard", "--infile", f.cards, "--outformat", "abook", "--outfile", abookBook}});
}

void ExportVsAbook(benchmark::State& state)
{
    const Folder& f = Folder::of(int(state.range(0)));
    const std::string ours = f.path("ours.vcf");
    const std::string theirs = f.path("theirs.vcf");
    // abook does not write over a file.
    Pairs(state, f, {[&] { removeFile(ours); }, PENWICK_BOOK, {"--book", f.book, "export", ours}},
          {[&] { removeFile(theirs); }, "abook",
           {"--convert", "--informat", "abook", "--infile", f.abookBook, "--outformat", "vcard", "--outfile", theirs}});
}

void QueryVsAbook(benchmark::State& state)
{
    const Folder& f = Folder::of(int(state.range(0)));
    Pairs(state, f, {nothing, PENWICK_BOOK, {"--book", f.book, "query", kQuery}},
          {nothing, "abook", {"--datafile", f.abookBook, "--mutt-query", kQuery}});
}

// grep looks at bytes alone, so it is the floor of any search of the file.
void QueryVsGrep(benchmark::State& state, const char* needle)
{
    const Folder& f = Folder::of(int(state.range(0)));
    Pairs(state, f, {nothing, PENWICK_BOOK, {"--book", f.book, "query", needle}},
          {nothing, "grep", {"-i", needle, f.book}, {"LC_ALL=C"}});
}

// The last person's address: grep reads the whole file for the name and prints the line
// after it.
void ShowVsGrep(benchmark::State& state)
{
    const Folder& f = Folder::of(int(state.range(0)));
    const std::string last = bench::personName(f.persons - 1);
    Pairs(state, f, {nothing, PENWICK_BOOK, {"--book", f.book, "show", last}},
          {nothing, "grep", {"-F", "-A1", last, f.book}});
}

} // namespace

// Each at 100,000 persons, then at a million. The runs of abook take seconds there: fewer
// pairs.
#define SIDE_BY_SIDE(...)                                                                                             \
    BENCHMARK(__VA_ARGS__)->Arg(100000)->Iterations(kPairs)->UseManualTime()->Unit(benchmark::kMillisecond);          \
    BENCHMARK(__VA_ARGS__)->Arg(1000000)->Iterations(kPairsAtAMillion)->UseManualTime()->Unit(benchmark::kMillisecond)

SIDE_BY_SIDE(ImportVsAbook);
SIDE_BY_SIDE(ImportIntoSameVsAbook);
SIDE_BY_SIDE(ExportVsAbook);
SIDE_BY_SIDE(QueryVsAbook);
BENCHMARK_CAPTURE(QueryVsGrep, garcia, kQuery)->Arg(100000)->Arg(1000000)->Iterations(kPairs)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QueryVsGrep, smith, "smith")->Arg(100000)->Arg(1000000)->Iterations(kPairs)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ShowVsGrep)->Arg(100000)->Arg(1000000)->Iterations(kPairs)->UseManualTime()->Unit(benchmark::kMillisecond);

// The formats abook reads, as abook writes them (its vCards are not ours: one line
// more a card, its own layout), each at 100,000 persons, then at a million.
#define FORMAT_SIDE_BY_SIDE(format)                                                                                   \
    BENCHMARK_CAPTURE(ImportFormatVsAbook, format, std::string(#format))                                              \
        ->Arg(100000)->Iterations(kPairs)->UseManualTime()->Unit(benchmark::kMillisecond);                            \
    BENCHMARK_CAPTURE(ImportFormatVsAbook, format, std::string(#format))                                              \
        ->Arg(1000000)->Iterations(kPairsAtAMillion)->UseManualTime()->Unit(benchmark::kMillisecond)

FORMAT_SIDE_BY_SIDE(vcard);
FORMAT_SIDE_BY_SIDE(ldif);
FORMAT_SIDE_BY_SIDE(csv);
FORMAT_SIDE_BY_SIDE(mutt);

BENCHMARK_MAIN();
