/*
 * Parses a command line against a table of verbs and builds the help text from that same table, so
 * what is shown and what is accepted follow one description. verbNamed finds the verb; takeOptions
 * then walks its words, hands each in turn to takeBook first, files flags and valued options in a
 * Call, and leaves the remaining arguments in the caller's vector once their number has been
 * checked. Wrong use is thrown as a UsageError carrying a pointer to the verb, so the table must
 * outlive the handling of the error.
 */
#include "cli/grammar.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace cli {

// Finds flags only: takeOptions puts an option that takes a value in `values`, where given()
// looks.
bool Call::has(const std::string& option) const
{
    return std::find(options.begin(), options.end(), option) != options.end();
}

// An option left out and one given an empty value, as in `--name=`, both come back empty; given()
// tells them apart.
std::string Call::value(const std::string& option) const
{
    return given(option).value_or(std::string());
}

std::optional<std::string> Call::given(const std::string& option) const
{
    const auto found = values.find(option);
    return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
}

namespace {

// Where the verbs' descriptions start in the usage, and how wide a line of arguments
// grows before the next is started under it.
constexpr size_t kWhatColumn = 26;
constexpr size_t kArgumentsWidth = 70;

// As the usage shows the verb's arguments: "[--OPTION]", "[--OPTION VALUE]", then the
// other arguments.
std::vector<std::string> wordsOf(const Verb& verb)
{
    std::vector<std::string> words;
    for (const Option& option : verb.options)
        words.push_back("[" + option.name + (option.value.empty() ? "" : " " + option.value) + "]");
    words.insert(words.end(), verb.arguments.begin(), verb.arguments.end());
    return words;
}

// The verb's lines in the usage: its name and arguments, then what it does.
std::string usageLinesOf(const Verb& verb)
{
    std::string text;
    std::string line = "  " + verb.name;
    // Continued lines of arguments are set under the first.
    const std::string indent(line.size() + 1, ' ');
    // The first word stays on the verb's line whatever its length, so no line holds the verb alone
    // with its arguments below.
    bool lineHasWords = false;
    for (const std::string& word : wordsOf(verb)) {
        if (lineHasWords && line.size() + 1 + word.size() > kArgumentsWidth) {
            text += line + '\n';
            line = indent + word;
        } else {
            line += " " + word;
        }
        lineHasWords = true;
    }
    text += line;
    // A line of 25 characters still gets one space before the description; at 26 none would be
    // left, so the description starts on a line of its own.
    text += line.size() < kWhatColumn ? std::string(kWhatColumn - line.size(), ' ')
                                      : "\n" + std::string(kWhatColumn, ' ');
    for (const char c : verb.what) {
        text += c;
        if (c == '\n')
            text.append(kWhatColumn, ' ');
    }
    return text + '\n';
}

// "a NAME", "an ADDRESS", "a URL".
std::string withArticle(const std::string& word)
{
    return (std::strchr("AEIO", word[0]) ? "an " : "a ") + word;
}

// What a valued option needs: "a URL", "server or local".
std::string valueNeeded(const std::string& value)
{
    if (value.find('|') == std::string::npos)
        return withArticle(value);
    std::string choices = value;
    // The replacement holds no bar, so each pass leaves one fewer and the loop ends.
    for (size_t bar; (bar = choices.find('|')) != std::string::npos;)
        choices.replace(bar, 1, " or ");
    return choices;
}

bool isFlag(const Verb& verb, const std::string& word)
{
    return std::any_of(verb.options.begin(), verb.options.end(),
                       [&](const Option& option) { return option.value.empty() && option.name == word; });
}

// The pointer leads into the verb's own options and holds only while these stay unchanged.
const Option* valuedOption(const Verb& verb, const std::string& name)
{
    const auto found = std::find_if(verb.options.begin(), verb.options.end(),
                                    [&](const Option& option) { return !option.value.empty() && option.name == name; });
    return found == verb.options.end() ? nullptr : &*found;
}

// Needs a non-empty argument, as front() of an empty string is undefined.
bool isOptional(const std::string& argument)
{
    return argument.front() == '[';
}

bool isRepeated(const std::string& argument)
{
    return argument.size() > 3 && argument.compare(argument.size() - 3, 3, "...") == 0;
}

} // namespace

std::string usage(const std::vector<Verb>& verbs, const std::string& book)
{
    std::string text = "usage: penwick-book [--book FILE] COMMAND [ARGUMENTS]\n"
                       "       penwick-book --help | --version | help COMMAND\n\ncommands:\n";
    for (const Verb& verb : verbs)
        text += usageLinesOf(verb);
    return text + "\nThe book is Penwick's, " + book + " (see FILES in penwick-book(1)),\n"
                  "unless --book FILE (or --book=FILE), before or after the command, names another.\n"
                  "-- ends the options.\n";
}

