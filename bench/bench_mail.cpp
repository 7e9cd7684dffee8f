// add-email on the mails a stranger may send, each run a whole process (its start, the
// reading of the mail and the write of the book included), at three sizes each, so that
// the time shows how it grows: a To: of many recipients, all added with --all to an empty
// book, and a From: of many encoded words that are never closed. The median time, the
// processor time and the peak memory (a second run, under GNU time) of a few runs.
#include "side_by_side.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <functional>
#include <string>
#include <vector>

namespace {

QByteArray manyRecipients(int count)
{
    QByteArray mail = "From: Ann Sender <ann.sender@example.org>\r\nTo: ";
    for (int i = 0; i < count; ++i)
        mail += (i ? ", " : "") + QByteArray("Person ") + QByteArray::number(i) + " <person." + QByteArray::number(i)
                + "@example.org>";
    return mail + "\r\nSubject: to all\r\n\r\nThe body.\r\n";
}

QByteArray unclosedWords(int count)
{
    return "From: " + QByteArray("=?a?q?x").repeated(count) + " <ann@example.org>\r\nSubject: hi\r\n\r\nThe body.\r\n";
}

void AddEmail(benchmark::State& state, const std::function<QByteArray(int)>& mailOf, std::vector<std::string> options)
{
    QTemporaryDir dir;
    const std::string book = dir.filePath("dbase.htp").toStdString();
    const std::string mail = dir.filePath("message.eml").toStdString();
    const QByteArray message = mailOf(int(state.range(0)));
    QFile file(QString::fromStdString(mail));
    file.open(QIODevice::WriteOnly);
    file.write(message);
    file.close();
    std::vector<std::string> args{"--book", book, "add-email", "--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    const auto emptyBook = [&] { QFile::remove(QString::fromStdString(book)); };
    std::vector<double> seconds, cpu, peaks;
    for (auto _ : state) {
        const bench::Measured measured = bench::measureApart(emptyBook, PENWICK_BOOK, args, {}, "/dev/null",
                                                             dir.filePath("peak").toStdString(), mail);
        if (measured.ran.status != 0 || measured.peakMiB == 0)
            state.SkipWithError("add-email failed");
        state.SetIterationTime(measured.ran.seconds);
        seconds.push_back(measured.ran.seconds);
        cpu.push_back(measured.ran.cpuSeconds);
        peaks.push_back(measured.peakMiB);
    }
    state.counters["ms"] = bench::median(seconds) * 1000;
    state.counters["cpu_ms"] = bench::median(cpu) * 1000;
    state.counters["peak_MiB"] = bench::median(peaks);
    state.counters["mail_MiB"] = double(message.size()) / (1 << 20);
}

void ManyRecipients(benchmark::State& state) { AddEmail(state, manyRecipients, {"--all"}); }
void UnclosedEncodedWords(benchmark::State& state) { AddEmail(state, unclosedWords, {}); }

} // namespace

BENCHMARK(ManyRecipients)->Arg(25000)->Arg(50000)->Arg(100000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(UnclosedEncodedWords)->Arg(20000)->Arg(40000)->Arg(80000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
