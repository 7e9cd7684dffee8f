// A CardDAV client: the requests a sync makes of an address-book server, over Qt Network.
// The server is outside input: its XML is read without a DTD or external entities, an
// href outside the address book is refused, and what is held of an answer is bounded by
// what the sync keeps, not by what the server sends: listings and cards are read as they
// arrive, a card at a time, and a card over a size cap is refused, as is a listing of
// more cards than a client takes.
//
// The password goes only where it was meant to go: over https, or over http to the
// loopback address; only to the origin (scheme, host, port) of the URL the user gave;
// never along a redirect to another origin, which stops the request instead. A
// certificate that does not verify stops the request too (a private CA is given with
// Options::caFile).
//
// Every failure raises an Exception whose message says what went wrong for the user:
// the server cannot be reached, the certificate is not trusted, the user name or password
// was refused, the answer is not what the server should send.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dav {

// How long an answer may keep the client waiting without a byte. Long: a server may
// build a large answer whole before it sends any of it (Radicale took over three
// minutes for its first listing of 10,000 cards on a busy machine).
constexpr int kSilenceMs = 600000;
// How long a request may take in all, however its server trickles the answer: each
// byte starts the wait above afresh.
constexpr int kRequestMs = 1800000;
// How long a client's requests may take together, from its first, however many its
// server makes it send: a sync's client is the sync's, so that a sync ends.
constexpr int kClientMs = 3600000;

struct Options {
    std::string url;      // what the user gave: the server's root or an address book
    std::string user;
    // Asked once, before the first request that may carry it when a user is given (as
    // curl -u does: no request is made twice for want of a login), else the first time
    // the server wants a login; the answer is kept for the client's life and never
    // written anywhere.
    std::function<std::string()> password;
    std::string caFile;   // PEM certificates to trust besides the system's; empty for none
    int timeoutMs = kSilenceMs;
    int requestTimeoutMs = kRequestMs;
    int clientTimeoutMs = kClientMs;
    // The largest card taken, as the server sends it: a larger one stops the request,
    // naming the card. The largest photos a phone makes take some MB.
    long long maxCardBytes = 64LL << 20;
    // The largest answer held whole (those of discovery, and failures): a larger one
    // stops the request. Listings and cards are read as they arrive instead, and are not
    // capped as a whole.
    long long maxAnswerBytes = 16LL << 20;
    // The most cards a listing may name (or the changes since a token, all their parts
    // together): one that names more stops the request, so that what is kept of a
    // listing, its hrefs and ETags, stays bounded whatever the server sends. Far more
    // than any address book a person keeps.
    size_t maxCards = 1000000;
};

struct AddressBook {
    std::string url;      // absolute, ending in "/"
    std::string name;     // its display name, else the last segment of its path
};

// A card on the server. `href` is the absolute path the server names it by (as the server
// spells it, percent-encoding included); `etag` is as the server gives it, quotes
// included, ready for If-Match; `card` is filled only by fetch(): the card's text in UTF-8,
// its lines ended by CR LF (XML carries them as LF).
struct Item {
    std::string href;
    std::string etag;
    std::string card;
};

// What changed in an address book since a sync token.
struct Changes {
    std::vector<Item> changed;        // href and etag of each card added or changed
    std::vector<std::string> removed; // hrefs of the cards removed
    std::string token;                // the token to ask with next time
};

// One write: a PUT of `card` (or a DELETE when `remove`), made only when the card's ETag
// is still `ifMatch`, or, when `ifMatch` is empty, only when no card is at `href` yet
// (If-None-Match: *). `href` is an absolute path on the server; a removal without an
// ETag raises (it would remove whatever the card has become).
struct Write {
    std::string href;
    std::string card;
    std::string ifMatch;
    bool remove = false;
};

struct Written {
    enum class Status {
        Done,
        Changed,  // 412: the card is not as the write expected (changed or made meanwhile)
        Gone,     // 404: no card there any more
        Refused,  // any other answer: the server would not take this write (`reason` says why)
    };
    Status status = Status::Done;
    std::string etag;    // the card's new ETag after a PUT, when the server gave one
    // Where the card is after a PUT: the href written, or the one the server's Location
    // names when it kept the card elsewhere (inside the same address book).
    std::string href;
    std::string reason;  // for Refused: the server's answer, for the user
    int code = 0;        // the server's status
};

class Client {
public:
    explicit Client(Options options);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The address books at the URL: the URL itself when it is one; otherwise found from
    // the server's root as clients find them (/.well-known/carddav, the current user's
    // principal, its addressbook-home-set, the address books in that home).
    std::vector<AddressBook> addressBooks();
    // Makes an address book of that display name in the user's first CardDAV home (an
    // extended MKCOL, as the servers' own web pages make one); answers its URL.
    std::string makeAddressBook(const std::string& name);

    // The changes since `token` (an empty token: every card), by sync-collection; nothing
    // when the server does not answer it, or no more knows this token (the caller then
    // asks for every card, or compares ETags from list()). Every card with an empty token
    // when the server listed them all but keeps no sync token: the listing is not asked
    // for again.
    std::optional<Changes> changesSince(const std::string& addressBook, const std::string& token);
    // Every card of the address book, with its ETag (a PROPFIND of depth 1): the hrefs and
    // ETags alone, read from the answer as it arrives.
    std::vector<Item> list(const std::string& addressBook);
    // The cards at those hrefs, whole (addressbook-multiget, many hrefs a request, several
    // requests in flight), each handed to `take` as soon as it is read and dropped after:
    // what is kept of them is the caller's. A card gone meanwhile is not among them. When
    // it raises, some cards may have been handed over already.
    void fetch(const std::string& addressBook, const std::vector<std::string>& hrefs,
               const std::function<void(Item&&)>& take);
    // The writes, several at once; their outcomes in the same order. A write the server
    // refuses is Refused with the server's reason; the others go on.
    std::vector<Written> write(const std::vector<Write>& writes);

    // The requests sent so far (a sync with one change makes a handful).
    int requests() const;

private:
    struct Impl;
    struct Found;
    Found discover();

    std::unique_ptr<Impl> impl_;
};

} // namespace dav
