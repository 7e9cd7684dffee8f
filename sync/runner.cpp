#include "sync/runner.h"

#include "platform/sysutils.h"
#include "store/book.h"
#include "sync/dav.h"
#include "sync/dav_origin.h"
#include "vcard/card_edit.h"
#include "vcard/vcard.h"

#include <QStringList>
#include <QUrl>
#include <unordered_map>
#include <unordered_set>

namespace booksync {
namespace {

// A sync whose server writes meet cards changed meanwhile runs again at once, to take
// those changes in; a server that keeps changing under it is left to the next sync.
constexpr int kRounds = 3;
// Rounds of the book's merge when another program keeps changing the book.
constexpr int kBookAttempts = 10;

// The saved state with the settings given over it. Another server, user or address
// book starts afresh: the state of the old one says nothing of the new. Another server
// is not given the old one's CA file and password command unless they are given again:
// the one may not be trusted with the other's.
State withGiven(State saved, const Given& given, const std::function<void(const std::string&)>& notice)
{
    Settings& kept = saved.settings;
    // Earlier versions kept a URL as it was typed, a password in it included.
    const dav::TypedUrl old = dav::readTypedUrl(kept.url);
    if (!kept.url.empty() && (old.hadPassword || !old.user.empty())) {
        kept.url = old.url;
        if (kept.user.empty())
            kept.user = old.user;
    }
    Settings now = kept;
    if (given.url) {
        if (given.url->empty())
            throw Exception("The --url given is empty: give the server's address.");
        const dav::TypedUrl typed = dav::readTypedUrl(*given.url);
        if (typed.hadPassword)
            notice("The password in the URL was not kept: give a command that prints it with --password-command CMD, "
                   "or type it when asked.");
        now.url = typed.url;
        if (!typed.user.empty())
            now.user = typed.user;
        if (!kept.url.empty() && now.url != kept.url) {
            const bool forgets = (!kept.caFile.empty() && !given.caFile)
                                 || (!kept.passwordCommand.empty() && !given.passwordCommand);
            if (forgets)
                notice("Another server than " + kept.url + ": the saved CA file and password command are not used "
                       "for it; give them again if they are meant for it.");
            now.caFile.clear();
            now.passwordCommand.clear();
        }
    }
    for (auto [value, into] : {std::pair{&given.user, &now.user}, {&given.addressBook, &now.addressBook},
                               {&given.caFile, &now.caFile}, {&given.passwordCommand, &now.passwordCommand}}) {
        if (*value)
            *into = **value;
    }
    if (now.url != kept.url || now.user != kept.user || now.addressBook != kept.addressBook) {
        saved.collection.clear();
        saved.token.clear();
        saved.records.clear();
        saved.synced = false;
    }
    kept = now;
    return saved;
}

// The address books a line each, their names in a column and their URLs in the next;
// the width counted in characters, not bytes.
std::string listOf(const std::vector<dav::AddressBook>& books)
{
    size_t widest = 0;
    for (const auto& book : books)
        widest = std::max(widest, static_cast<size_t>(QString::fromStdString(book.name).size()));
    std::string lines;
    for (const auto& book : books) {
        const size_t width = static_cast<size_t>(QString::fromStdString(book.name).size());
        lines += "\n  " + book.name + std::string(widest - width + 2, ' ') + book.url;
    }
    return lines;
}

// The address book to sync: the one named with --addressbook, or the only one.
std::string chooseAddressBook(dav::Client& client, const Settings& settings)
{
    const std::vector<dav::AddressBook> books = client.addressBooks();
    if (books.empty())
        throw Exception("The server at " + settings.url + " holds no address book.");
    if (!settings.addressBook.empty()) {
        for (const auto& book : books) {
            if (book.name == settings.addressBook || book.url == settings.addressBook)
                return book.url;
        }
        throw Exception("No address book called \"" + settings.addressBook + "\" was found; those at " + settings.url
                        + " are:" + listOf(books) + "\nchoose one with --addressbook NAME.");
    }
    if (books.size() > 1)
        throw Exception("The server holds several address books:" + listOf(books)
                        + "\nchoose one with --addressbook NAME.");
    return books.front().url;
}

// What a card gives the book: the person as import reads it, or no address.
Card cardOf(const dav::Item& item)
{
    Card card{item.href, item.etag, {}, {}};
    const vcard::Cards read = vcard::read(item.card);
    if (!read.error && !read.persons.empty()) {
        card.name = read.persons.front().name;
        card.address = read.persons.front().address;
    }
    return card;
}

Card cardOf(const Record& record)
{
    return Card{record.href, record.etag, record.name, record.address};
}

// The address book as this sync sees it: every card, and the token to ask with next
// time. Cards unchanged since the last sync are taken from the records, not fetched.
struct ServerView {
    std::vector<Card> cards;
    std::string token;
};

ServerView viewOfServer(dav::Client& client, const State& state)
{
    std::unordered_map<std::string, const Record*> recorded;
    for (const Record& record : state.records)
        recorded.emplace(record.href, &record);

    ServerView view;
    std::vector<dav::Item> current;
    std::optional<dav::Changes> changes;
    if (state.synced && !state.token.empty())
        changes = client.changesSince(state.collection, state.token);
    if (changes) {
        // Only what changed since the token; the rest is as recorded.
        std::unordered_set<std::string> changed;
        for (const auto& item : changes->changed)
            changed.insert(item.href);
        const std::unordered_set<std::string> removed(changes->removed.begin(), changes->removed.end());
        for (const Record& record : state.records) {
            if (removed.count(record.href) == 0 && changed.count(record.href) == 0)
                current.push_back({record.href, record.etag, {}});
        }
        current.insert(current.end(), changes->changed.begin(), changes->changed.end());
        view.token = changes->token;
    } else {
        std::optional<dav::Changes> all = client.changesSince(state.collection, std::string());
        if (all) {
            current = std::move(all->changed);
            view.token = std::move(all->token);
        } else {
            current = client.list(state.collection);
        }
    }

    std::vector<std::string> toFetch;
    for (const auto& item : current) {
        const auto record = recorded.find(item.href);
        if (record == recorded.end() || record->second->etag != item.etag || item.etag.empty())
            toFetch.push_back(item.href);
    }
    std::unordered_map<std::string, dav::Item> fetched;
    for (auto& item : client.fetch(state.collection, toFetch))
        fetched.emplace(item.href, std::move(item));
    for (const auto& item : current) {
        const auto got = fetched.find(item.href);
        if (got != fetched.end())
            view.cards.push_back(cardOf(got->second));
        else if (const auto record = recorded.find(item.href); record != recorded.end() && record->second->etag == item.etag)
            view.cards.push_back(cardOf(*record->second));
        // Otherwise the card went between the listing and the fetch: it is not there.
    }
    return view;
}

std::vector<Local> localsOf(const book::Seen& seen)
{
    std::vector<Local> locals;
    locals.reserve(seen.persons.size());
    for (const auto& person : seen.persons)
        locals.push_back({person.name, person.address});
    return locals;
}

size_t personsOn(const std::vector<Card>& cards)
{
    size_t count = 0;
    for (const Card& card : cards)
        count += card.address.empty() ? 0 : 1;
    return count;
}

// A sync that would empty most of a side is refused unless forced: a book restored from
// an old copy must not empty the server, nor the other way round.
void refuseMassRemoval(const Plan& plan, size_t inBook, size_t onServer, bool force)
{
    if (force)
        return;
    const auto refuse = [](int removed, size_t held, const char* where) {
        throw Exception("The sync would remove " + std::to_string(removed) + " of the " + std::to_string(held)
                        + " persons " + where + "; nothing was changed. If that is meant, sync again with --force.");
    };
    if (isMassRemoval(plan.bookCounts.removed, static_cast<int>(inBook)))
        refuse(plan.bookCounts.removed, inBook, "in the book");
    if (isMassRemoval(plan.serverCounts.removed, static_cast<int>(onServer)))
        refuse(plan.serverCounts.removed, onServer, "on the server");
}

// Where a new card goes: named by its UID, so that a card made by a sync that was cut
// before its state was saved is found again by the next one, not made twice.
std::string hrefForNew(const std::string& collection, const std::string& name)
{
    return QUrl(QString::fromStdString(collection)).path(QUrl::FullyEncoded).toStdString() + vcard::uidOf(name)
           + ".vcf";
}

struct Totals {
    Counts book;
    Counts server;
    int conflicts = 0;
};

void count(Counts& into, CardChange::Kind kind)
{
    switch (kind) {
    case CardChange::Kind::Create:
        ++into.added;
        break;
    case CardChange::Kind::SetAddress:
    case CardChange::Kind::Rename:
        ++into.changed;
        break;
    case CardChange::Kind::Delete:
        ++into.removed;
        break;
    }
}

// Makes the plan's card changes; answers the records they leave and whether any met a
// card changed meanwhile.
bool changeServer(dav::Client& client, const std::string& collection, const Plan& plan,
                  std::vector<Record>& records, Counts& done)
{
    // Cards to edit are edited from their text as it is now, so that nothing else on
    // them is lost.
    std::vector<std::string> edited;
    for (const CardChange& change : plan.server) {
        if (change.kind == CardChange::Kind::SetAddress || change.kind == CardChange::Kind::Rename)
            edited.push_back(change.href);
    }
    std::unordered_map<std::string, dav::Item> texts;
    if (!edited.empty()) {
        for (auto& item : client.fetch(collection, edited))
            texts.emplace(item.href, std::move(item));
    }

    std::vector<dav::Write> writes;
    std::vector<size_t> changeOf;  // the plan's change each write makes
    std::vector<size_t> beforeOf(plan.server.size(), SIZE_MAX);
    bool metChange = false;
    size_t before = 0;
    for (size_t i = 0; i < plan.server.size(); ++i) {
        const CardChange& change = plan.server[i];
        if (change.kind != CardChange::Kind::Create)
            beforeOf[i] = before++;
        dav::Write write;
        switch (change.kind) {
        case CardChange::Kind::Create:
            write.href = hrefForNew(collection, change.name);
            write.card = vcard::write({{change.name, change.address, 0}});
            break;
        case CardChange::Kind::SetAddress:
        case CardChange::Kind::Rename: {
            const auto text = texts.find(change.href);
            if (text == texts.end() || text->second.etag != change.etag) {
                // Changed or removed since it was seen: the next round takes that in.
                records.push_back(plan.before[beforeOf[i]]);
                metChange = true;
                continue;
            }
            std::string card = text->second.card;
            const Card now = cardOf(text->second);
            if (now.name != change.name)
                card = vcard::withName(card, change.name);
            if (now.address != change.address)
                card = vcard::withAddress(card, change.address);
            write.href = change.href;
            write.card = std::move(card);
            write.ifMatch = change.etag;
            break;
        }
        case CardChange::Kind::Delete:
            write.href = change.href;
            write.ifMatch = change.etag;
            write.remove = true;
            break;
        }
        writes.push_back(std::move(write));
        changeOf.push_back(i);
    }

    const std::vector<dav::Written> written = client.write(writes);
    for (size_t w = 0; w < writes.size(); ++w) {
        const size_t i = changeOf[w];
        const CardChange& change = plan.server[i];
        if (written[w].status == dav::Written::Status::Done) {
            count(done, change.kind);
            if (change.kind != CardChange::Kind::Delete)
                records.push_back({writes[w].href, written[w].etag, change.name, change.address});
            continue;
        }
        metChange = true;
        if (change.kind != CardChange::Kind::Create)
            records.push_back(plan.before[beforeOf[i]]);
    }
    return metChange;
}

std::string countsText(const Counts& counts)
{
    return std::to_string(counts.added) + " added, " + std::to_string(counts.changed) + " changed, "
           + std::to_string(counts.removed) + " removed";
}

std::string summaryOf(const Totals& totals, bool dryRun)
{
    const std::string conflicts =
        std::to_string(totals.conflicts) + (totals.conflicts == 1 ? " conflict" : " conflicts");
    return std::string(dryRun ? "Dry run, nothing was changed: the book would have " : "The book: ")
           + countsText(totals.book) + (dryRun ? "; the server would have " : "; the server: ")
           + countsText(totals.server) + "; " + conflicts + ".";
}

} // namespace

Timeouts timeoutsFrom(const std::string& text)
{
    Timeouts timeouts;
    const QStringList parts = QString::fromStdString(text).split(',', Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        const QString name = part.section('=', 0, 0).trimmed();
        bool number = false;
        const double seconds = part.section('=', 1).trimmed().toDouble(&number);
        int* into = name == "silence" ? &timeouts.silenceMs
                    : name == "request" ? &timeouts.requestMs
                    : name == "password" ? &timeouts.passwordMs
                                         : nullptr;
        if (!into || !part.contains('=') || !number || !(seconds > 0) || seconds > 86400)
            throw Exception("PENWICK_SYNC_TIMEOUTS: \"" + part.toStdString()
                            + "\" is not silence=S, request=S or password=S with S seconds, up to 86400.");
        *into = std::max(1, static_cast<int>(seconds * 1000 + 0.5));
    }
    return timeouts;
}

std::string run(const Request& request)
{
    const std::string statePath = statePathFor(request.bookPath);
    State state = withGiven(load(statePath), request.given, request.notice);
    if (state.settings.url.empty())
        throw Exception("No server to sync with: give it the first time with --url URL (and --user NAME).");

    dav::Options options;
    options.url = state.settings.url;
    options.user = state.settings.user;
    options.caFile = state.settings.caFile;
    options.timeoutMs = request.timeouts.silenceMs;
    options.requestTimeoutMs = request.timeouts.requestMs;
    const Settings settings = state.settings;
    options.password = [&request, settings] { return request.password(settings); };
    dav::Client client(options);
    if (state.collection.empty()) {
        state.collection = chooseAddressBook(client, state.settings);
        // The server took the login and holds the address book: the settings are kept
        // now, so that a bare sync retries one that fails from here on.
        if (!request.dryRun)
            save(statePath, state);
    }

    book::Book book(request.bookPath);
    Totals totals;
    for (int round = 0; round < kRounds; ++round) {
        const ServerView view = viewOfServer(client, state);
        Plan plan;
        for (int attempt = 0;; ++attempt) {
            const book::Seen seen = book.see();
            plan = booksync::plan(localsOf(seen), state.records, state.synced, view.cards, request.prefer);
            refuseMassRemoval(plan, seen.persons.size(), personsOn(view.cards), request.force);
            if (request.dryRun || plan.book.empty() || book.apply(plan.book, seen))
                break;
            if (attempt == kBookAttempts)
                throw Exception("the book is being changed by another program; try again");
        }
        for (const std::string& line : plan.notices)
            request.notice(line);
        totals.conflicts += plan.conflicts;
        totals.book.added += plan.bookCounts.added;
        totals.book.changed += plan.bookCounts.changed;
        totals.book.removed += plan.bookCounts.removed;
        if (request.dryRun) {
            totals.server = plan.serverCounts;
            return summaryOf(totals, true);
        }

        std::vector<Record> records = plan.records;
        const bool metChange = changeServer(client, state.collection, plan, records, totals.server);
        state.records = std::move(records);
        state.token = view.token;
        state.synced = true;
        save(statePath, state);
        if (!metChange)
            break;
    }
    return summaryOf(totals, false);
}

} // namespace booksync