std::string usageOf(const Verb& verb)
{
    std::string text = "usage: penwick-book [--book FILE] " + verb.name;
    for (const std::string& word : wordsOf(verb))
        text += " " + word;
    text += "\n\n  ";
    for (const char c : verb.what) {
        text += c;
        if (c == '\n')
            text += "  ";
    }
    return text + '\n';
}

// The answer points into `verbs`, or is null when no verb has the name.
const Verb* verbNamed(const std::vector<Verb>& verbs, const std::string& name)
{
    const auto verb = std::find_if(verbs.begin(), verbs.end(), [&](const Verb& v) { return name == v.name; });
    return verb == verbs.end() ? nullptr : &*verb;
}

// An empty FILE or a second --book is a wrong use: a script's unset variable must not
// turn into the book beside the program.
bool takeBook(const std::vector<std::string>& args, size_t& at, std::optional<std::string>& book, const Verb* verb)
{
    const std::string option = "--book";
    if (at >= args.size() || args[at].compare(0, option.size(), option) != 0)
        return false;
    const std::string& word = args[at];
    std::string value;
    if (word == option) {
        if (at + 1 >= args.size())
            throw UsageError{"--book needs a file", verb};
        value = args[at + 1];
        at += 2;
    } else if (word[option.size()] == '=') {
        value = word.substr(option.size() + 1);
        at += 1;
    } else {
        // A longer word such as `--bookmark` only shares the beginning; `at` stays put, so the
        // caller can judge the word itself.
        return false;
    }
    if (value.empty())
        throw UsageError{"--book needs a file, not an empty text", verb};
    // `book` belongs to the caller, so a file already set by an earlier call counts as the first
    // one.
    if (book)
        throw UsageError{"--book is given twice", verb};
    book = std::move(value);
    return true;
}

void takeOptions(const Verb& verb, std::vector<std::string>& args, std::optional<std::string>& book, Call& call)
{
    // The verb's other arguments, in their order: an option is an option wherever it
    // stands, after a file too, as `import x.vcf --dry-run` means.
    std::vector<std::string> rest;
    size_t at = 0;
    while (at < args.size()) {
        // Comes before the verb's own options, so `--book` is recognised for every verb; takeBook
        // has already moved `at` past what it took.
        if (takeBook(args, at, book, &verb))
            continue;
        const std::string& word = args[at];
        if (word == "--") {
            // Everything after `--` is kept as it stands, so a file whose name begins with dashes
            // can be given.
            rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end());
            break;
        }
        const size_t equals = word.find('=');
        const std::string name = word.substr(0, equals);
        // Only a word starting with `--` is split at its `=`; a file named `a=b.vcf` stays whole.
        const Option* valued = word.compare(0, 2, "--") == 0 ? valuedOption(verb, name) : nullptr;
        if (valued) {
            const bool joined = equals != std::string::npos;
            if (!joined && at + 1 >= args.size())
                throw UsageError{name + " needs " + valueNeeded(valued->value), &verb};
            if (call.values.count(name))
                throw UsageError{name + " is given twice", &verb};
            // The next word is taken unexamined, even if it looks like an option. With `=`, the
            // value runs from the first one, so `--name=a=b` gives `a=b`.
            call.values[name] = joined ? word.substr(equals + 1) : args[at + 1];
            at += joined ? 1 : 2;
            continue;
        }
        // The whole word is compared, so a flag written with `=` and a value is refused as
        // unknown. A single `-` goes with the plain arguments.
        if (isFlag(verb, word))
            call.options.push_back(word);
        else if (word.size() > 2 && word.compare(0, 2, "--") == 0)
            throw UsageError{"unknown option " + word + " for " + verb.name, &verb};
        else
            rest.push_back(word);
        ++at;
    }
    // Reached only when no option was wrong: after a throw above, `args` is untouched, though
    // `call` and `book` may be partly filled.
    args = std::move(rest);
    std::vector<std::string> required;
    // The largest number of arguments allowed. For `NAME [FILE]` one is required and `most` is 2,
    // so a third is refused and named as args[2].
    size_t most = 0;
    for (const std::string& argument : verb.arguments) {
        if (isRepeated(argument)) {
            // At least one is needed, and the dots are cut so that the message says "a FILE".
            required.push_back(argument.substr(0, argument.size() - 3));
            most = std::numeric_limits<size_t>::max();
        } else {
            if (!isOptional(argument))
                required.push_back(argument);
            ++most;
        }
    }
    if (args.size() < required.size()) {
        std::string missing;
        // Arguments fill the required places from the left, so those missing are the last ones:
        // one word given for `NAME FILE` reports "needs a FILE".
        for (size_t k = args.size(); k < required.size(); ++k)
            missing += (missing.empty() ? "" : " and ") + withArticle(required[k]);
        throw UsageError{verb.name + " needs " + missing, &verb};
    }
    if (args.size() > most)
        throw UsageError{"unexpected argument for " + verb.name + ": " + args[most], &verb};
}

} // namespace cli
