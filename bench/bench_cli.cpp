// penwick-book on 100,000 persons, each run a whole process (its start included): list,
// show, query, export, and import of 100,000 cards into an empty book, into a book of
// 100,000 others, and into a book of the cards' names as headers without addresses;
// add-email side by side with add.
#include "book.h"
#include "process.h"
#include "side_by_side.h"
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

// A mail as mutt pipes it: the sender's name an encoded word, a few recipients, the
// headers a mail program writes, a short body.
QByteArray mailFrom(const std::string& name, const std::string& address)
{
    QByteArray mail = "Return-Path: <" + QByteArray::fromStdString(address) + ">\r\n";
    for (int hop = 0; hop < 6; ++hop)
        mail += "Received: from relay" + QByteArray::number(hop) + ".example.net (relay" + QByteArray::number(hop)
                + ".example.net [192.0.2." + QByteArray::number(hop) + "])\r\n\tby mx.example.org with ESMTPS id "
                  "4Zx9Qk0abc; Mon, 15 Dec 2026 10:00:0" + QByteArray::number(hop) + " +0000\r\n";
    mail += "From: =?UTF-8?B?" + QByteArray::fromStdString(name).toBase64() + "?= <"
            + QByteArray::fromStdString(address) + ">\r\n"
            "To: \"Pia Rossi\" <pia@example.org>, Liam Smith <liam@example.org>\r\n"
            "Cc: =?iso-8859-1?q?Fran=E7ois_Dubois?= <francois@example.org>\r\n"
            "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\nDate: Mon, 15 Dec 2026 10:00:00 +0000\r\n"
            "Message-ID: <abc.123@example.org>\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=UTF-8\r\n\r\n";
    for (int line = 0; line < 40; ++line)
        mail += "A line of the letter's body, as long as lines of letters are, give or take.\r\n";
    return mail;
}

// add-email of a mail's sender against add of the same person, on a book of 100,000
// persons written afresh before each run: the two in turn, pair by pair; each one's
// median time and the median of the pairs' ratios.
void AddEmailBesideAdd(benchmark::State& state)
{
    Folder folder;
    const std::string name = "Zoë Newcomer";
    const std::string address = "zoe.newcomer@example.org";
    const std::string mail = folder.dir.filePath("message.eml").toStdString();
    QFile file(QString::fromStdString(mail));
    file.open(QIODevice::WriteOnly);
    file.write(mailFrom(name, address));
    file.close();
    const QByteArray book = bench::bookOf(kPersons);
    const auto freshBook = [&] {
        QFile written(QString::fromStdString(folder.book));
        written.open(QIODevice::WriteOnly | QIODevice::Truncate);
        written.write(book);
    };
    std::vector<double> adds, addEmails, ratios;
    for (auto _ : state) {
        freshBook();
        const bench::Ran add = bench::runProcess(PENWICK_BOOK, {"--book", folder.book, "add", name, address});
        freshBook();
        const bench::Ran addEmail =
            bench::runProcess(PENWICK_BOOK, {"--book", folder.book, "add-email", "--quiet"}, {}, "/dev/null", mail);
        if (add.status != 0 || addEmail.status != 0)
            state.SkipWithError("penwick-book failed");
        state.SetIterationTime(addEmail.seconds);
        adds.push_back(add.seconds);
        addEmails.push_back(addEmail.seconds);
        ratios.push_back(addEmail.seconds / add.seconds);
    }
    state.counters["add_ms"] = bench::median(adds) * 1000;
    state.counters["add_email_ms"] = bench::median(addEmails) * 1000;
    state.counters["ratio"] = bench::median(ratios);
}

} // namespace

BENCHMARK(List)->Unit(benchmark::kMillisecond);
BENCHMARK(Show)->Unit(benchmark::kMillisecond);
BENCHMARK(Query)->Unit(benchmark::kMillisecond);
BENCHMARK(Export)->Unit(benchmark::kMillisecond);
BENCHMARK(Import)->ArgName("into_100000")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ImportIntoBareHeaders)->Unit(benchmark::kMillisecond);
BENCHMARK(AddEmailBesideAdd)->UseManualTime()->Iterations(31)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
