// penwick-book's command line: the verbs are one table, each row the verb's name, its
// options, its arguments, its handler and what it does; the usage and the checks of the
// arguments both come from the rows.
#pragma once

#include "store/book.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct Verb;

// The verb or its arguments are wrong: what is wrong is said, then the usage is shown (the
// verb's own, when the verb is known).
struct UsageError {
    std::string what;
    const Verb* verb = nullptr;
};

// What a verb was given: the book, the options it takes that were given, the other
// arguments, and the program's command line as it was given (the sync hands it on).
struct Call {
    std::string bookPath;
    book::Book book;
    std::vector<std::string> options;
    std::vector<std::string> args;
    std::map<std::string, std::string> values;  // the options given with a value
    const Verb* verb = nullptr;
    std::vector<std::string> commandLine;

    bool has(const std::string& option) const;
    std::string value(const std::string& option) const;
    // The value, empty too, when the option was given.
    std::optional<std::string> given(const std::string& option) const;
};

// An option of a verb: a flag ("--all"), or one that takes a value ("--format", named
// "vcard|ldif" in the usage: the choices, parted by bars, or what the value is).
struct Option {
    std::string name;
    std::string value;  // empty for a flag
};

struct Verb {
    std::string name;
    std::vector<Option> options;
    // "WORD" exactly one, "[WORD]" one that may be left out, "WORD..." one or more.
    std::vector<std::string> arguments;
    int (*run)(Call& call);
    // Its lines in the usage, beside the name and arguments.
    std::string what;
};

// The usage of the whole program, and of one verb (for `help COMMAND` and a wrong use of
// it: its whole synopsis on the first line, then what it does).
// `book` is the one used when no --book names another.
std::string usage(const std::vector<Verb>& verbs, const std::string& book);
std::string usageOf(const Verb& verb);

const Verb* verbNamed(const std::vector<Verb>& verbs, const std::string& name);

// Takes "--book FILE" or "--book=FILE" at `args[at]`, moving `at` past it; answers
// whether it did.
bool takeBook(const std::vector<std::string>& args, size_t& at, std::optional<std::string>& book, const Verb* verb);

// Takes the verb's options and --book from `args`, wherever they stand up to "--" (a word
// that starts with "--" and is none of them is a wrong use); leaves the other words in
// `args`, in their order, and checks that they fit the verb's arguments. Raises
// UsageError, saying what is wrong, when they do not.
void takeOptions(const Verb& verb, std::vector<std::string>& args, std::optional<std::string>& book, Call& call);

} // namespace cli
