#include "sync/runner.h"

#include "platform/sysutils.h"
#include "platform/text.h"
#include "store/book.h"
#include "store/person_gate.h"
#include "store/person_name.h"
#include "store/text_index.h"
#include "sync/book_backup.h"
#include "dav/dav.h"
#include "dav/dav_origin.h"
#include "vcard/card_edit.h"
#include "vcard/vcard.h"

#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <algorithm>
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
        if (saved.synced && !saved.records.empty())
            notice("Another server, user or address book than the last sync's (" + kept.url
                   + "): its state is not used; this sync starts afresh, adding each side's persons to the other "
                     "and removing no one.");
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

// The address book to sync: the one named with --addressbook, or the only one; one made
// with --create NAME where the user has none of that name.
std::string chooseAddressBook(dav::Client& client, const Settings& settings, const std::string& create)
{
    const std::vector<dav::AddressBook> books = client.addressBooks();
    if (!create.empty()) {
        for (const auto& book : books) {
            if (book.name == create)
                return book.url;
        }
        return client.makeAddressBook(create);
    }
    if (books.empty())
        throw Exception("No address book was found at " + settings.url
                        + ". To make one there, sync again with --create NAME (for example --create Contacts).");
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

// What a card gives the book: the person as import reads it, or no address; a card the
// book could not take is unreadable, with the reason.
Card cardOf(const dav::Item& item)
{
    Card card{{item.href, item.etag, {}, {}}, {}};
    const vcard::Cards read = vcard::read(item.card);
    if (read.error) {
        card.unreadable = "line " + std::to_string(read.error->line) + ": " + read.error->what;
    } else if (!read.persons.empty()) {
        book::Admission admission = book::admitted(read.persons.front().name, read.persons.front().address);
        if (admission.why.empty()) {
            card.name = std::move(admission.person.name);
            card.address = std::move(admission.person.address);
        } else {
            card.unreadable = std::move(admission.why);
        }
    } else if (!read.skipped.empty() && vcard::linesOf(item.card).email != 0) {
        // It holds an address, yet gives no person: not a card without one.
        card.unreadable = read.skipped.front().what;
    }
    return card;
}

// The card as the writer makes it, under another UID.
std::string withUid(std::string card, const std::string& uid)
{
    const size_t at = card.find("\r\nUID:");
    if (at == std::string::npos)
        return card;
    const size_t value = at + 6;
    return card.replace(value, card.find("\r\n", value) - value, uid);
}

// The address book as this sync sees it: every card, and the token it is as of. Cards
// known unchanged since (the same ETag) are not fetched again.
struct ServerView {
    std::vector<Card> cards;
    std::string token;
    // Token mode: the hrefs the server said changed or went since the token; a card it
    // did not name is taken as known. Listing mode: `listed` set, every card named.
    std::unordered_set<std::string> named;
    bool listed = false;
};

ServerView viewOfServer(dav::Client& client, const std::string& collection, const std::vector<Card>& known,
                        const std::string& token, const std::vector<Card>& written = {})
{
    std::unordered_map<std::string_view, const Card*> knownAt;
    knownAt.reserve(known.size() + written.size());
    for (const Card& card : known)
        knownAt.emplace(card.href, &card);
    // A card this sync wrote is known as written, but only where the server names it.
    for (const Card& card : written)
        knownAt[card.href] = &card;

    ServerView view;
    std::vector<dav::Item> current;
    std::optional<dav::Changes> changes;
    if (!token.empty())
        changes = client.changesSince(collection, token);
    if (changes) {
        for (const auto& item : changes->changed)
            view.named.insert(item.href);
        for (const auto& href : changes->removed)
            view.named.insert(href);
        for (const Card& card : known) {
            if (view.named.count(card.href) == 0)
                current.push_back({card.href, card.etag, {}});
        }
        current.insert(current.end(), changes->changed.begin(), changes->changed.end());
        view.token = std::move(changes->token);
    } else {
        // No token, or one the server knows no more: every card, and a new token.
        view.listed = true;
        std::optional<dav::Changes> all = client.changesSince(collection, std::string());
        if (all) {
            current = std::move(all->changed);
            view.token = std::move(all->token);
        } else {
            current = client.list(collection);
        }
    }

    std::vector<std::string> toFetch;
    for (const auto& item : current) {
        const auto card = knownAt.find(item.href);
        if (card == knownAt.end() || card->second->etag != item.etag || item.etag.empty())
            toFetch.push_back(item.href);
    }
    // Each card read as it comes: what the sync keeps of it, not its text.
    std::unordered_map<std::string, Card> fetched;
    client.fetch(collection, toFetch, [&](dav::Item&& item) { fetched.emplace(item.href, cardOf(item)); });
    view.cards.reserve(current.size());
    for (const auto& item : current) {
        const auto got = fetched.find(item.href);
        if (got != fetched.end())
            view.cards.push_back(std::move(got->second));
        else if (const auto card = knownAt.find(item.href); card != knownAt.end() && card->second->etag == item.etag)
            view.cards.push_back(*card->second);
        // Otherwise the card went between the listing and the fetch: it is not there.
    }
    return view;
}

size_t personsOn(const std::vector<Card>& cards)
{
    size_t count = 0;
    for (const Card& card : cards)
        count += card.address.empty() ? 0 : 1;
    return count;
}

// The persons named, when they are few; of many, the first few and how many more. In
// the order of their names' bytes, so that the same sync says the same.
std::string namesOf(std::vector<std::string> names)
{
    constexpr size_t kNamed = 10;
    std::sort(names.begin(), names.end());
    std::string text;
    for (size_t i = 0; i < std::min(names.size(), kNamed); ++i)
        text += (i == 0 ? "" : ", ") + names[i];
    if (names.size() > kNamed)
        text += " and " + std::to_string(names.size() - kNamed) + " more";
    return text::disarmed(text);
}

std::vector<std::string> removedFromBook(const Plan& plan)
{
    std::vector<std::string> names;
    for (const book::Edit& edit : plan.book) {
        if (edit.remove)
            names.push_back(edit.name);
    }
    return names;
}

std::vector<std::string> removedFromServer(const Plan& plan)
{
    std::vector<std::string> names;
    for (const CardChange& change : plan.server) {
        if (change.kind == CardChange::Kind::Delete)
            names.push_back(change.name);
    }
    return names;
}

// A sync that would empty a side, or most of it, is refused unless forced: a book
// restored from an old copy, deleted or emptied must not empty the server, nor the other
// way round. A state that belongs to another book is refused whatever is given.
void refuseRemovals(const Plan& plan, const State& state, const std::string& statePath, size_t inBook,
                    size_t onServer, bool force)
{
    if (state.synced && !state.records.empty() && inBook > 0 && plan.recordsInBook == 0)
        throw Exception("The sync state " + statePath + " does not belong to this book: none of the "
                        + std::to_string(state.records.size())
                        + " persons it last synced is in it, by name or by address; nothing was changed. "
                          "To sync this book afresh with "
                        + state.settings.url + ", move " + statePath
                        + " away and sync again: a first sync adds each side's persons to the other and removes no one.");
    if (force)
        return;
    const auto refuse = [](const std::vector<std::string>& removed, size_t held, const char* where) {
        throw Exception("The sync would remove " + std::to_string(removed.size()) + " of the " + std::to_string(held)
                        + " persons " + where + " (" + namesOf(removed)
                        + "); nothing was changed. If that is meant, sync again with --force.");
    };
    const auto emptied = [&state](const std::vector<std::string>& removed, const char* side, const char* other) {
        throw Exception(std::string("The ") + side + " holds no persons, while the last sync left "
                        + std::to_string(state.records.size()) + " in it: the sync would remove "
                        + std::to_string(removed.size()) + " from the " + other + " (" + namesOf(removed)
                        + "); nothing was changed. If that is meant, sync again with --force.");
    };
    if (state.synced && !state.records.empty()) {
        if (inBook == 0 && plan.serverCounts.removed > 0)
            emptied(removedFromServer(plan), "book", "server");
        if (onServer == 0 && plan.bookCounts.removed > 0)
            emptied(removedFromBook(plan), "server", "book");
    }
    if (isMassRemoval(plan.bookCounts.removed, static_cast<int>(inBook)))
        refuse(removedFromBook(plan), inBook, "in the book");
    if (isMassRemoval(plan.serverCounts.removed, static_cast<int>(onServer)))
        refuse(removedFromServer(plan), onServer, "on the server");
}

// Where a new card goes: named by its UID, so that a card made by a sync that was cut
// before its state was saved is found again by the next one, not made twice. When that
// href or UID is taken (another card kept them through a rename, another client made
// them), the card gets a fresh UID: a cut sync's card is then found by its person.
std::string hrefFor(const std::string& collection, const std::string& uid)
{
    const QString path = QUrl(QString::fromStdString(collection)).path(QUrl::FullyEncoded)
                         + QString::fromStdString(uid) + ".vcf";
    return dav::normalPath(path).value_or(path).toStdString();
}

std::string freshUid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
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

// What a sync wrote on the server: each card with its text before, none for a card made.
using Written = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A change of the server's, for the user: whose card, and which.
std::string whatOf(const CardChange& change)
{
    switch (change.kind) {
    case CardChange::Kind::Create:
        return "the new card of " + change.name;
    case CardChange::Kind::Delete:
        return "the removal of " + change.name + " (" + change.href + ")";
    default:
        return "the change of " + change.name + " (" + change.href + ")";
    }
}

// The server's part of one round: the plan's card changes made, what they leave
// recorded, and what the server must show for them when it is read again.
class ServerChanges {
public:
    ServerChanges(dav::Client& client, const std::string& collection, const Plan& plan)
        : client_(client), collection_(collection), plan_(plan)
    {
    }

    // Makes the changes. `records` receives the records they leave; `done` counts them.
    void make(std::vector<Record>& records, Counts& done)
    {
        prepareEdits(records);
        std::vector<size_t> creates;
        for (size_t i = 0; i < plan_.server.size(); ++i) {
            if (plan_.server[i].kind == CardChange::Kind::Create)
                creates.push_back(i);
        }
        // Edits and removals at once, then the new cards, a fresh UID for each whose href
        // or UID another card holds.
        std::vector<size_t> others;
        for (size_t i = 0; i < plan_.server.size(); ++i) {
            if (plan_.server[i].kind != CardChange::Kind::Create && edited_.count(i) != 0)
                others.push_back(i);
        }
        writeAll(others, {}, records, done);
        std::vector<std::string> uids;
        for (const size_t i : creates)
            uids.push_back(vcard::uidOf(plan_.server[i].name));
        for (int attempt = 0; !creates.empty(); ++attempt) {
            creates = writeAll(creates, uids, records, done, attempt + 1 < kCreateAttempts);
            uids.assign(creates.size(), {});
            for (std::string& uid : uids)
                uid = freshUid();
        }
    }

    // The writes the server refused, one line each.
    const std::vector<std::string>& refused() const { return refused_; }

    // What the server must show at each href written when it is read again: a card
    // giving that person, or (`gone`) no card.
    struct Expected {
        std::string name;
        std::string address;
        bool gone = false;
        std::string etag;  // the ETag the server gave the card written, if it gave one
    };
    const std::unordered_map<std::string, Expected>& expected() const { return expected_; }

    // The cards written, each with its text before the write, none for a card made.
    const Written& written() const { return written_; }

private:
    // Cards to edit are edited from their text as it is now, so that nothing else on
    // them is lost; one changed or removed since it was seen is left for the next round.
    void prepareEdits(std::vector<Record>& records)
    {
        // The cards to remove are read too: a copy of each is kept for --undo.
        std::vector<std::string> hrefs;
        for (const CardChange& change : plan_.server) {
            if (change.kind != CardChange::Kind::Create)
                hrefs.push_back(change.href);
        }
        std::unordered_map<std::string, dav::Item> texts;
        if (!hrefs.empty())
            client_.fetch(collection_, hrefs, [&](dav::Item&& item) { texts.emplace(item.href, std::move(item)); });
        size_t before = 0;
        for (size_t i = 0; i < plan_.server.size(); ++i) {
            const CardChange& change = plan_.server[i];
            if (change.kind == CardChange::Kind::Create)
                continue;
            beforeOf_[i] = before++;
            const auto text = texts.find(change.href);
            const bool asSeen = text != texts.end() && text->second.etag == change.etag;
            if (asSeen)
                copies_[i] = text->second.card;
            if (change.kind == CardChange::Kind::Delete) {
                edited_[i] = {};
                continue;
            }
            if (!asSeen) {
                records.push_back(plan_.before[beforeOf_[i]]);
                continue;
            }
            const Card now = cardOf(text->second);
            std::string card = std::move(text->second.card);
            if (now.name != change.name)
                card = vcard::withName(card, change.name);
            if (now.address != change.address)
                card = vcard::withAddress(card, change.address);
            edited_[i] = std::move(card);
        }
    }

    // Writes the changes `which` (new cards under `uids`); answers the new cards to make
    // again under fresh UIDs, when `retry` and their href or UID was taken.
    std::vector<size_t> writeAll(const std::vector<size_t>& which, const std::vector<std::string>& uids,
                                 std::vector<Record>& records, Counts& done, bool retry = false)
    {
        std::vector<dav::Write> writes;
        for (size_t w = 0; w < which.size(); ++w) {
            const CardChange& change = plan_.server[which[w]];
            dav::Write write;
            switch (change.kind) {
            case CardChange::Kind::Create:
                write.href = hrefFor(collection_, uids[w]);
                write.card = vcard::write({{change.name, change.address, 0}});
                if (uids[w] != vcard::uidOf(change.name))
                    write.card = withUid(std::move(write.card), uids[w]);
                break;
            case CardChange::Kind::SetAddress:
            case CardChange::Kind::Rename:
                write.href = change.href;
                write.card = std::move(edited_[which[w]]);
                write.ifMatch = change.etag;
                break;
            case CardChange::Kind::Delete:
                write.href = change.href;
                write.ifMatch = change.etag;
                write.remove = true;
                break;
            }
            writes.push_back(std::move(write));
        }
        const std::vector<dav::Written> written = client_.write(writes);
        std::vector<size_t> again;
        std::vector<std::string> takenAt;
        for (size_t w = 0; w < writes.size(); ++w) {
            const size_t i = which[w];
            const CardChange& change = plan_.server[i];
            const dav::Written& outcome = written[w];
            const bool create = change.kind == CardChange::Kind::Create;
            // A card to remove that is gone already (another client removed it, or the
            // answer to an earlier try was lost) is removed all the same.
            const bool goneAnyway = change.kind == CardChange::Kind::Delete && outcome.status == dav::Written::Status::Gone;
            if (outcome.status == dav::Written::Status::Done || goneAnyway) {
                count(done, change.kind);
                if (create)
                    written_.emplace_back(outcome.href, std::nullopt);
                else if (const auto copy = copies_.find(i); copy != copies_.end() && !goneAnyway)
                    written_.emplace_back(change.href, copy->second);
                if (change.kind == CardChange::Kind::Delete) {
                    expected_[change.href] = {{}, {}, true, {}};
                } else {
                    records.push_back({outcome.href, outcome.etag, change.name, change.address});
                    expected_[outcome.href] = {change.name, change.address, false, outcome.etag};
                }
                continue;
            }
            // A new card's href (412) or UID (409, where the server keeps UIDs unique) is
            // another card's.
            const bool taken = outcome.status == dav::Written::Status::Changed || outcome.code == 409;
            if (create && taken && retry) {
                again.push_back(i);
                takenAt.push_back(writes[w].href);
                continue;
            }
            // Otherwise the card changed meanwhile: the next round, which reads the server
            // again, takes that in.
            if (outcome.status == dav::Written::Status::Refused || create)
                refused_.push_back(text::disarmed(
                    whatOf(change) + ": " + (outcome.reason.empty() ? "the server would not take the card" : outcome.reason)));
            if (!create)
                records.push_back(plan_.before[beforeOf_[i]]);
        }
        return notOurs(again, takenAt, records, done);
    }

    // Of the new cards whose href was taken, those whose card there is this very person
    // are made: an earlier try of the same write reached the server though its answer
    // was lost (a connection cut, the request sent again). The others are answered.
    std::vector<size_t> notOurs(const std::vector<size_t>& creates, const std::vector<std::string>& hrefs,
                                std::vector<Record>& records, Counts& done)
    {
        if (creates.empty())
            return creates;
        std::unordered_map<std::string, Card> there;
        client_.fetch(collection_, hrefs, [&](dav::Item&& item) { there.emplace(item.href, cardOf(item)); });
        std::vector<size_t> others;
        for (size_t k = 0; k < creates.size(); ++k) {
            const CardChange& change = plan_.server[creates[k]];
            const auto card = there.find(hrefs[k]);
            if (card == there.end() || card->second.address != change.address
                || !book::sameName(card->second.name, change.name)) {
                others.push_back(creates[k]);
                continue;
            }
            count(done, change.kind);
            written_.emplace_back(hrefs[k], std::nullopt);
            records.push_back({hrefs[k], card->second.etag, change.name, change.address});
            expected_[hrefs[k]] = {change.name, change.address, false, card->second.etag};
        }
        return others;
    }

    static constexpr int kCreateAttempts = 3;

    dav::Client& client_;
    const std::string& collection_;
    const Plan& plan_;
    std::unordered_map<size_t, size_t> beforeOf_;       // a change's record before it, in plan.before
    std::unordered_map<size_t, std::string> edited_;    // a change's card text, ready to write
    std::unordered_map<size_t, std::string> copies_;    // a change's card text as it was
    Written written_;
    std::unordered_map<std::string, Expected> expected_;
    std::vector<std::string> refused_;
};

// The cards written, as written, as of the ETags the server gave them: reading the
// server back takes them from here instead of fetching them again.
std::vector<Card> cardsWritten(const ServerChanges& changes)
{
    std::vector<Card> written;
    for (const auto& [href, expected] : changes.expected()) {
        if (!expected.gone && !expected.etag.empty())
            written.push_back({{href, expected.etag, expected.name, expected.address}, {}});
    }
    return written;
}

// The writes the server said it made but does not show: a card it answered for and
// does not hold, or holds with another person, or one removed that is still there.
std::vector<std::string> notKept(const ServerChanges& changes, const ServerView& view)
{
    std::unordered_map<std::string_view, const Card*> cardAt;
    for (const Card& card : view.cards)
        cardAt.emplace(card.href, &card);
    std::vector<std::string> lines;
    for (const auto& [href, expected] : changes.expected()) {
        const auto card = cardAt.find(href);
        const bool held = card != cardAt.end();
        // In token mode a card the server did not name is as it was before the write.
        const bool named = view.listed || view.named.count(href) != 0;
        bool kept;
        if (expected.gone)
            kept = !held && named;
        else
            kept = held && named && card->second->address == expected.address
                   && book::sameName(card->second->name, expected.name);
        if (!kept)
            lines.push_back(text::disarmed(
                href + ": the server answered that it " + (expected.gone ? "removed " : "kept ") + expected.name
                + ", but it does not show that"));
    }
    return lines;
}

// Drops the records of the cards the server did not keep: their persons are new again to
// the next sync, which makes their cards again, and no one is removed for them.
void dropRecords(std::vector<Record>& records, const ServerChanges& changes, const std::vector<std::string>& lines)
{
    if (lines.empty())
        return;
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [&](const Record& record) {
                                     const auto expected = changes.expected().find(record.href);
                                     return expected != changes.expected().end() && !expected->second.gone;
                                 }),
                  records.end());
}

