#include "sync/merge.h"

#include "platform/text.h"
#include "store/ini_format.h"
#include "vcard/vcard.h"

#include <string_view>
#include <unordered_map>

namespace booksync {
namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

// A name as the book reads it: the blanks around it are no part of it.
std::string_view keyOf(std::string_view name)
{
    return ini::trimBlanks(name);
}

bool sameName(std::string_view a, std::string_view b)
{
    return text::FoldedName(keyOf(a)).matches(keyOf(b));
}

struct FoldedHash {
    size_t operator()(std::string_view key) const { return static_cast<size_t>(text::foldedHash(key)); }
};

struct FoldedEqual {
    bool operator()(std::string_view a, std::string_view b) const { return text::FoldedName(a).matches(b); }
};

// Names by the book's rule (any letter case, blanks around ignored), each with a number.
// The names are not copied: they stay where they are given, and must outlive the index.
class NameIndex {
public:
    explicit NameIndex(size_t most) { numbers_.reserve(most); }

    // Gives the name the number unless it has one; a blank name takes none.
    void add(std::string_view name, size_t number)
    {
        const std::string_view key = keyOf(name);
        if (!key.empty())
            numbers_.emplace(key, number);
    }
    void replace(std::string_view name, size_t number) { numbers_[keyOf(name)] = number; }

    size_t find(std::string_view name) const
    {
        const std::string_view key = keyOf(name);
        if (key.empty())
            return kNone;
        const auto found = numbers_.find(key);
        return found == numbers_.end() ? kNone : found->second;
    }

private:
    std::unordered_map<std::string_view, size_t, FoldedHash, FoldedEqual> numbers_;
};

// The texts of a person for a notice: one line, whatever the texts hold.
std::string personText(const std::string& name, const std::string& address)
{
    return name + " <" + address + ">";
}

enum class Side { Same, Changed, Gone };

// What the merge has made of a person of the book or of a card so far.
enum class Fate {
    Open,    // nothing yet
    Taken,   // settled: in sync, changed, or left alone with its record
    Frozen,  // a person left alone: the card of that name is another person's
    Double,  // a card whose name an earlier card has: left alone
};

class Merge {
public:
    Merge(const std::vector<Local>& book, const std::vector<Record>& last, bool synced,
          const std::vector<Card>& server, Prefer prefer)
        : book_(book), last_(last), server_(server), prefer_(prefer),
          personOf_(book.size()), cardOf_(server.size()), recordOf_(synced ? last.size() : 0),
          personFate_(book.size(), Fate::Open), cardFate_(server.size(), Fate::Open),
          recordOfPerson_(book.size(), kNone), recordOfCard_(server.size(), kNone)
    {
        for (size_t i = 0; i < book.size(); ++i)
            personOf_.add(book[i].name, i);
        if (synced)
            indexRecords();
        indexCards();
    }

    Plan run()
    {
        pairAlike();
        indexRenameTargets();
        for (size_t r = 0; r < records_.size(); ++r) {
            if (records_[r])
                settleRecord(last_[r]);
        }
        settleNewCards();
        settleNewPersons();
        return std::move(plan_);
    }

private:
    // The person of the book that holds the name with an address, or kNone. Where two
    // sections share a name the first counts, as the book reads it; one without an
    // address is no person.
    size_t personNamed(std::string_view name) const
    {
        const size_t i = personOf_.find(name);
        return i != kNone && !book_[i].address.empty() ? i : kNone;
    }

    bool givesPerson(const Card& card) const { return !keyOf(card.name).empty() && !card.address.empty(); }

    // The records of the last sync, each once by name and once by card; a record that
    // repeats either is left out.
    void indexRecords()
    {
        records_.assign(last_.size(), false);
        std::unordered_map<std::string_view, size_t> byHref;
        byHref.reserve(last_.size());
        for (size_t r = 0; r < last_.size(); ++r) {
            const Record& record = last_[r];
            if (keyOf(record.name).empty() || recordOf_.find(record.name) != kNone
                || !byHref.emplace(record.href, r).second)
                continue;
            recordOf_.add(record.name, r);
            records_[r] = true;
            if (const size_t i = personOf_.find(record.name); i != kNone)
                recordOfPerson_[i] = r;
        }
        hrefOf_.reserve(server_.size());
        for (size_t c = 0; c < server_.size(); ++c) {
            hrefOf_.emplace(server_[c].href, c);
            const auto recorded = byHref.find(server_[c].href);
            if (recorded != byHref.end() && hrefOf_[server_[c].href] == c)
                recordOfCard_[c] = recorded->second;
        }
    }

