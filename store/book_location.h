// Where the book and the page template are, for the windows and penwick-book alike.
//
// The book is the dbase.htp beside the program while the program's folder holds one or
// its user may write there (a build folder, an install into ~/.local, a copy on a stick).
// Installed where its user may not write (/usr/lib/penwick for every user of the
// machine), each user's book is $XDG_DATA_HOME/penwick/dbase.htp
// (~/.local/share/penwick/ when that is unset). The template is the default.htp beside
// the book, else the installed one in the install's share/penwick/
// (/usr/share/penwick/default.htp for /usr/lib/penwick/).
#pragma once

#include <functional>
#include <string>

namespace book_location {

struct Location {
    std::string book;
    std::string pageTemplate;
    // The user's own folder that holds the book, to be made before the book is written;
    // empty while the book is beside the program.
    std::string userFolder;
};

// What the rule looks at, gathered from the system by locate().
struct Facts {
    std::string programFolder;  // ending in "/"
    bool holdsBook = false;     // a dbase.htp (of any kind) is there
    bool writable = false;      // the user may make files there
    std::string dataHome;       // $XDG_DATA_HOME
    std::string home;           // $HOME, else the user's home in the password file
};

// The rule itself; `exists` answers whether a file is there.
Location decide(const Facts& facts, const std::function<bool(const std::string&)>& exists);

// The book and the template of the program whose file is `programFile`.
Location locate(const std::string& programFile);

// Makes the user's folder of the book (and the folders above it that are missing)
// readable by the user alone, as a user's data folders on the desktop are.
// A folder that cannot be made is left to the first write, which says why.
void makeUserFolder(const Location& location);

} // namespace book_location
