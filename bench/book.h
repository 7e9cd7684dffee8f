// Address books for the benchmarks: N persons with realistic, varied names and
// addresses, CR LF lines, as the program writes them.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <string>

namespace bench {

// The trailing number keeps names unique, since the first and last name pairs repeat after 16 * 12
// = 192 persons: 17 gives first[1] and last[1], "Bernd Müller 17". The index must not be negative.
inline std::string personName(int i)
{
    static const char* const first[] = {"Anna", "Bernd", "Chloé", "David", "Eva", "François", "Grace", "Hiro",
                                        "Ines", "Jürgen", "Karin", "Liam", "María", "Noah", "Olga", "Pia"};
    static const char* const last[] = {"Smith", "Müller", "García", "O'Brien", "Nakamura", "van der Berg",
                                       "Kowalski", "Dubois", "Rossi", "Johansson", "Nguyen", "Schmidt"};
    return std::string(first[i % 16]) + " " + last[(i / 16) % 12] + " " + std::to_string(i);
}

inline std::string personAddress(int i)
{
    static const char* const domains[] = {"example.org", "mail.example.com", "post.example.net", "uni.example.edu"};
    return "person." + std::to_string(i) + "@" + domains[i % 4];
}

// Persons stand in index order and an entry depends on its index alone, so a smaller book is a
// byte prefix of a larger one; LongBook uses the size of bookOf(500) as the offset where person
// 500 begins.
inline QByteArray bookOf(int persons)
{
    QByteArray book;
    // An estimate that spares regrowth, not a limit: person 17 takes 54 bytes, 12 of them
    // brackets, key and line ends.
    book.reserve(persons * 60);
    for (int i = 0; i < persons; ++i) {
        book += '[';
        book += personName(i).c_str();
        book += "]\r\nemail=";
        book += personAddress(i).c_str();
        book += "\r\n";
    }
    return book;
}

inline void writeBook(const QString& path, int persons)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bookOf(persons));
}

} // namespace bench