    // The card used for each name: the first given, unless a card recorded under that
    // very name is there too (a card added meanwhile does not displace the one synced).
    // The others of that name are left alone, and named.
    void indexCards()
    {
        for (size_t c = 0; c < server_.size(); ++c) {
            if (givesPerson(server_[c]))
                cardOf_.add(server_[c].name, c);
        }
        for (size_t c = 0; c < server_.size(); ++c) {
            const size_t r = recordOfCard_[c];
            if (r != kNone && givesPerson(server_[c]) && sameName(server_[c].name, last_[r].name))
                cardOf_.replace(server_[c].name, c);
        }
        for (size_t c = 0; c < server_.size(); ++c) {
            const Card& card = server_[c];
            if (givesPerson(card) && cardOf_.find(card.name) != c) {
                cardFate_[c] = Fate::Double;
                notice(card.name + " (" + card.href + "): another card of that name is on the server; left alone");
            }
        }
    }

    // A person the book and the server hold alike (same name, same address) is in sync,
    // whatever the records say: a sync cut after one side was changed ends without a
    // duplicate, and a first sync pairs them.
    void pairAlike()
    {
        for (size_t c = 0; c < server_.size(); ++c) {
            const Card& card = server_[c];
            if (!givesPerson(card) || cardFate_[c] != Fate::Open)
                continue;
            const size_t i = personNamed(card.name);
            if (i != kNone && book_[i].address == card.address) {
                personFate_[i] = cardFate_[c] = Fate::Taken;
                plan_.records.push_back(recordOf(card));
            }
        }
    }

    // A person only the book holds, with no card of that name: the card of a person
    // removed from the book with that address is renamed for them. Each address leads to
    // its persons in book order.
    void indexRenameTargets()
    {
        nextWithAddress_.assign(book_.size(), kNone);
        for (size_t i = book_.size(); i-- > 0;) {
            if (!isOnlyInBook(i))
                continue;
            auto [first, added] = firstWithAddress_.emplace(book_[i].address, i);
            if (!added) {
                nextWithAddress_[i] = first->second;
                first->second = i;
            }
        }
    }

    bool isOnlyInBook(size_t i) const
    {
        return personNamed(book_[i].name) == i && recordOfPerson_[i] == kNone && personFate_[i] == Fate::Open
               && cardOf_.find(book_[i].name) == kNone;
    }

    // The first person only the book holds with that address, not yet given a card.
    size_t takeRenameTarget(const std::string& address)
    {
        const auto first = firstWithAddress_.find(address);
        if (first == firstWithAddress_.end())
            return kNone;
        size_t i = first->second;
        while (i != kNone && personFate_[i] != Fate::Open)
            i = nextWithAddress_[i];
        first->second = i == kNone ? kNone : nextWithAddress_[i];
        if (i != kNone)
            personFate_[i] = Fate::Taken;
        return i;
    }

