// penwick-book's verbs: the table of them, and the handlers that differ between the two
// builds of the tool.
#pragma once

#include "cli/grammar.h"

#include <vector>

namespace cli {

// Every verb, in the order the usage shows them.
const std::vector<Verb>& verbs();

// Syncs the book. penwick-book hands the whole command line on to penwick-book-sync
// beside it, which has the sync and Qt Network: loading them would slow every other verb.
int syncBook(Call& call);

} // namespace cli
