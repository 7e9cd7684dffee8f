// What penwick-book says: its output, and its messages on the error stream. A write to
// the output that fails ends the command with a failure, so that a script never takes a
// cut output for the whole. Whatever a message or a printed line holds (a name from a
// book edited by hand, a line of a stranger's file) is disarmed on its way out
// (text::appendDisarmed): no character of it drives the terminal.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// The command failed; the message says why.
struct Failure {
    std::string message;
};

[[noreturn]] void fail(std::string message);

// A message on the error stream, after the program's name.
void say(const std::string& message);

// Writes to the output, stopping at the first write that fails: `put` the text as it is,
// made by the caller from disarmed parts (an export's lines end as its format ends them),
// `print` a line, disarmed, after which it writes a line feed.
void put(std::string_view text);
void print(std::string_view line);

// Sends out what the output still holds; a write that failed earlier fails here too.
void flushOutput();

// Prints the answer of a verb that changed something and sends it out at once: when the
// output cannot take it, the failure says `madeAllTheSame` ("The book was changed all the
// same."), so that nobody takes the failure for no change and makes it twice.
void printAfterChange(std::string_view line, const std::string& madeAllTheSame);

} // namespace cli
