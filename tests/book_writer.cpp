// Writes to a book as the fault tests need it.
//   book_writer BOOK PREFIX COUNT: adds persons one by one, printing each name once its
//     write has returned (killed at random moments, and run twice at once).
//   book_writer BOOK --add NAME ADDRESS: says "ready", waits for a line on its input, then adds the
//     person as the Add Entry dialog does and prints "added" or "exists" (run in pairs
//     released together, to race for one name).
#include "store/book.h"
#include "store/inifiles.h"

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char* argv[])
{
    if (argc == 5 && std::string(argv[2]) == "--add") {
        std::printf("ready\n");
        std::fflush(stdout);
        std::string go;
        std::getline(std::cin, go);
        book::Book book(argv[1]);
        std::printf("%s\n", book.add(argv[3], argv[4]) == book::Outcome::Done ? "added" : "exists");
        return 0;
    }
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
