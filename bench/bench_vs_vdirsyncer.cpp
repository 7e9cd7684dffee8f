// penwick-book sync side by side with vdirsyncer (Debian's `vdirsyncer`), each a whole
// process syncing with an address book on the same Radicale (Debian's `radicale`): the
// book against vdirsyncer's folder of .vcf files ("filesystem" storage) paired with the
// same server ("carddav" storage). Three syncs:
//   - a first sync of persons into an empty address book (the book full, no state; the
//     folder full, a fresh status);
//   - a first sync of 10,000 cards from a full address book into an empty book or folder;
//   - a sync with one change (one person's address in the book, one .vcf file) after a
//     completed sync.
// The two programs run in turn, pair by pair, so that a machine whose speed drifts moves
// both alike. Reported: each one's median time, the median of the pairs' ratios, each
// one's median peak memory, and the median number of HTTP requests each run made, counted
// from Radicale's log, which has a line for each request.
//
// Each run has an address book as the sync expects it: a new one made for each upload;
// the full one, which a download leaves as it is, shared; and for the one-change syncs,
// one per program that only that program syncs with. Making them is not timed.
#include "book.h"
#include "side_by_side.h"
#include "tests/carddav_server.h"
#include "vcard/card_edit.h"
#include "vcard/vcard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kPersons = 10000;
// Radicale reads every card of the address book to check the UID of each new card put
// into it, so an upload takes time in the square of its size: 10,000 new cards keep it
// busy for hours, whichever program sends them. Uploads are measured on fewer.
constexpr int kUploadPersons = 1000;
constexpr int kFirstSyncPairs = 3;
// vdirsyncer lists the whole address book (PROPFIND) for every sync, which Radicale takes
// tens of seconds over at 10,000 cards: a few pairs of one-change syncs are all that fit in
// a run.
constexpr int kOneChangePairs = 5;

const QString kUser = "penwick";
const QString kPassword = "secret";
const std::string kPasswordCommand = "echo " + kPassword.toStdString();

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

vcard::Person person(int i)
{
    return {bench::personName(i), bench::personAddress(i), 0};
}

// A person's card as a file of its own, named as both programs name new cards: by UID.
QString cardFileName(const vcard::Person& person)
{
    return QString::fromStdString(vcard::uidOf(person.name)) + ".vcf";
}

void writeCard(const QString& folder, const vcard::Person& person)
{
    writeFile(QDir(folder).filePath(cardFileName(person)), QByteArray::fromStdString(vcard::write({person})));
}

void writeCards(const QString& folder, int persons)
{
    QDir().mkpath(folder);
    for (int i = 0; i < persons; ++i)
        writeCard(folder, person(i));
}

void emptyFolder(const QString& folder)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
}

// The Radicale all the syncs talk to, with the address books made beforehand.
class Server {
public:
    static constexpr const char* kFull = "full";              // kPersons cards, read only
    static constexpr const char* kOursOneChange = "ours-one";  // kPersons cards each
    static constexpr const char* kTheirsOneChange = "theirs-one";

    // Starts it with the full address book filled in its storage while it is stopped, and
    // read once; then gives each program an address book of its own for the one-change
    // syncs, copied from that one with what the server read of it.
    bool start()
    {
        if (!radicale_.start())
            return fail("radicale did not start: " + radicale_.log());
        radicale_.stop();
        if (!logEachRequest())
            return fail("the server's configuration has no logging level to raise");
        fillAddressBook(kFull);
        if (!radicale_.start())
            return fail("radicale did not start again: " + radicale_.log());
        warm(kFull);
        radicale_.stop();
        for (const char* name : {kOursOneChange, kTheirsOneChange}) {
            if (bench::runProcess("cp", {"-a", folderOf(kFull).toStdString(), folderOf(name).toStdString()}).status != 0)
                return fail("the full address book could not be copied");
        }
        if (!radicale_.start())
            return fail("radicale did not start again: " + radicale_.log());
        return true;
    }

    const QString& error() const { return error_; }

    // A new, empty address book.
    std::string makeAddressBook(const QString& name)
    {
        const QString path = "/" + kUser + "/" + name + "/";
        return radicale_.makeAddressBook(path) ? url(name) : std::string();
    }

    std::string url(const QString& name) const { return radicale_.url("/" + kUser + "/" + name + "/").toStdString(); }

    // The requests the server has logged so far: "PUT request for '/penwick/...' received
    // from ...", a line each, refused logins included.
    int requests() const { return radicale_.log().count(QStringLiteral(" request for '")); }

private:
    bool fail(const QString& why)
    {
        error_ = why;
        return false;
    }

    // The fixture keeps Radicale quiet; at "info" it logs one line for each request, which
    // is what the counts are made from.
    bool logEachRequest()
    {
        const QString config = QDir(radicale_.storageFolder()).filePath("../config");
        QByteArray text = readFile(config);
        if (!text.contains("level = warning"))
            return false;
        return writeFile(config, text.replace("level = warning", "level = info"));
    }

