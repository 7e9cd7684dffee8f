/*
 * Refills a string list line by line; EndUpdate follows BeginUpdate even when adding throws.
 */
#include "classes.h"

void TStrings::Assign(const std::vector<std::string>& lines)
{
    BeginUpdate();
    try {
        Clear();
        for (const auto& line : lines)
            Add(line);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}