// The items by name, as the book matches names.
template <typename Item>
auto byName(const std::vector<Item>& items)
{
    auto index = store::indexOf<book::ByName>(items.size(), [&items](size_t n) { return std::string_view(items[n].name); });
    for (size_t i = 0; i < items.size(); ++i)
        index.add(i);
    return index;
}

template <typename Item>
std::unordered_map<std::string_view, const Item*> byHref(const std::vector<Item>& items)
{
    std::unordered_map<std::string_view, const Item*> at;
    at.reserve(items.size());
    for (const Item& item : items)
        at.emplace(item.href, &item);
    return at;
}

// The persons a first sync changed in the book, as they were before it.
void noteBookChanges(const std::vector<book::Edit>& edits, const std::vector<book::Person>& persons,
                     std::vector<PersonBack>& into)
{
    const auto index = byName(persons);
    for (const book::Edit& edit : edits) {
        PersonBack person;
        if (!edit.remove) {
            person.nowName = edit.newName;
            person.nowAddress = edit.address;
        }
        const size_t was = edit.name.empty() ? index.kNone : index.find(edit.name);
        if (was != index.kNone) {
            person.backName = persons[was].name;
            person.backAddress = persons[was].address;
        }
        into.push_back(std::move(person));
    }
}

// What --undo needs to reverse a sync that began with `before` and ended with `after`
// (records and cards). After a first sync, each side goes back to what it held: the
// persons it changed in the book (`bookChanged`), the cards it wrote. After any other, both
// sides go back to the last sync's records, for every person and card whose record the
// sync changed or whose card it wrote, whichever side the change came from.
SyncBack syncBack(bool firstSync, const State& before, const State& after,
                  const std::vector<PersonBack>& bookChanged, const Written& written)
{
    SyncBack back;
    back.firstSync = firstSync;
    if (firstSync) {
        back.persons = bookChanged;
    } else {
        const auto wasNamed = byName(before.records);
        const auto isNamed = byName(after.records);
        for (size_t i = 0; i < after.records.size(); ++i) {
            const Record& now = after.records[i];
            const size_t was = wasNamed.find(now.name);
            if (isNamed.find(now.name) != i)
                continue;
            if (was == wasNamed.kNone)
                back.persons.push_back({now.name, now.address, {}, {}});
            else if (before.records[was].name != now.name || before.records[was].address != now.address)
                back.persons.push_back({now.name, now.address, before.records[was].name, before.records[was].address});
        }
        for (size_t i = 0; i < before.records.size(); ++i) {
            const Record& was = before.records[i];
            if (wasNamed.find(was.name) == i && isNamed.find(was.name) == isNamed.kNone)
                back.persons.push_back({{}, {}, was.name, was.address});
        }
    }

    const auto recordBefore = byHref(before.records);
    const auto recordAfter = byHref(after.records);
    const auto cardBefore = byHref(before.cards);
    const auto cardAfter = byHref(after.cards);
    std::unordered_map<std::string_view, const std::optional<std::string>*> copies;
    std::vector<std::string_view> hrefs;
    for (const auto& [href, copy] : written) {
        if (copies.emplace(href, &copy).second)
            hrefs.push_back(href);
    }
    if (!firstSync) {
        for (const auto* records : {&before.records, &after.records}) {
            for (const Record& record : *records)
                hrefs.push_back(record.href);
        }
    }
    std::unordered_set<std::string_view> done;
    for (const std::string_view href : hrefs) {
        if (!done.insert(href).second)
            continue;
        const auto was = recordBefore.find(href);
        const auto now = recordAfter.find(href);
        const auto copy = copies.find(href);
        const bool hadRecord = was != recordBefore.end();
        const bool hasRecord = now != recordAfter.end();
        const bool changed = hadRecord != hasRecord
                             || (hadRecord && (was->second->name != now->second->name
                                               || was->second->address != now->second->address));
        if (copy == copies.end() && !changed)
            continue;
        CardBack card;
        card.href = std::string(href);
        if (const auto there = cardAfter.find(href); there != cardAfter.end())
            card.etag = there->second->etag;
        if (const auto there = cardBefore.find(href); there != cardBefore.end())
            card.etagBefore = there->second->etag;
        if (copy != copies.end())
            card.copy = *copy->second;
        if (hadRecord && !firstSync) {
            card.backName = was->second->name;
            card.backAddress = was->second->address;
        }
        back.cards.push_back(std::move(card));
    }
    return back;
}