    void settleRecord(const Record& record)
    {
        size_t i = personNamed(record.name);
        const auto at = hrefOf_.find(record.href);
        size_t c = at == hrefOf_.end() ? kNone : at->second;
        if (c != kNone && cardFate_[c] == Fate::Double) {
            keep(record, i);
            return;
        }
        const bool personInSync = i != kNone && personFate_[i] == Fate::Taken;
        const bool cardInSync = c != kNone && cardFate_[c] == Fate::Taken;
        if (personInSync || cardInSync) {
            // In sync with another card or person: the record no longer holds, and what
            // it linked on the other side is new to this sync.
            if (i != kNone && !personInSync)
                recordOfPerson_[i] = kNone;
            return;
        }
        if (c != kNone && !givesPerson(server_[c]))
            c = kNone;
        if (c == kNone)
            c = standIn(record);
        if (i != kNone)
            personFate_[i] = Fate::Taken;
        if (c != kNone)
            cardFate_[c] = Fate::Taken;

        const Side bookSide = i == kNone ? Side::Gone : book_[i].address == record.address ? Side::Same : Side::Changed;
        const Side serverSide = c == kNone ? Side::Gone
                                : sameName(server_[c].name, record.name) && server_[c].address == record.address
                                    ? Side::Same
                                    : Side::Changed;
        switch (bookSide) {
        case Side::Same:
            if (serverSide == Side::Same)
                plan_.records.push_back(recordOf(server_[c]));
            else if (serverSide == Side::Changed)
                follow(record, i, c);
            else
                removeFromBook(i);
            break;
        case Side::Changed:
            if (serverSide == Side::Same)
                changeCard(CardChange::Kind::SetAddress, c, book_[i], before(record, c));
            else if (serverSide == Side::Changed)
                settleConflict(record, i, c);
            else {
                create(book_[i]);
                notice(book_[i].name + ": removed from the server, but changed in the book since; made again");
            }
            break;
        case Side::Gone:
            if (serverSide == Side::Same)
                removeCard(record, c);
            else if (serverSide == Side::Changed && follow(record, kNone, c))
                notice(server_[c].name + ": removed from the book, but changed on the server since; brought back");
            break;
        }
    }

    // A card no record holds that has the name of a record whose card is gone: the server
    // made the person's card again (another program deleted it and added it back), and it
    // stands in for the old one.
    size_t standIn(const Record& record) const
    {
        const size_t c = cardOf_.find(record.name);
        return c != kNone && cardFate_[c] == Fate::Open && recordOfCard_[c] == kNone ? c : kNone;
    }

    // The record as it was, linked to the card that now stands for it: kept when the card
    // cannot be changed, so that the next sync compares that card with it.
    Record before(const Record& record, size_t c) const
    {
        return {server_[c].href, record.etag, record.name, record.address};
    }

    static Record recordOf(const Card& card) { return {card.href, card.etag, card.name, card.address}; }

    // Leaves the record's person and card as they are; the record still holds.
    void keep(const Record& record, size_t i)
    {
        if (i != kNone)
            personFate_[i] = Fate::Taken;
        plan_.records.push_back(record);
    }

    // The book takes the card's person: the record's person `i` changed in place, or
    // added back when the book removed it. A rename onto a name another person of the
    // book holds would merge two persons: then both are left alone, and named. Answers
    // whether the book follows.
    bool follow(const Record& record, size_t i, size_t c)
    {
        const Card& card = server_[c];
        const bool renamed = !sameName(card.name, record.name);
        if (renamed) {
            const size_t holder = i == kNone ? personNamed(card.name) : personOf_.find(card.name);
            if (holder != kNone) {
                if (personFate_[holder] == Fate::Open && recordOfPerson_[holder] == kNone)
                    personFate_[holder] = Fate::Frozen;
                notice(record.name + " (" + card.href + "): renamed on the server to " + card.name
                       + ", a name the book already holds; left alone");
                keep(record, i);
                return false;
            }
        }
        if (i == kNone) {
            addToBook(card);
        } else {
            plan_.book.push_back({book_[i].name, renamed ? card.name : book_[i].name, card.address, false});
            ++plan_.bookCounts.changed;
            plan_.records.push_back(recordOf(card));
        }
        return true;
    }

    // Changed on both sides, to different persons.
    void settleConflict(const Record& record, size_t i, size_t c)
    {
        // Changed alike on both sides, they were paired as persons in sync already.
        const Card& card = server_[c];
        if (prefer_ == Prefer::Server) {
            if (follow(record, i, c)) {
                ++plan_.conflicts;
                notice(book_[i].name + ": changed in the book and on the server; the server's version kept, the book's was "
                       + personText(book_[i].name, book_[i].address));
            }
            return;
        }
        ++plan_.conflicts;
        const auto kind = sameName(card.name, record.name) ? CardChange::Kind::SetAddress : CardChange::Kind::Rename;
        changeCard(kind, c, book_[i], before(record, c));
        notice(book_[i].name + ": changed in the book and on the server; the book's version kept, the server's was "
               + personText(card.name, card.address));
    }

