// The merge of a sync and its saved state at the sizes a large book reaches: a book of
// 100,000 persons against 10,000 cards, with 10,000 records of the last sync (one in ten
// changed on one side or the other); 100,000 persons all synced, one changed since; a
// first sync of an empty book with 100,000 cards; and a state of 100,000 records saved
// and loaded.
#include "sync/merge.h"
#include "sync/state.h"

#include <benchmark/benchmark.h>
#include <QTemporaryDir>
#include <string>

namespace {

constexpr int kPersons = 100000;
constexpr int kCards = 10000;

struct Sides {
    std::vector<booksync::Local> book;
    std::vector<booksync::Record> records;
    std::vector<booksync::Card> cards;
};

// Persons 0..kCards-1 were synced; of those every tenth is readdressed in the book and
// every tenth (another one) renamed on the server. The rest of the book is new.
Sides sides()
{
    Sides sides;
    for (int i = 0; i < kPersons; ++i) {
        const std::string n = std::to_string(i);
        sides.book.push_back({"Person " + n, "p" + n + (i < kCards && i % 10 == 0 ? "@new.example.org" : "@example.org")});
    }
    for (int i = 0; i < kCards; ++i) {
        const std::string n = std::to_string(i);
        const std::string href = "/dav/book/" + n + ".vcf";
        sides.records.push_back({href, "\"r" + n + "\"", "Person " + n, "p" + n + "@example.org"});
        sides.cards.push_back({href, "\"c" + n + "\"", (i % 10 == 5 ? "PERSON " : "Person ") + n + (i % 10 == 5 ? " Jr" : ""),
                               "p" + n + "@example.org", {}});
    }
    return sides;
}

void Plan(benchmark::State& state)
{
    const Sides given = sides();
    for (auto _ : state) {
        const booksync::Plan plan =
            booksync::plan(given.book, given.records, true, given.cards, booksync::Prefer::Server);
        if (plan.serverCounts.added != kPersons - kCards || plan.serverCounts.changed != kCards / 10
            || plan.bookCounts.changed != kCards / 10)
            state.SkipWithError("the plan is not the one expected");
        benchmark::DoNotOptimize(plan);
    }
}

// The usual sync of a large book: all of it synced before, one address changed since.
void PlanOneChange(benchmark::State& state)
{
    Sides given;
    for (int i = 0; i < kPersons; ++i) {
        const std::string n = std::to_string(i);
        const std::string href = "/dav/book/" + n + ".vcf";
        given.book.push_back({"Person " + n, "p" + n + (i == kPersons / 2 ? "@new.example.org" : "@example.org")});
        given.records.push_back({href, "\"" + n + "\"", "Person " + n, "p" + n + "@example.org"});
        given.cards.push_back({href, "\"" + n + "\"", "Person " + n, "p" + n + "@example.org", {}});
    }
    for (auto _ : state) {
        const booksync::Plan plan =
            booksync::plan(given.book, given.records, true, given.cards, booksync::Prefer::Server);
        if (plan.server.size() != 1 || !plan.book.empty())
            state.SkipWithError("the plan is not the one expected");
        benchmark::DoNotOptimize(plan);
    }
}

// A first sync of an empty book with an address book of 100,000 cards.
void PlanFirstSync(benchmark::State& state)
{
    std::vector<booksync::Card> cards;
    for (int i = kPersons; i-- > 0;) {
        const std::string n = std::to_string(i);
        cards.push_back({"/dav/book/" + n + ".vcf", "\"" + n + "\"", "Person " + n, "p" + n + "@example.org", {}});
    }
    for (auto _ : state) {
        const booksync::Plan plan = booksync::plan({}, {}, false, cards, booksync::Prefer::Server);
        if (plan.bookCounts.added != kPersons)
            state.SkipWithError("the plan is not the one expected");
        benchmark::DoNotOptimize(plan);
    }
}

booksync::State largeState()
{
    booksync::State saved;
    saved.settings.url = "https://dav.example.org/";
    saved.synced = true;
    for (int i = 0; i < kPersons; ++i) {
        const std::string n = std::to_string(i);
        saved.records.push_back({"/dav/book/" + n + ".vcf", "\"" + n + "\"", "Person\t" + n, "p" + n + "@example.org"});
    }
    return saved;
}

void SaveState(benchmark::State& state)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("dbase.htp.sync").toStdString();
    const booksync::State saved = largeState();
    for (auto _ : state)
        booksync::save(path, saved);
}

void LoadState(benchmark::State& state)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("dbase.htp.sync").toStdString();
    booksync::save(path, largeState());
    for (auto _ : state) {
        const booksync::State loaded = booksync::load(path);
        if (loaded.records.size() != size_t(kPersons))
            state.SkipWithError("the state did not load whole");
        benchmark::DoNotOptimize(loaded);
    }
}

} // namespace

BENCHMARK(Plan)->Unit(benchmark::kMillisecond);
BENCHMARK(PlanOneChange)->Unit(benchmark::kMillisecond);
BENCHMARK(PlanFirstSync)->Unit(benchmark::kMillisecond);
BENCHMARK(SaveState)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadState)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