std::string personOf(const std::string& name, const std::string& href)
{
    return (name.empty() ? std::string("the card") : name) + " (" + href + ")";
}

// The undo's part on the server: each card back as it was, or removed; answers the cards
// put back, and names in `undone` those another client changed or removed since.
struct CardsBack {
    std::vector<Card> put;             // as put back
    std::vector<std::string> removed;  // hrefs
};

CardsBack putCardsBack(dav::Client& client, const std::string& collection, const SyncBack& back,
                               Counts& counts, std::vector<PutBack>& putBack, std::vector<std::string>& undone)
{
    // A card to edit back, the phone's other lines kept, is edited from its text now.
    std::vector<std::string> toEdit;
    for (const CardBack& card : back.cards) {
        if (!card.copy && !card.backName.empty() && !card.etag.empty())
            toEdit.push_back(card.href);
    }
    std::unordered_map<std::string, dav::Item> texts;
    if (!toEdit.empty())
        client.fetch(collection, toEdit, [&](dav::Item&& item) { texts.emplace(item.href, std::move(item)); });

    const auto changedSince = [&undone](const CardBack& card) {
        undone.push_back(text::disarmed(personOf(card.backName, card.href)
                                        + ": another client changed or removed the card since the sync; it is kept as it is"));
    };
    std::vector<dav::Write> writes;
    std::vector<const CardBack*> which;
    for (const CardBack& card : back.cards) {
        dav::Write write;
        write.href = card.href;
        write.ifMatch = card.etag;  // none: the place must still be free
        if (card.copy) {
            write.card = *card.copy;
        } else if (card.backName.empty()) {
            if (card.etag.empty())
                continue;
            write.remove = true;
        } else if (card.etag.empty()) {
            write.card = vcard::write({{card.backName, card.backAddress, 0}});
        } else {
            const auto text = texts.find(card.href);
            if (text == texts.end() || text->second.etag != card.etag) {
                changedSince(card);
                continue;
            }
            const Card now = cardOf(text->second);
            write.card = text->second.card;
            if (now.name != card.backName)
                write.card = vcard::withName(write.card, card.backName);
            if (now.address != card.backAddress)
                write.card = vcard::withAddress(write.card, card.backAddress);
        }
        writes.push_back(std::move(write));
        which.push_back(&card);
    }
    const std::vector<dav::Written> outcomes = client.write(writes);
    CardsBack cards;
    for (size_t w = 0; w < writes.size(); ++w) {
        const CardBack& card = *which[w];
        const dav::Written& outcome = outcomes[w];
        const bool goneAlready = writes[w].remove && outcome.status == dav::Written::Status::Gone;
        if (outcome.status == dav::Written::Status::Done || goneAlready) {
            ++(writes[w].remove ? counts.removed : card.etag.empty() ? counts.added : counts.changed);
            if (writes[w].remove) {
                cards.removed.push_back(card.href);
                continue;
            }
            Card now = cardOf({outcome.href, outcome.etag, writes[w].card});
            now.href = card.href;
            cards.put.push_back(std::move(now));
            if (!outcome.etag.empty())
                putBack.push_back({card.href, card.etagBefore, outcome.etag});
        } else if (outcome.status == dav::Written::Status::Refused) {
            undone.push_back(text::disarmed(personOf(card.backName, card.href) + ": " + outcome.reason));
        } else {
            changedSince(card);
        }
    }
    return cards;
}

