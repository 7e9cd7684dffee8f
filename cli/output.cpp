/*
 * Sends text to the two standard streams and turns a failed write to the output into a thrown
 * Failure, which main reports with exit status 1.
 */
#include "cli/output.h"

#include "platform/text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cli {

void fail(std::string message)
{
    throw Failure{std::move(message)};
}

void say(const std::string& message)
{
    std::string line = "penwick-book: ";
    text::appendDisarmed(line, message);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

namespace {

[[noreturn]] void failOutput()
{
    fail(std::string("Unable to write to the output: ") + std::strerror(errno) + ".");
}

} // namespace

void put(std::string_view text)
{
    // Text that stdio only buffers counts as written here; its failure shows at a later write or
    // in flushOutput.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
        failOutput();
}

void print(std::string_view line)
{
    // One buffer for every line: `list` prints a million.
    static std::string shown;
    shown.clear();
    text::appendDisarmed(shown, line);
    shown += '\n';
    put(shown);
}

void flushOutput()
{
    // fflush answers for this flush alone; the stream's error flag keeps an earlier failure.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        failOutput();
}

void printAfterChange(std::string_view line, const std::string& madeAllTheSame)
{
    try {
        print(line);
        flushOutput();
    } catch (const Failure& failure) {
        // Empty when nothing was changed, as in a dry run.
        fail(madeAllTheSame.empty() ? failure.message : failure.message + " " + madeAllTheSame);
    }
}

} // namespace cli
