// Prints the two file paths as start-up builds them, for the test that runs this
// program from a folder of its own and from another working directory.
#include "application.h"
#include "frm1.h"

#include <cstdio>

int main()
{
    build_file_paths(TApplication::ExeName());
    std::printf("%s\n%s\n", dbase_path.c_str(), template_path.c_str());
    return 0;
}
