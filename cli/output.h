// What penwick-book says: its output, and its messages on the error stream. A write to
// the output that fails ends the command with a failure, so that a script never takes a
// cut output for the whole.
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

// Writes to the output, stopping at the first write that fails.
void put(std::string_view text);
void print(std::string_view line);

// Sends out what the output still holds; a write that failed earlier fails here too.
void flushOutput();

// Prints the answer of a verb that changed something and sends it out at once: when the
// output cannot take it, the failure says `madeAllTheSame` ("The book was changed all the
// same."), so that nobody takes the failure for no change and makes it twice.
void printAfterChange(std::string_view line, const std::string& madeAllTheSame);

} // namespace cli
