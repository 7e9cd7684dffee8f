// Prints the two file paths as start-up builds them, for the test that runs this
// program from a folder of its own and from another working directory. With "--use",
// it also adds a person to the book there, reads the address back and reads the
// template, printing both, to show that the paths reach the files unchanged.
#include "platform/application.h"
#include "forms/frm1.h"
#include "store/book.h"
#include "store/inifiles.h"
#include "view/template_file.h"

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[])
{
    build_file_paths(TApplication::ExeName());
    std::printf("%s\n%s\n", dbase_path.c_str(), template_path.c_str());
    if (argc == 2 && std::strcmp(argv[1], "--use") == 0) {
        book::Book(dbase_path).add("Ann", "ann@example.org");
        const std::string address = TIniFile(dbase_path).ReadString("Ann", book::kAddressKey, "");
        std::printf("%s\n%s\n", address.c_str(), load_template(template_path).c_str());
    }
    return 0;
}
