// How servers answer where the standards leave room or where servers stray from them, in
// one place: what a status means to the client, server by server as met.
#pragma once

#include "dav/dav.h"

#include <QByteArray>

namespace dav {

// The answer to a sync-collection report with an empty token says the server keeps no
// sync token (an old server, a proxy, a report it does not know): the client lists.
bool lacksSyncCollection(int status, const QByteArray& body);

// The answer to a sync-collection report with a token the server gave before says it
// knows the token no more: any failure but a login. The standard's answer is 403 or 409
// naming valid-sync-token, but Xandikos answers 500, others 400 or 404 (an address book
// made again), and the cure is always the same: a full listing.
bool refusesToken(int status);

// What a PUT or DELETE's status means for the card.
Written::Status outcomeOfWrite(int status);

} // namespace dav