// The undo's part in the book: each person back as they were, unless changed in the book
// since the sync (then kept, and named in `undone`); no one else is touched.
void putPersonsBack(const std::string& bookPath, const SyncBack& back, Counts& counts,
                    std::vector<std::string>& undone)
{
    book::Book book(bookPath);
    for (int attempt = 0;; ++attempt) {
        const book::Seen seen = book.see();
        const auto index = byName(seen.persons);
        const auto find = [&](const std::string& name) -> const book::Person* {
            const size_t at = name.empty() ? index.kNone : index.find(name);
            return at == index.kNone ? nullptr : &seen.persons[at];
        };
        std::vector<book::Edit> edits;
        std::vector<std::string> kept;
        Counts made;
        for (const PersonBack& person : back.persons) {
            const book::Person* now = find(person.nowName);
            const book::Person* then = find(person.backName);
            // As the sync left them, and their name not taken since by another.
            const bool changedSince = person.nowName.empty()
                                          ? then && then->address != person.backAddress
                                          : !now || now->name != person.nowName || now->address != person.nowAddress
                                                || (then && then != now);
            if (changedSince) {
                kept.push_back(text::disarmed((person.nowName.empty() ? person.backName : person.nowName)
                                              + ": changed in the book since the sync; kept as it is"));
                continue;
            }
            if (person.nowName.empty() && then)
                continue;  // back already
            if (person.backName.empty()) {
                edits.push_back({now->name, now->name, now->address, true});
                ++made.removed;
            } else if (now) {
                edits.push_back({now->name, person.backName, person.backAddress, false});
                ++made.changed;
            } else {
                edits.push_back({{}, person.backName, person.backAddress, false});
                ++made.added;
            }
        }
        if (edits.empty() || book.apply(edits, seen)) {
            counts = made;
            undone.insert(undone.end(), kept.begin(), kept.end());
            return;
        }
        if (attempt == kBookAttempts)
            throw Exception("the book is being changed by another program; try again");
    }
}

