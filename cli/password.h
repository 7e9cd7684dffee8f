// The password for a CardDAV server: from the user's password command, or typed on the
// terminal.
#pragma once

#include "sync/runner.h"

#include <string>

namespace cli {

// From the settings' password command when there is one (stopped, with all it started,
// when it does not end within `commandTimeoutMs`), else asked on the terminal.
std::string askPassword(const booksync::Settings& settings, int commandTimeoutMs);

} // namespace cli
