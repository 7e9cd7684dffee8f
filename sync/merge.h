// The three-way merge of a sync: the book, the address book on the server, and the state
// of the last sync, person by person. Pure: plain values in, a plan out.
//
// Persons are matched by name as the book matches names (store/person_name.h: any letter
// case, however composed, blanks around ignored): a person of the book with the record of
// that name, the record with the card at its href. A side changed a person when its name
// (letter case too) or address differs from the record.
//
//   book      server     result
//   added     -          a new card
//   -         added      the person added to the book (a card without an address is left alone)
//   changed   -          the card's address (its EMAIL) changed
//   -         changed    the book follows (a changed name renames the person in place)
//   removed   -          the card deleted
//   -         removed    the person removed, unless changed in the book since (then the card is made again)
//   renamed by penwick-book rename (a Rename noted in the state): a rename of the card (FN
//             and N only), whatever the address; changed on the server too: a conflict
//             settled on that card as any other, after which the rename waits no more
//   removed + a person added with the removed one's address, which no other person of the
//             book holds: a rename of the card (FN and N only), named
//   changed   changed    a conflict: the server wins, unless Prefer::Local; either way named
//   two server cards whose names match: the first kept, the others named, none deleted
//   a card that cannot be read: named, left alone, and its person (if synced) kept as is
//
// A person the book and the server both hold as they are (same name and address) is in
// sync whatever the record says: a sync cut after one side was changed completes without
// a duplicate. Without a last sync (`synced` false) the records are not looked at and the
// merge is a union: nothing is removed, and a name with another address on each side is a
// conflict.
//
// In detail:
// - A name spelled otherwise in letter case alone is a rename, which travels both ways;
//   where the book and a card hold one person spelled otherwise with nothing recorded
//   (a first sync), or both respelled it, the side preferred keeps its spelling. How a
//   name's characters are composed, and the blanks around it, are no change. An address
//   is compared byte for byte.
// - Of two cards whose names match, the first given is used, unless the other is the card
//   recorded under that name: a card added meanwhile does not displace the one synced.
// - A section of the book without an address is no person, as a card without one is not
//   (where two sections share a name, the first one counts, as the book reads it).
// - A rename on the server onto a name another person of the book holds would merge two
//   persons: both are left alone, the record kept as it was, and the rename named.
// - When a record's card is gone but a card no record holds has its name (another
//   program deleted the card and made it again), that card stands in for it.
// - A card that now gives, alike, another person of the book is that person's; the
//   person its record held gets a card of their own.
// - Removed on one side and changed on the other is named in a notice, not counted as a
//   conflict: the change wins.
// - Persons new to the book from the server go in by name: the order in which a server
//   lists its cards means nothing.
#pragma once

#include "store/book.h"
#include "sync/state.h"

#include <string>
#include <vector>

namespace booksync {

// A person of the book, UTF-8, as the book reads them.
using Local = book::Person;

enum class Prefer { Server, Local };

// A change to make on the server. `name` and `address` are the person the card gives
// afterwards, whatever the kind: a card is edited where it gives another, and only there.
struct CardChange {
    enum class Kind {
        Create,      // a new card for the person (href chosen by the caller)
        SetAddress,  // the card's EMAIL set to `address`; its name stays as the card spells it
        Rename,      // the card's FN and N set for `name`, and its EMAIL to `address` when the
                     // card gives another (a conflict the book wins, where the server renamed
                     // the card and the book changed the address)
        Delete,
    };
    Kind kind = Kind::Create;
    std::string href;   // the card changed; empty for Create
    std::string etag;   // the ETag the card must still have
    std::string name;   // the person the card gives afterwards
    std::string address;
};

struct Counts {
    int added = 0;
    int changed = 0;
    int removed = 0;
};

struct Plan {
    std::vector<book::Edit> book;     // all of them go into the book in one write (Book::apply)
    std::vector<CardChange> server;
    // The records that hold once the book's changes are written (persons in sync, and
    // those the book follows); the caller adds a record for each card change it makes.
    std::vector<Record> records;
    // For each card change that is not a Create, the record of that card before it: kept
    // as it was when the server refuses the change (412), so that the next sync sees the
    // server's change. Its href is the changed card's; a card no record held has the
    // card as it was seen.
    std::vector<Record> before;
    Counts bookCounts;
    Counts serverCounts;
    int conflicts = 0;
    std::vector<std::string> notices; // one line each: conflicts and duplicates, for stderr
    // What this sync cannot do, one line each (cards that cannot be read): the sides are
    // not the same until it is mended.
    std::vector<std::string> undone;
    // The book's renames (as given to plan()) that still wait for the card to be renamed:
    // all but those the book gave up, following the card's name in a conflict the server
    // won or where the book had removed the person. The state keeps these.
    std::vector<Rename> renames;
    // How many of the last sync's records name a person the book holds, or, where none
    // does, hold an address a person of the book holds: none of them, in a book that holds
    // persons, is a state that belongs to another book.
    size_t recordsInBook = 0;
};

// `renames` are the book's renames since the last sync (State::renames): a record
// renamed finds its person under the new name, and the card is renamed (FN and N only).
Plan plan(const std::vector<Local>& book, const std::vector<Record>& last, bool synced,
          const std::vector<Card>& server, Prefer prefer, const std::vector<Rename>& renames = {});

// Whether removing `removed` of the `held` persons of a side is a mass removal that a sync
// does only when forced: more than half of the side, and more than 10 persons.
bool isMassRemoval(int removed, int held);

} // namespace booksync