    // The card gives the name of a person of the book that no record links to it.
    void pair(size_t i, size_t c)
    {
        const Card& card = server_[c];
        ++plan_.conflicts;
        if (prefer_ == Prefer::Server) {
            plan_.book.push_back({book_[i].name, book_[i].name, card.address, false});
            ++plan_.bookCounts.changed;
            plan_.records.push_back(recordOf(card));
            notice(book_[i].name + ": in the book and on the server with different addresses; the server's kept, the book's was "
                   + personText(book_[i].name, book_[i].address));
        } else {
            changeCard(CardChange::Kind::SetAddress, c, book_[i], recordOf(card));
            notice(book_[i].name + ": in the book and on the server with different addresses; the book's kept, the server's was "
                   + personText(card.name, card.address));
        }
    }

    // Cards no record holds.
    void settleNewCards()
    {
        for (size_t c = 0; c < server_.size(); ++c) {
            const Card& card = server_[c];
            if (!givesPerson(card) || cardFate_[c] != Fate::Open)
                continue;
            cardFate_[c] = Fate::Taken;
            const size_t i = personNamed(card.name);
            if (i == kNone) {
                addToBook(card);
            } else if (personFate_[i] == Fate::Open) {
                personFate_[i] = Fate::Taken;
                pair(i, c);
            } else {
                notice(card.name + " (" + card.href + "): the book's person of that name is synced with another card; left alone");
            }
        }
    }

    // Persons of the book no record holds and no card has: each gets a card, or the card
    // of a person removed with that address.
    void settleNewPersons()
    {
        for (size_t i = 0; i < book_.size(); ++i) {
            if (personFate_[i] == Fate::Open && personNamed(book_[i].name) == i)
                create(book_[i]);
        }
    }

    void removeCard(const Record& record, size_t c)
    {
        const size_t target = takeRenameTarget(record.address);
        if (target != kNone) {
            changeCard(CardChange::Kind::Rename, c, book_[target], before(record, c));
            return;
        }
        const Card& card = server_[c];
        plan_.server.push_back({CardChange::Kind::Delete, card.href, card.etag, card.name, card.address});
        plan_.before.push_back(before(record, c));
        ++plan_.serverCounts.removed;
    }

    void changeCard(CardChange::Kind kind, size_t c, const Local& person, const Record& previous)
    {
        const Card& card = server_[c];
        // The name stays the card's own unless the card is renamed: a letter case of
        // its own is no change.
        const std::string& name = kind == CardChange::Kind::Rename ? person.name : card.name;
        plan_.server.push_back({kind, card.href, card.etag, name, person.address});
        plan_.before.push_back(previous);
        ++plan_.serverCounts.changed;
    }

    void create(const Local& person)
    {
        plan_.server.push_back({CardChange::Kind::Create, {}, {}, person.name, person.address});
        ++plan_.serverCounts.added;
    }

    void addToBook(const Card& card)
    {
        plan_.book.push_back({{}, card.name, card.address, false});
        ++plan_.bookCounts.added;
        plan_.records.push_back(recordOf(card));
    }

    void removeFromBook(size_t i)
    {
        plan_.book.push_back({book_[i].name, {}, {}, true});
        ++plan_.bookCounts.removed;
    }

    void notice(const std::string& line)
    {
        plan_.notices.push_back(vcard::withControlCharactersReplaced(line));
    }

    const std::vector<Local>& book_;
    const std::vector<Record>& last_;
    const std::vector<Card>& server_;
    const Prefer prefer_;

    NameIndex personOf_;  // first section of each name
    NameIndex cardOf_;    // the card used for each name
    NameIndex recordOf_;
    std::unordered_map<std::string_view, size_t> hrefOf_;
    std::vector<bool> records_;  // the records that count
    std::vector<Fate> personFate_;
    std::vector<Fate> cardFate_;
    std::vector<size_t> recordOfPerson_;
    std::vector<size_t> recordOfCard_;
    std::unordered_map<std::string_view, size_t> firstWithAddress_;
    std::vector<size_t> nextWithAddress_;
    Plan plan_;
};

} // namespace

Plan plan(const std::vector<Local>& book, const std::vector<Record>& last, bool synced,
          const std::vector<Card>& server, Prefer prefer)
{
    return Merge(book, last, synced, server, prefer).run();
}

bool isMassRemoval(int removed, int held)
{
    return removed > 10 && static_cast<long long>(removed) * 2 > held;
}

} // namespace booksync
