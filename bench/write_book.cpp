// Writes a generated book (bench/book.h) for the scripts that drive the real program, and
// prints the names of COUNT persons from its middle whose names are ASCII, one a line,
// for a script to type.
// Usage: write_book PATH PERSONS [COUNT]
#include "book.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: write_book PATH PERSONS [COUNT]\n");
        return 2;
    }
    const int persons = std::atoi(argv[2]);
    bench::writeBook(QString::fromLocal8Bit(argv[1]), persons);
    int left = argc > 3 ? std::atoi(argv[3]) : 0;
    for (int i = persons / 2; i < persons && left > 0; ++i) {
        const std::string name = bench::personName(i);
        bool ascii = true;
        for (const char c : name)
            ascii = ascii && static_cast<unsigned char>(c) < 0x80 && c != '\'';
        if (ascii) {
            std::printf("%s\n", name.c_str());
            --left;
        }
    }
    return 0;
}
