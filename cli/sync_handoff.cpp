// The sync verb as penwick-book runs it: syncing needs Qt Network, and loading it (and
// what it loads) would slow every other verb, and a query runs at each address a mail
// program completes. So the sync is a second build of the tool, penwick-book-sync beside
// it, to which the verb hands the whole command line.
#include "cli/output.h"
#include "cli/verbs.h"
#include "platform/sysutils.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace cli {

int syncBook(Call& call)
{
    const std::string helper = ExtractFilePath(GetModuleFileName()) + "penwick-book-sync";
    std::vector<char*> argv;
    for (std::string& word : call.commandLine)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    flushOutput();
    ::execv(helper.c_str(), argv.data());
    fail("Unable to run " + helper + ": " + std::strerror(errno) + ".");
}

} // namespace cli
