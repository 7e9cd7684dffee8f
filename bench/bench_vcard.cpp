// Reading a 10 MB vCard whose one line is folded over and over: each fold is looked at
// once, so the time grows with the size, not with its square. Two shapes: a line whose
// folds end in "=" while its name and parameters go on (no ":" until the end), and a
// quoted-printable value joined by soft breaks.
#include "vcard/vcard.h"

#include <benchmark/benchmark.h>
#include <string>

namespace {

constexpr size_t kCardBytes = 10 * 1000 * 1000;

std::string foldedCard(bool softBreaks)
{
    const std::string head = softBreaks ? "NOTE;ENCODING=QUOTED-PRINTABLE:a=\r\n" : "NOTE;X-P=a=\r\n";
    const std::string fold = softBreaks ? "bb=\r\n" : " bb=\r\n";
    std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Q\r\nEMAIL:q@x\r\n" + head;
    card.reserve(kCardBytes + 64);
    while (card.size() < kCardBytes)
        card += fold;
    card += softBreaks ? "c\r\nEND:VCARD\r\n" : " c:n\r\nEND:VCARD\r\n";
    return card;
}

void ReadFoldedCard(benchmark::State& state)
{
    const std::string card = foldedCard(state.range(0) != 0);
    for (auto _ : state) {
        const vcard::Cards cards = vcard::read(card);
        if (cards.error || cards.persons.size() != 1)
            state.SkipWithError("the card did not read as one person");
        benchmark::DoNotOptimize(cards);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * card.size()));
}

} // namespace

BENCHMARK(ReadFoldedCard)->ArgName("soft_breaks")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
