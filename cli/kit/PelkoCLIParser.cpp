/*
 * Parses pelkoctl's argument vector in two passes. parse first strips the global flags wherever
 * they stand; then the first remaining word picks a command, and parseCommand or the storage and
 * quarantine helpers consume the rest. Each command looks for a help flag anywhere in its
 * arguments first, so "--help" turns a command into its help topic before surplus words are
 * rejected. Leftover words fail through requireEmpty, which reports an option-like word as an
 * unknown option and any other word as an unexpected argument.
 */
#include "cli/kit/PelkoCLIParser.hpp"

#include <algorithm>

namespace pelko {

namespace {

using Args = std::vector<std::string>;

// An empty word is not option-like, so an empty argument counts as a plain word.
bool isOptionLike(const std::string& word) { return !word.empty() && word[0] == '-'; }

bool wantsHelp(const Args& rest) {
    return std::any_of(rest.begin(), rest.end(), [](const std::string& a) { return a == "--help" || a == "-h"; });
}

/// A list that must be empty fails on its first element.
void requireEmpty(const Args& rest, std::size_t from = 0) {
    // A start at or past the end, including on an empty list, means nothing is left over.
    if (from >= rest.size()) return;
    const std::string& surplus = rest[from];
    if (isOptionLike(surplus)) throw PelkoCLIParserError::unknownOption(surplus);
    throw PelkoCLIParserError::unexpectedArgument(surplus);
}

/// The explicit sub-word (first argument, not an option) or the default; removes it from `rest`.
std::pair<std::string, bool> takeSubWord(Args& rest, const char* fallback) {
    // A leading option is not taken as the sub-word, so "storage --precise" gets the fallback and
    // keeps "--precise" in rest for the option loop.
    if (!rest.empty() && !isOptionLike(rest.front())) {
        std::string word = rest.front();
        rest.erase(rest.begin());
        return {word, true};
    }
    return {fallback, false};
}

PelkoCLICommand parseStorage(Args rest) {
    if (wantsHelp(rest)) return PelkoCLICommand::help("storage");
    auto [subWord, explicitSubWord] = takeSubWord(rest, "overview");
    if (subWord != "overview" && subWord != "summary") throw PelkoCLIParserError::unknownCommand("storage " + subWord);
    // "storage" alone measures; the named forms are the fast, volume-only ones.
    bool precise = !explicitSubWord;
    // Later flags win: "storage summary --precise --fast" ends with precise false.
    for (const std::string& argument : rest) {
        if (argument == "--precise") {
            precise = true;
        } else if (argument == "--fast") {
            precise = false;
        } else if (isOptionLike(argument)) {
            throw PelkoCLIParserError::unknownOption(argument);
        } else {
            throw PelkoCLIParserError::unexpectedArgument(argument);
        }
    }
    return PelkoCLICommand::storageSummary(precise);
}

PelkoCLICommand parseQuarantine(Args rest) {
    if (wantsHelp(rest)) return PelkoCLICommand::help("quarantine");
    auto [subWord, explicitSubWord] = takeSubWord(rest, "list");
    (void)explicitSubWord;
    if (subWord != "list") throw PelkoCLIParserError::unknownCommand("quarantine " + subWord);
    requireEmpty(rest);
    return PelkoCLICommand::QuarantineList{};
}

PelkoCLICommand parseCommand(const std::string& word, const Args& rest) {
    if (word == "status" || word == "doctor" || word == "open") {
        if (wantsHelp(rest)) return PelkoCLICommand::help(word);
        requireEmpty(rest);
        if (word == "status") return PelkoCLICommand::Status{};
        if (word == "doctor") return PelkoCLICommand::Doctor{};
        return PelkoCLICommand::Open{};
    }
    if (word == "app" || word == "inspect" || word == "inspect-app") {
        if (wantsHelp(rest)) return PelkoCLICommand::help("app");
        // The message names the command word as typed, e.g. "Missing value for inspect.".
        if (rest.empty()) throw PelkoCLIParserError::missingValue(word);
        // The path is taken as typed, even when it begins with "-".
        requireEmpty(rest, 1);
        // rest is known to be non-empty here, and any second word has already thrown.
        return PelkoCLICommand::inspectApp(rest.front());
    }
    if (word == "storage") return parseStorage(rest);
    if (word == "quarantine") return parseQuarantine(rest);
    // "commands" gives the same topic with or without a help flag.
    if (word == "commands") {
        if (wantsHelp(rest)) return PelkoCLICommand::help("commands");
        requireEmpty(rest);
        return PelkoCLICommand::help("commands");
    }
    // "help" has no help-flag check, so "help --help" asks for the topic "--help", and "help a b"
    // fails on "b".
    if (word == "help") {
        if (rest.empty()) return PelkoCLICommand::help();
        requireEmpty(rest, 1);
        return PelkoCLICommand::help(rest.front());
    }
    // A dash word that is neither a global flag nor a help or version flag, e.g. "--verbose", is
    // an unknown option; any other word is an unknown command.
    if (isOptionLike(word)) throw PelkoCLIParserError::unknownOption(word);
    throw PelkoCLIParserError::unknownCommand(word);
}

}  // namespace

PelkoCLIInvocation PelkoCLIParser::parse(const std::vector<std::string>& arguments) {
    PelkoCLIInvocation invocation;
    // With no arguments after the program path, the result is the default: no flags and help with
    // no topic.
    if (arguments.size() <= 1) return invocation;

    Args remaining;
    // Global flags are removed even after the command word, so "status --json" and "--json status"
    // parse alike. It also means "app --json" is left with no path and fails with a missing value.
    for (auto it = arguments.begin() + 1; it != arguments.end(); ++it) {
        if (*it == "--json") {
            invocation.globals.json = true;
        } else if (*it == "--no-color") {
            invocation.globals.noColor = true;
        } else if (*it == "--quiet" || *it == "-q") {
            invocation.globals.quiet = true;
        } else {
            remaining.push_back(*it);
        }
    }
    // A line made only of global flags also yields general help.
    if (remaining.empty()) return invocation;

    const std::string& first = remaining.front();
    if (first == "--help" || first == "-h") return invocation;  // general help, whatever follows
    // "-v" means version only as the first remaining word; "status -v" passes it to status, which
    // rejects it as an unknown option.
    if (first == "--version" || first == "-v") {
        invocation.command = PelkoCLICommand::Version{};
        return invocation;
    }
    invocation.command = parseCommand(first, Args(remaining.begin() + 1, remaining.end()));
    return invocation;
}

}  // namespace pelko
