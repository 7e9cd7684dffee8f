// Adds persons to a book one by one, printing each name once its write has returned.
// Used by the fault tests: killed at random moments, and run twice at once.
// Usage: book_writer BOOK PREFIX COUNT
#include "inifiles.h"

#include <cstdio>
#include <string>

int main(int argc, char* argv[])
{
    if (argc != 4)
        return 2;
    TIniFile ini(argv[1]);
    const std::string prefix = argv[2];
    const int count = std::stoi(argv[3]);
    for (int i = 0; i < count; ++i) {
        const std::string name = prefix + " " + std::to_string(i);
        ini.WriteString(name, "email", "person" + std::to_string(i) + "@example.org");
        std::printf("%s\n", name.c_str());
        std::fflush(stdout);
    }
    return 0;
}
