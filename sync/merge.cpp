#include "sync/merge.h"

#include "platform/text.h"
#include "store/text_index.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace booksync {
namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

using book::sameName;
using book::sameSpelling;

// How an index tells its keys apart: names by the book's rule (a blank name is none), or
// texts byte for byte (an empty one is none).
using book::ByName;
using store::ByBytes;

// The text of an item of the list, by its number.
template <typename Item, auto field>
struct FieldOf {
    const std::vector<Item>* items;
    std::string_view operator()(size_t number) const { return (*items)[number].*field; }
};

// Items by one of their texts, each key once with the number of an item.
template <typename Item, auto field, typename Rule>
class Index : public store::TextIndex<Rule, FieldOf<Item, field>> {
public:
    Index(const std::vector<Item>& items, size_t most)
        : store::TextIndex<Rule, FieldOf<Item, field>>(most, FieldOf<Item, field>{&items})
    {
    }
    // Gives the item's key the item's number unless it has one; answers whether it did.
    bool add(size_t number) { return store::TextIndex<Rule, FieldOf<Item, field>>::add(number) == number; }
};

template <typename Item>
using NameIndex = Index<Item, &Item::name, ByName>;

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
          const std::vector<Card>& server, Prefer prefer, const std::vector<Rename>& renames)
        : book_(book), last_(last), server_(server), renames_(renames), prefer_(prefer),
          sectionByName_(book, book.size()), cardByName_(server, server.size()), persons_(book.size()),
          cards_(server.size())
    {
        // Room for the most each list can take: a change each of a person or of a card,
        // a record each of a card. Pages never written are never given memory, and a
        // large first sync copies nothing as its lists grow.
        plan_.book.reserve(book.size() + server.size());
        plan_.server.reserve(book.size() + server.size());
        plan_.records.reserve(server.size());
        plan_.before.reserve(server.size());
        for (size_t i = 0; i < book.size(); ++i)
            persons_[i].firstOfName = sectionByName_.add(i);
        if (synced) {
            indexRecords();
            if (plan_.recordsInBook == 0)
                countRecordsByAddress();
        }
        indexCards();
    }

    Plan run()
    {
        nameUnreadable();
        pairAlike();
        for (size_t r = 0; r < records_.size(); ++r) {
            if (records_[r].counts)
                settleRecord(r);
        }
        settleNewCards();
        settleNewPersons();
        keepWaitingRenames();
        return std::move(plan_);
    }