// The state after an undo: the records of the cards put back are theirs again, and
// those of the cards removed are gone; after a first sync, no sync was ever made.
void stateAfterUndo(State& state, const SyncBack& back, const CardsBack& cards)
{
    if (back.firstSync) {
        state.synced = false;
        state.token.clear();
        state.records.clear();
        state.cards.clear();
        state.renames.clear();
        return;
    }
    std::unordered_set<std::string_view> hrefs(cards.removed.begin(), cards.removed.end());
    for (const Card& card : cards.put)
        hrefs.insert(card.href);
    const auto putBack = [&hrefs](const Record& record) { return hrefs.count(record.href) != 0; };
    state.records.erase(std::remove_if(state.records.begin(), state.records.end(), putBack), state.records.end());
    state.cards.erase(std::remove_if(state.cards.begin(), state.cards.end(), putBack), state.cards.end());
    for (const Card& card : cards.put) {
        state.cards.push_back(card);
        if (card.unreadable.empty() && !card.address.empty())
            state.records.push_back(card);
    }
}

// The client of the server in the state's settings.
dav::Options optionsFor(const Request& request, const Settings& settings)
{
    dav::Options options;
    options.url = settings.url;
    options.user = settings.user;
    options.caFile = settings.caFile;
    options.timeoutMs = request.timeouts.silenceMs;
    options.requestTimeoutMs = request.timeouts.requestMs;
    options.clientTimeoutMs = request.timeouts.syncMs;
    options.password = [&request, settings] { return request.password(settings); };
    return options;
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
                    : name == "sync" ? &timeouts.syncMs
                    : name == "password" ? &timeouts.passwordMs
                                         : nullptr;
        if (!into || !part.contains('=') || !number || !(seconds > 0) || seconds > 86400)
            throw Exception("PENWICK_SYNC_TIMEOUTS: \"" + part.toStdString()
                            + "\" is not silence=S, request=S, sync=S or password=S with S seconds, up to 86400.");
        *into = std::max(1, static_cast<int>(seconds * 1000 + 0.5));
    }
    return timeouts;
}