    // Cards written into the storage as Radicale keeps them: a folder with its properties
    // and a file for each card.
    QString folderOf(const QString& name) const
    {
        return radicale_.storageFolder() + "/collection-root/" + kUser + "/" + name;
    }

    void fillAddressBook(const QString& name)
    {
        const QString folder = folderOf(name);
        writeCards(folder, kPersons);
        writeFile(folder + "/.Radicale.props", R"({"tag": "VADDRESSBOOK"})");
    }

    // Radicale keeps what it read of each card and the address book's history in caches of
    // its own, made on the first reading: the first sync token is asked here, so that no
    // timed run pays for them. Radicale goes on making them when the fixture stops waiting
    // for the answer, so the question is asked again until the answer comes.
    void warm(const QString& name) const
    {
        const QByteArray everything =
            R"(<?xml version="1.0"?><D:sync-collection xmlns:D="DAV:"><D:sync-token/>)"
            R"(<D:sync-level>1</D:sync-level><D:prop><D:getetag/></D:prop></D:sync-collection>)";
        for (int attempt = 0; attempt < 20; ++attempt) {
            const auto answer = radicale_.request("REPORT", "/" + kUser + "/" + name + "/", everything,
                                                  {{"Content-Type", "application/xml"}});
            if (answer.status == 207)
                return;
        }
    }

    CardDavServer radicale_{CardDavServer::Kind::Radicale, kUser, kPassword};
    QString error_;
};

Server* server = nullptr;

struct Measured : bench::Measured {
    int requests = 0;
};

// A folder for one benchmark's files.
struct Folder {
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
    std::string pathText(const QString& name) const { return path(name).toStdString(); }
};

// Runs the program under GNU time (bench::measureUnderTime), and counts the requests the
// server logged meanwhile.
Measured measure(const Folder& f, const std::string& program, const std::vector<std::string>& args)
{
    const int before = server->requests();
    Measured measured{bench::measureUnderTime(program, args, {}, f.pathText("output"), f.pathText("peak"))};
    measured.requests = server->requests() - before;
    return measured;
}

// penwick-book with its book in the folder; a book without a state is given the server.
struct Penwick {
    const Folder& f;
    std::string book = f.pathText("book.htp");

    void forget() const { QFile::remove(QString::fromStdString(book) + ".sync"); }

    Measured sync(const std::string& url) const
    {
        return measure(f, PENWICK_BOOK,
                       {"--book", book, "sync", "--url", url, "--user", kUser.toStdString(), "--password-command",
                        kPasswordCommand});
    }
};

// vdirsyncer pairing the folder "cards" with the address book at a URL, its status in
// "status". The address book is discovered once for each URL; each run starts from a status
// that holds that discovery and nothing of a sync.
struct Vdirsyncer {
    const Folder& f;
    QString cards = f.path("cards");
    QString status = f.path("status");
    std::string config = f.pathText("vdirsyncer.conf");

    bool pairWith(const std::string& url) const
    {
        QDir().mkpath(cards);  // vdirsyncer discovers only a folder that is there
        emptyFolder(status);
        const QString text = QString("[general]\nstatus_path = \"%1/\"\n\n"
                                     "[pair book]\na = \"folder\"\nb = \"server\"\ncollections = null\n"
                                     "conflict_resolution = \"b wins\"\n\n"
                                     "[storage folder]\ntype = \"filesystem\"\npath = \"%2/\"\nfileext = \".vcf\"\n\n"
                                     "[storage server]\ntype = \"carddav\"\nurl = \"%3\"\nusername = \"%4\"\n"
                                     "password.fetch = [\"command\", \"echo\", \"%5\"]\n")
                                 .arg(status, cards, QString::fromStdString(url), kUser, kPassword);
        return writeFile(QString::fromStdString(config), text.toUtf8())
               && bench::runProcess("vdirsyncer", {"-v", "WARNING", "-c", config, "discover"}).status == 0;
    }

    // The status of the items synced, gone; the discovery ("book.collections") kept.
    void forget() const
    {
        for (const QString& name : QDir(status).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (!name.endsWith(".collections") && !QFile::remove(QDir(status).filePath(name)))
                QDir(QDir(status).filePath(name)).removeRecursively();
        }
    }

    Measured sync() const { return measure(f, "vdirsyncer", {"-v", "WARNING", "-c", config, "sync"}); }
};

// One side of a pair: what to make ready before a run (untimed, true when done), then the run.
struct Side {
    std::function<bool()> prepare;
    std::function<Measured()> run;
};