private:
    // The person of the book that holds the name with an address, or kNone. Where two
    // sections share a name the first counts, as the book reads it; one without an
    // address is no person.
    size_t personNamed(std::string_view name) const
    {
        const size_t i = sectionByName_.find(name);
        return i != kNone && isPerson(i) ? i : kNone;
    }

    bool isPerson(size_t i) const { return persons_[i].firstOfName && !book_[i].address.empty(); }

    bool givesPerson(const Card& card) const { return !book::isNoName(card.name) && !card.address.empty(); }

    // The records of the last sync, each once by name and once by card, with the section
    // of the record's name and the record's card: a record that repeats either is left
    // out. The records of a name the book holds are told apart by the book's section.
    void indexRecords()
    {
        Index<Card, &Card::href, ByBytes> cardAt(server_, server_.size());
        for (size_t c = 0; c < server_.size(); ++c)
            cardAt.add(c);
        std::optional<NameIndex<Record>> recordOf;  // of the names the book does not hold
        records_.assign(last_.size(), RecordState());
        // The book's renames, by the record they hold for: few, if any.
        std::unordered_map<std::string_view, const Rename*> renameOf;
        for (const Rename& rename : renames_)
            renameOf.emplace(rename.href, &rename);
        // A rename holds while its record has the name it was made from.
        const auto renameOfRecord = [&](const Record& record) -> const Rename* {
            const auto rename = renameOf.find(record.href);
            return rename != renameOf.end() && rename->second->from == record.name ? rename->second : nullptr;
        };
        // The records the book renamed come first: the person under the new name is theirs,
        // whatever record of that name the book held before.
        std::vector<size_t> order;
        order.reserve(last_.size());
        for (size_t r = 0; r < last_.size(); ++r) {
            if (renameOfRecord(last_[r]))
                order.push_back(r);
        }
        for (size_t r = 0; r < last_.size(); ++r) {
            if (!renameOfRecord(last_[r]))
                order.push_back(r);
        }
        for (const size_t r : order) {
            const Rename* renamed = renameOfRecord(last_[r]);
            const size_t i = sectionByName_.find(renamed ? renamed->to : last_[r].name);
            if (i == kNone && !recordOf)
                recordOf.emplace(last_, last_.size());
            if (i != kNone ? persons_[i].record != kNone : !recordOf->add(r))
                continue;
            const size_t c = cardAt.find(last_[r].href);
            if (c != kNone && cards_[c].record != kNone)
                continue;
            records_[r].counts = true;
            plan_.recordsInBook += i != kNone ? 1 : 0;
            records_[r].rename = renamed;
            records_[r].person = i;
            records_[r].card = c;
            if (i != kNone)
                persons_[i].record = r;
            if (c != kNone)
                cards_[c].record = r;
        }
    }

    // Where the book holds none of the persons last synced by name, those whose address it
    // holds: a person renamed by a removal and an addition (the windows' only way) is
    // still the book's, while a state copied beside another book holds neither.
    void countRecordsByAddress()
    {
        Index<Local, &Local::address, ByBytes> byAddress(book_, book_.size());
        for (size_t i = 0; i < book_.size(); ++i) {
            if (isPerson(i))
                byAddress.add(i);
        }
        for (const Record& record : last_)
            plan_.recordsInBook += byAddress.find(record.address) != kNone ? 1 : 0;
    }

    // The card used for each name: the first given, unless a card recorded under that
    // very name is there too (a card added meanwhile does not displace the one synced).
    // The others of that name are left alone, and named.
    void indexCards()
    {
        bool doubles = false;
        for (size_t c = 0; c < server_.size(); ++c) {
            if (givesPerson(server_[c]) && !cardByName_.add(c))
                doubles = true;
        }
        if (!doubles)
            return;
        for (size_t c = 0; c < server_.size(); ++c) {
            const size_t r = cards_[c].record;
            if (r != kNone && givesPerson(server_[c]) && sameName(server_[c].name, last_[r].name))
                cardByName_.replace(c);
        }
        for (size_t c = 0; c < server_.size(); ++c) {
            const Card& card = server_[c];
            if (givesPerson(card) && cardByName_.find(card.name) != c) {
                cards_[c].fate = Fate::Double;
                notice(card.name + " (" + card.href + "): another card of that name is on the server; left alone");
            }
        }
    }

    // A card that cannot be read says nothing of its person: whatever the book holds of
    // them stays as it is, and the record with it, until the card is mended.
    void nameUnreadable()
    {
        for (size_t c = 0; c < server_.size(); ++c) {
            const Card& card = server_[c];
            if (card.unreadable.empty())
                continue;
            cards_[c].fate = Fate::Taken;
            const size_t r = cards_[c].record;
            std::string line = card.href + ": the card cannot be read (" + card.unreadable + ")";
            if (r != kNone) {
                line += "; " + last_[r].name + " is left as they were";
                records_[r].counts = false;
                if (records_[r].person != kNone)
                    persons_[records_[r].person].fate = Fate::Taken;
                plan_.records.push_back(last_[r]);
            }
            plan_.undone.push_back(text::disarmed(line));
        }
    }

    // A person the book and the server hold alike (same name, same address) is in sync,
    // whatever the records say: a sync cut after one side was changed ends without a
    // duplicate, and a first sync pairs them.
    void pairAlike()
    {
        for (size_t c = 0; c < server_.size(); ++c) {
            const Card& card = server_[c];
            if (!givesPerson(card) || cards_[c].fate != Fate::Open)
                continue;
            const size_t i = personForCard(c);
            if (i != kNone && book_[i].address == card.address) {
                persons_[i].fate = cards_[c].fate = Fate::Taken;
                if (sameSpelling(book_[i].name, card.name))
                    plan_.records.push_back(recordOf(card));
                else
                    respell(i, c);
            }
        }
    }

    // A person the book and the card hold alike but for the letter case of the name: the
    // side that kept the record's spelling takes the other's, so that a rename in letter
    // case alone travels both ways. Where neither kept it, or nothing was synced, the side
    // preferred wins: left as they are, the two spellings would pass for a rename at the
    // next sync.
    void respell(size_t i, size_t c)
    {
        const Card& card = server_[c];
        const size_t r = cards_[c].record;
        const bool recorded = r != kNone && sameName(last_[r].name, card.name);
        const bool bookKept = recorded && sameSpelling(book_[i].name, last_[r].name);
        const bool cardKept = recorded && sameSpelling(card.name, last_[r].name);
        const bool bookWins = cardKept || (!bookKept && prefer_ == Prefer::Local);
        if (recorded && !bookKept && !cardKept) {
            ++plan_.conflicts;
            notice(book_[i].name + ": renamed in the book and on the server; "
                   + (bookWins ? "the book's name kept, the server's was " + card.name
                               : "the server's name kept, the book's was " + book_[i].name));
        }
        if (bookWins)
            changeCard(CardChange::Kind::Rename, c, book_[i], recorded ? before(last_[r], c) : recordOf(card));
        else
            changeInBook(i, card);
    }

    // The person of the book with the card's name: the one of its record when the card
    // still has the record's name, found without a search.
    size_t personForCard(size_t c) const
    {
        const size_t r = cards_[c].record;
        if (r == kNone || !sameName(server_[c].name, last_[r].name))
            return personNamed(server_[c].name);
        const size_t i = records_[r].person;
        return i != kNone && isPerson(i) ? i : kNone;
    }

    // The persons of the book by address, and which addresses more than one holds: the
    // card of a person removed from the book is renamed for the one person added with
    // that address. Made at the first removal, as few syncs have one.
    void indexRenameTargets()
    {
        targetOf_.emplace(book_, book_.size());
        sharedAddress_.assign(book_.size(), false);
        for (size_t i = 0; i < book_.size(); ++i) {
            if (isPerson(i) && !targetOf_->add(i))
                sharedAddress_[targetOf_->find(book_[i].address)] = true;
        }
    }

    bool isOnlyInBook(size_t i) const
    {
        return isPerson(i) && persons_[i].record == kNone && persons_[i].fate == Fate::Open
               && cardByName_.find(book_[i].name) == kNone;
    }

    // The person a removed person's card with that address is renamed for: the one person
    // of the book with the address, when only the book holds them and no card is theirs
    // yet. An address that others hold too (a family's) tells nothing of who was renamed:
    // a card with another person's telephone, birthday and note must not pass to them.
    size_t takeRenameTarget(const std::string& address)
    {
        if (!targetOf_)
            indexRenameTargets();
        const size_t i = targetOf_->find(address);
        if (i == kNone || sharedAddress_[i] || !isOnlyInBook(i))
            return kNone;
        persons_[i].fate = Fate::Taken;
        return i;
    }

    void settleRecord(size_t r)
    {
        const Record& record = last_[r];
        size_t i = records_[r].person != kNone && isPerson(records_[r].person) ? records_[r].person : kNone;
        size_t c = records_[r].card;
        if (c != kNone && cards_[c].fate == Fate::Double) {
            keep(record, i);
            return;
        }
        const bool personInSync = i != kNone && persons_[i].fate == Fate::Taken;
        const bool cardInSync = c != kNone && cards_[c].fate == Fate::Taken;
        if (personInSync || cardInSync) {
            // In sync with another card or person: the record no longer holds, and what
            // it linked on the other side is new to this sync.
            if (i != kNone && !personInSync)
                persons_[i].record = kNone;
            return;
        }
        if (c != kNone && !givesPerson(server_[c]))
            c = kNone;
        if (c == kNone)
            c = standIn(record);
        if (i != kNone)
            persons_[i].fate = Fate::Taken;
        if (c != kNone)
            cards_[c].fate = Fate::Taken;

        const Side bookSide = i == kNone ? Side::Gone
                              : sameSpelling(book_[i].name, record.name) && book_[i].address == record.address
                                  ? Side::Same
                                  : Side::Changed;
        const Side serverSide = c == kNone ? Side::Gone
                                : sameSpelling(server_[c].name, record.name) && server_[c].address == record.address
                                    ? Side::Same
                                    : Side::Changed;
        switch (bookSide) {
        case Side::Same:
            if (serverSide == Side::Same)
                plan_.records.push_back(recordOf(server_[c]));
            else if (serverSide == Side::Changed)
                follow(r, i, c);
            else
                removeFromBook(i);
            break;
        case Side::Changed:
            if (serverSide == Side::Same)
                changeCard(cardChangeFor(i, c), c, book_[i], before(record, c));
            else if (serverSide == Side::Changed)
                settleConflict(r, i, c);
            else {
                create(book_[i]);
                notice(book_[i].name + ": removed from the server, but changed in the book since; made again");
            }
            break;
        case Side::Gone:
            if (serverSide == Side::Same)
                removeCard(record, c);
            else if (serverSide == Side::Changed && follow(r, kNone, c))
                notice(server_[c].name + ": removed from the book, but changed on the server since; brought back");
            break;
        }
    }

    // A card no record holds that has the name of a record whose card is gone: the server
    // made the person's card again (another program deleted it and added it back), and it
    // stands in for the old one.
    size_t standIn(const Record& record) const
    {
        const size_t c = cardByName_.find(record.name);
        return c != kNone && cards_[c].fate == Fate::Open && cards_[c].record == kNone ? c : kNone;
    }

    // The record as it was, linked to the card that now stands for it: kept when the card
    // cannot be changed, so that the next sync compares that card with it.
    Record before(const Record& record, size_t c) const
    {
        return {server_[c].href, record.etag, record.name, record.address};
    }

    static const Record& recordOf(const Card& card) { return card; }

    // Leaves the record's person and card as they are; the record still holds.
    void keep(const Record& record, size_t i)
    {
        if (i != kNone)
            persons_[i].fate = Fate::Taken;
        plan_.records.push_back(record);
    }

    // The book takes the card's person: the record's person `i` changed in place, or
    // added back when the book removed it. A rename onto a name another person of the
    // book holds would merge two persons: then both are left alone, and named. Answers
    // whether the book follows; a rename the book noted for the card is then settled.
    bool follow(size_t r, size_t i, size_t c)
    {
        const Record& record = last_[r];
        const Card& card = server_[c];
        const bool renamed = !sameName(card.name, record.name);
        if (renamed) {
            const size_t holder = i == kNone ? personNamed(card.name) : sectionByName_.find(card.name);
            if (holder != kNone) {
                if (persons_[holder].fate == Fate::Open && persons_[holder].record == kNone)
                    persons_[holder].fate = Fate::Frozen;
                notice(record.name + " (" + card.href + "): renamed on the server to " + card.name
                       + ", a name the book already holds; left alone");
                keep(record, i);
                return false;
            }
        }
        if (i == kNone) {
            addToBook(card);
        } else {
            persons_[i].renamedAway = renamed;
            changeInBook(i, card);
        }
        if (records_[r].rename)
            givenUp_.push_back(records_[r].rename);
        return true;
    }

    // The book's person takes the card's name and address.
    void changeInBook(size_t i, const Card& card)
    {
        const std::string& name = sameSpelling(card.name, book_[i].name) ? book_[i].name : card.name;
        plan_.book.push_back({book_[i].name, name, card.address, false});
        ++plan_.bookCounts.changed;
        plan_.records.push_back(recordOf(card));
    }

    // How the card takes the book's person: its address set, or renamed too where the
    // card spells the name otherwise.
    CardChange::Kind cardChangeFor(size_t i, size_t c) const
    {
        return sameSpelling(server_[c].name, book_[i].name) ? CardChange::Kind::SetAddress : CardChange::Kind::Rename;
    }

    // Changed on both sides, to different persons (changed alike, they were paired in
    // sync before the records were looked at).
    void settleConflict(size_t r, size_t i, size_t c)
    {
        const Record& record = last_[r];
        const Card& card = server_[c];
        if (prefer_ == Prefer::Server) {
            if (follow(r, i, c)) {
                ++plan_.conflicts;
                notice(book_[i].name + ": changed in the book and on the server; the server's version kept, the book's was "
                       + personText(book_[i].name, book_[i].address));
            }
            return;
        }
        ++plan_.conflicts;
        changeCard(cardChangeFor(i, c), c, book_[i], before(record, c));
        notice(book_[i].name + ": changed in the book and on the server; the book's version kept, the server's was "
               + personText(card.name, card.address));
    }

    // The card gives the name of a person of the book that no record links to it.
    void pair(size_t i, size_t c)
    {
        const Card& card = server_[c];
        ++plan_.conflicts;
        if (prefer_ == Prefer::Server) {
            changeInBook(i, card);
            notice(book_[i].name + ": in the book and on the server with different addresses; the server's kept, the book's was "
                   + personText(book_[i].name, book_[i].address));
        } else {
            changeCard(cardChangeFor(i, c), c, book_[i], recordOf(card));
            notice(book_[i].name + ": in the book and on the server with different addresses; the book's kept, the server's was "
                   + personText(card.name, card.address));
        }
    }

    // Cards no record holds. The persons new to the book go in by name, whatever order
    // the server lists its cards in: a book filled from a server reads in order.
    void settleNewCards()
    {
        std::vector<std::pair<std::u32string, size_t>> added;
        for (size_t c = 0; c < server_.size(); ++c) {
            const Card& card = server_[c];
            if (!givesPerson(card) || cards_[c].fate != Fate::Open)
                continue;
            cards_[c].fate = Fate::Taken;
            const size_t i = personNamed(card.name);
            // A person the book follows in a rename leaves their name free for the card.
            if (i == kNone || persons_[i].renamedAway) {
                added.emplace_back();
                text::foldInto(added.back().first, book::nameKey(card.name));
                added.back().second = c;
            } else if (persons_[i].fate == Fate::Open) {
                persons_[i].fate = Fate::Taken;
                pair(i, c);
            } else {
                notice(card.name + " (" + card.href + "): the book's person of that name is synced with another card; left alone");
            }
        }
        std::sort(added.begin(), added.end());
        for (const auto& card : added)
            addToBook(server_[card.second]);
    }

    // Persons of the book that no record holds and no card has (nor a removed person's
    // card, renamed for them): each gets a new card.
    void settleNewPersons()
    {
        for (size_t i = 0; i < book_.size(); ++i) {
            if (persons_[i].fate == Fate::Open && isPerson(i))
                create(book_[i]);
        }
    }

    // The book's renames that wait for a later sync: all but those the book gave up by
    // following the card. One made here leaves with its record's old name.
    void keepWaitingRenames()
    {
        for (const Rename& rename : renames_) {
            if (std::find(givenUp_.begin(), givenUp_.end(), &rename) == givenUp_.end())
                plan_.renames.push_back(rename);
        }
    }

    void removeCard(const Record& record, size_t c)
    {
        const Card& card = server_[c];
        const size_t target = takeRenameTarget(record.address);
        if (target != kNone) {
            changeCard(CardChange::Kind::Rename, c, book_[target], before(record, c));
            notice(record.name + " (" + card.href + "): removed from the book, and " + book_[target].name
                   + " added with the same address; taken for a rename, the card renamed to " + book_[target].name);
            return;
        }
        plan_.server.push_back({CardChange::Kind::Delete, card.href, card.etag, card.name, card.address});
        plan_.before.push_back(before(record, c));
        ++plan_.serverCounts.removed;
    }

    void changeCard(CardChange::Kind kind, size_t c, const Local& person, const Record& previous)
    {
        const Card& card = server_[c];
        // The name stays as the card spells it unless the card is renamed.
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
        plan_.notices.push_back(text::disarmed(line));
    }

    const std::vector<Local>& book_;
    const std::vector<Record>& last_;
    const std::vector<Card>& server_;
    const std::vector<Rename>& renames_;
    const Prefer prefer_;

    NameIndex<Local> sectionByName_;  // the first section of each name
    NameIndex<Card> cardByName_;      // the card used for each name

    // What the merge knows of each person of the book, each card and each record, by
    // their place in book_, server_ and last_.
    struct PersonState {
        bool firstOfName = false;  // the first section of its name: the one the book reads
        size_t record = kNone;     // the record that holds them
        Fate fate = Fate::Open;
        bool renamedAway = false;  // the book renames them to follow their card
    };
    struct CardState {
        size_t record = kNone;  // the record that holds it
        Fate fate = Fate::Open;
    };
    struct RecordState {
        bool counts = false;    // a record that repeats another's name or card does not
        const Rename* rename = nullptr;  // the book's rename of the record's person
        size_t person = kNone;  // the first section of the record's name
        size_t card = kNone;    // the card at the record's href
    };
    std::vector<PersonState> persons_;
    std::vector<CardState> cards_;
    std::vector<RecordState> records_;

    std::vector<const Rename*> givenUp_;  // the book's renames that the book gave up for the card's name

    // The persons a removed person's card may be renamed for, by address.
    std::optional<Index<Local, &Local::address, ByBytes>> targetOf_;
    std::vector<bool> sharedAddress_;  // of the first person of an address, whether others hold it

    Plan plan_;
};

} // namespace

Plan plan(const std::vector<Local>& book, const std::vector<Record>& last, bool synced,
          const std::vector<Card>& server, Prefer prefer, const std::vector<Rename>& renames)
{
    return Merge(book, last, synced, server, prefer, renames).run();
}

bool isMassRemoval(int removed, int held)
{
    return removed > 10 && static_cast<long long>(removed) * 2 > held;
}

} // namespace booksync