Result run(const Request& request)
{
    const std::string statePath = statePathFor(request.bookPath);
    State state = withGiven(load(statePath), request.given, request.notice);
    if (state.settings.url.empty())
        throw Exception("No server to sync with: give it the first time with --url URL (and --user NAME).");

    dav::Client client(optionsFor(request, state.settings));
    if (state.collection.empty()) {
        state.collection = chooseAddressBook(client, state.settings, request.create);
        // The server took the login and holds the address book: the settings are kept
        // now, so that a bare sync retries one that fails from here on.
        if (!request.dryRun)
            save(statePath, state);
    }

    book::Book book(request.bookPath);
    Totals totals;
    Result result;
    // What --undo needs of this sync: the state it began with, the persons a first sync
    // changed in the book as they were, and the cards it wrote as they were.
    const bool firstSync = !state.synced;
    const State before = state;
    std::vector<PersonBack> bookChanged;
    Written written;
    ServerView view = viewOfServer(client, state.collection, state.cards, state.synced ? state.token : std::string());
    for (int round = 0;; ++round) {
        Plan plan;
        for (int attempt = 0;; ++attempt) {
            const book::Seen seen = book.see();
            plan = booksync::plan(seen.persons, state.records, state.synced, view.cards, request.prefer,
                                  state.renames);
            refuseRemovals(plan, state, statePath, seen.persons.size(), personsOn(view.cards), request.force);
            if (request.dryRun || plan.book.empty())
                break;
            if (book.apply(plan.book, seen)) {
                if (firstSync)
                    noteBookChanges(plan.book, seen.persons, bookChanged);
                break;
            }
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
            result.undone = plan.undone;
            result.summary = summaryOf(totals, true);
            return result;
        }
        state.synced = true;
        state.records = plan.records;
        state.renames = plan.renames;
        if (plan.server.empty() || round + 1 == kRounds) {
            // Nothing left to write (or a server that keeps changing under the sync):
            // the server is as this view saw it.
            // The cards not changed keep their records as they were, so that the next
            // sync sees the book's changes to them again.
            state.records.insert(state.records.end(), plan.before.begin(), plan.before.end());
            state.cards = std::move(view.cards);
            state.token = view.token;
            save(statePath, state);
            result.undone = plan.undone;
            for (const CardChange& change : plan.server)
                result.undone.push_back(text::disarmed(whatOf(change) + ": left for the next sync, as the server "
                                                                        "kept changing the cards while this one wrote them"));
            break;
        }

        ServerChanges changes(client, state.collection, plan);
        changes.make(state.records, totals.server);
        written.insert(written.end(), changes.written().begin(), changes.written().end());
        // The records hold what was written; the cards and token stay those read before
        // the writes, so that a sync cut now reads the writes back as changes.
        state.cards = std::move(view.cards);
        state.token = view.token;
        save(statePath, state);

        // Read again what changed since, the writes among it: the token saved at the end
        // then includes them, and the server shows what it kept.
        view = viewOfServer(client, state.collection, state.cards, state.token, cardsWritten(changes));
        const std::vector<std::string> lost = notKept(changes, view);
        if (!lost.empty() || !changes.refused().empty()) {
            dropRecords(state.records, changes, lost);
            result.undone = plan.undone;
            result.undone.insert(result.undone.end(), changes.refused().begin(), changes.refused().end());
            result.undone.insert(result.undone.end(), lost.begin(), lost.end());
            // What the server holds now is what the next sync compares with.
            state.cards = std::move(view.cards);
            state.token = view.token;
            save(statePath, state);
            break;
        }
    }
    const SyncBack back = syncBack(firstSync, before, state, bookChanged, written);
    if (!back.persons.empty() || !back.cards.empty())
        keepBackup(request.bookPath, back);
    result.summary = summaryOf(totals, false);
    return result;
}

Result undo(const Request& request)
{
    const std::optional<SyncBack> back = newestBackup(request.bookPath);
    if (!back)
        throw Exception("No sync of " + request.bookPath + " is kept beside it: there is nothing to undo.");
    const std::string statePath = statePathFor(request.bookPath);
    State state = load(statePath);
    if (state.collection.empty())
        throw Exception("The sync state " + statePath + " names no address book to undo the last sync on; "
                        "nothing was changed.");

    Result result;
    Totals totals;
    std::vector<PutBack> putBack;
    dav::Client client(optionsFor(request, state.settings));
    const CardsBack cards = putCardsBack(client, state.collection, *back, totals.server, putBack, result.undone);
    putPersonsBack(request.bookPath, *back, totals.book, result.undone);
    stateAfterUndo(state, *back, cards);
    save(statePath, state);
    renewOlderBackups(request.bookPath, putBack);
    dropNewestBackup(request.bookPath);
    result.summary = "The last sync is undone: the book: " + countsText(totals.book) + "; the server: "
                     + countsText(totals.server) + ".";
    return result;
}

} // namespace booksync