void Pairs(benchmark::State& state, const Side& ours, const Side& theirs)
{
    bench::PairFigures figures;
    std::vector<double> oursRequests, theirRequests;
    for (auto _ : state) {
        if (!ours.prepare()) {
            state.SkipWithError("penwick-book's run could not be made ready");
            return;
        }
        const Measured a = ours.run();
        if (!theirs.prepare()) {
            state.SkipWithError("vdirsyncer's run could not be made ready");
            return;
        }
        const Measured b = theirs.run();
        if (a.ran.status != 0 || b.ran.status != 0) {
            state.SkipWithError(a.ran.status != 0 ? "penwick-book sync failed" : "vdirsyncer sync failed");
            return;
        }
        figures.add(state, a, b);
        oursRequests.push_back(a.requests);
        theirRequests.push_back(b.requests);
    }
    figures.report(state);
    state.counters["ours_requests"] = bench::median(oursRequests);
    state.counters["theirs_requests"] = bench::median(theirRequests);
}

// Each run uploads into an address book of its own, made empty.
void FirstSyncUpload(benchmark::State& state)
{
    const int persons = static_cast<int>(state.range(0));
    Folder f;
    const Penwick penwick{f};
    const Vdirsyncer vdirsyncer{f};
    bench::writeBook(QString::fromStdString(penwick.book), persons);
    writeCards(vdirsyncer.cards, persons);
    int run = 0;
    std::string ours, theirs;
    Pairs(state,
          {[&] {
               penwick.forget();
               ours = server->makeAddressBook(QString("upload-ours-%1").arg(run));
               return !ours.empty();
           },
           [&] { return penwick.sync(ours); }},
          {[&] {
               theirs = server->makeAddressBook(QString("upload-theirs-%1").arg(run++));
               return !theirs.empty() && vdirsyncer.pairWith(theirs);
           },
           [&] { return vdirsyncer.sync(); }});
}

// Every run reads the same full address book, which none of them changes.
void FirstSyncDownload(benchmark::State& state)
{
    Folder f;
    const Penwick penwick{f};
    const Vdirsyncer vdirsyncer{f};
    const std::string full = server->url(Server::kFull);
    if (!vdirsyncer.pairWith(full)) {
        state.SkipWithError("vdirsyncer discover failed");
        return;
    }
    Pairs(state,
          {[&] {
               penwick.forget();
               return writeFile(QString::fromStdString(penwick.book), {});
           },
           [&] { return penwick.sync(full); }},
          {[&] {
               emptyFolder(vdirsyncer.cards);
               vdirsyncer.forget();
               return true;
           },
           [&] { return vdirsyncer.sync(); }});
}

// Each program has an address book of its own, synced once whole before the pairs; each
// run then follows a change to another person.
void OneChangeSync(benchmark::State& state)
{
    Folder f;
    const Penwick penwick{f};
    const Vdirsyncer vdirsyncer{f};
    const std::string ours = server->url(Server::kOursOneChange);
    writeFile(QString::fromStdString(penwick.book), {});
    emptyFolder(vdirsyncer.cards);
    if (penwick.sync(ours).ran.status != 0 || !vdirsyncer.pairWith(server->url(Server::kTheirsOneChange))
        || vdirsyncer.sync().ran.status != 0) {
        state.SkipWithError("the first syncs failed");
        return;
    }
    const QString book = QString::fromStdString(penwick.book);
    int run = 0;
    vcard::Person changed;
    const auto nextChange = [&] {
        changed = person(run * 613 % kPersons);
        changed.address = "moved." + std::to_string(run++) + "." + changed.address;
    };
    Pairs(state,
          {[&] {
               nextChange();
               // The book as the sync left it, with one person's address changed.
               QByteArray text = readFile(book);
               const int name = text.indexOf(QByteArray::fromStdString("[" + changed.name + "]\r\nemail="));
               if (name < 0)
                   return false;
               const int value = text.indexOf('=', name) + 1;
               text.replace(value, text.indexOf("\r\n", value) - value, QByteArray::fromStdString(changed.address));
               return writeFile(book, text);
           },
           [&] { return penwick.sync(ours); }},
          {[&] {
               const QString file = QDir(vdirsyncer.cards).filePath(cardFileName(changed));
               if (!QFile::exists(file))
                   return false;
               writeCard(vdirsyncer.cards, changed);
               return true;
           },
           [&] { return vdirsyncer.sync(); }});
}

} // namespace

BENCHMARK(FirstSyncUpload)->Arg(kUploadPersons)->Iterations(kFirstSyncPairs)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FirstSyncDownload)->Iterations(kFirstSyncPairs)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(OneChangeSync)->Iterations(kOneChangePairs)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // The server fixture's processes and requests need an application object.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    Server shared;
    if (!shared.start()) {
        fprintf(stderr, "%s\n", qPrintable(shared.error()));
        return 1;
    }
    server = &shared;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    server = nullptr;
    return 0;
}
