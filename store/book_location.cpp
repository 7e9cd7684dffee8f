#include "store/book_location.h"

#include "platform/sysutils.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace book_location {

namespace {

const char* const kBook = "dbase.htp";
const char* const kTemplate = "default.htp";

bool isAbsolute(const std::string& path)
{
    return !path.empty() && path.front() == '/';
}

// Programs under /usr are the system's, whoever may write there: root too keeps a
// book of its own rather than one among the installed files.
bool underUsr(const std::string& folder)
{
    return folder.compare(0, 5, "/usr/") == 0;
}

// The folder two levels up from the program's: the install prefix of lib/penwick/.
std::string prefixOf(const std::string& programFolder)
{
    std::string prefix = programFolder;
    for (int level = 0; level < 2 && prefix.size() > 1; ++level)
        prefix = ExtractFilePath(prefix.substr(0, prefix.size() - 1));
    return prefix;
}

bool keepsBookBeside(const Facts& facts)
{
    return facts.holdsBook || (facts.writable && !underUsr(facts.programFolder));
}

std::string withoutTrailingSlashes(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// A relative $XDG_DATA_HOME names no folder of the user's: it is passed over, as desktops
// pass it over, for ~/.local/share.
std::string userFolderOf(const Facts& facts)
{
    if (isAbsolute(facts.dataHome))
        return withoutTrailingSlashes(facts.dataHome) + "/penwick/";
    if (isAbsolute(facts.home))
        return withoutTrailingSlashes(facts.home) + "/.local/share/penwick/";
    return {};
}

std::string homeOfUser()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

bool fileExists(const std::string& path)
{
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0;
}

// Only a refusal counts: a folder that cannot be looked at otherwise (a program file
// named by a test, a name too long) keeps the book beside the program, as it always was.
bool mayWrite(const std::string& folder)
{
    if (::access(folder.empty() ? "." : folder.c_str(), W_OK) == 0)
        return true;
    return errno != EACCES && errno != EROFS && errno != EPERM;
}

} // namespace

Location decide(const Facts& facts, const std::function<bool(const std::string&)>& exists)
{
    const std::string own = keepsBookBeside(facts) ? std::string() : userFolderOf(facts);
    const std::string folder = own.empty() ? facts.programFolder : own;
    // Where no template is found, the one beside the book is the one to make.
    std::string pageTemplate = folder + kTemplate;
    if (const std::string installed = prefixOf(facts.programFolder) + "share/penwick/" + kTemplate;
        !exists(pageTemplate) && exists(installed))
        pageTemplate = installed;
    return {folder + kBook, pageTemplate, own};
}

Location locate(const std::string& programFile)
{
    Facts facts;
    facts.programFolder = ExtractFilePath(programFile);
    facts.holdsBook = fileExists(facts.programFolder + kBook);
    facts.writable = mayWrite(facts.programFolder);
    // The environment is read only where the book cannot be beside the program.
    if (!keepsBookBeside(facts)) {
        if (const char* dataHome = std::getenv("XDG_DATA_HOME"))
            facts.dataHome = dataHome;
        facts.home = homeOfUser();
    }
    return decide(facts, fileExists);
}

void makeUserFolder(const Location& location)
{
    const std::string& folder = location.userFolder;
    for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return;
    }
}

} // namespace book_location
