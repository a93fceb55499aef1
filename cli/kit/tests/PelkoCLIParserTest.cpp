/*
 * Table-driven tests for the command-line parser. Each case puts a program path in front of a word
 * list, passes it to PelkoCLIParser::parse, and checks one of two outcomes. Either it checks the
 * resulting command and global flags, or it checks the exact description of the
 * PelkoCLIParserError that is thrown. The cases fix where global options may appear, which aliases
 * map to which command, how help flags override other words, and which error wins when several
 * words are wrong.
 */
#include "cli/kit/PelkoCLIParser.hpp"

#include <gtest/gtest.h>

namespace pelko {
namespace {

using Args = std::vector<std::string>;

// Inserts an argv[0] so that cases list only the user's words. The shown cases rely on the parser
// ignoring that first element, whatever its text.
Args line(Args words) {
    words.insert(words.begin(), "/usr/local/bin/pelkoctl");
    return words;
}

// One accepted input: the words, the command they must produce and the global options they must
// leave set.
struct ParseCase {
    Args words;
    PelkoCLICommand command;
    PelkoCLIGlobalOptions globals;
};

TEST(PelkoCLIParserTest, ParsesCommands) {
    const PelkoCLIGlobalOptions none;
    // A default PelkoCLIGlobalOptions has every flag off. A designated initializer sets only the
    // named flag.
    const PelkoCLIGlobalOptions json{.json = true};
    // A help flag anywhere beats the other words, and --version beats even a trailing unknown
    // option. Repeated flags such as -q and --quiet are accepted. With --precise and --fast, the
    // last one wins. Global flags are removed before a command's value is taken, so "app --all"
    // inspects "--all" while "app --json" reports a missing value.
    const std::vector<ParseCase> cases = {
        {{}, PelkoCLICommand::help(), none},
        {{"--json"}, PelkoCLICommand::help(), json},
        {{"--json", "--no-color", "-q", "--quiet"}, PelkoCLICommand::help(), {true, true, true}},
        {{"--help"}, PelkoCLICommand::help(), none},
        {{"-h", "status"}, PelkoCLICommand::help(), none},
        {{"--version", "frobnicate", "-x"}, PelkoCLICommand::Version{}, none},
        {{"-v"}, PelkoCLICommand::Version{}, none},
        {{"status", "--json"}, PelkoCLICommand::Status{}, json},
        {{"--json", "status"}, PelkoCLICommand::Status{}, json},
        {{"doctor"}, PelkoCLICommand::Doctor{}, none},
        {{"open", "--no-color"}, PelkoCLICommand::Open{}, {.noColor = true}},
        {{"status", "extra", "--help"}, PelkoCLICommand::help("status"), none},
        {{"open", "-h"}, PelkoCLICommand::help("open"), none},
        {{"app", "/Applications/Foo.app", "-q"}, PelkoCLICommand::inspectApp("/Applications/Foo.app"), {.quiet = true}},
        {{"inspect", "Foo.app"}, PelkoCLICommand::inspectApp("Foo.app"), none},
        {{"inspect-app", "--help"}, PelkoCLICommand::help("app"), none},
        {{"inspect", "x", "y", "-h"}, PelkoCLICommand::help("app"), none},
        {{"app", "--all"}, PelkoCLICommand::inspectApp("--all"), none},
        {{"storage"}, PelkoCLICommand::storageSummary(true), none},
        {{"storage", "--fast"}, PelkoCLICommand::storageSummary(false), none},
        {{"storage", "summary"}, PelkoCLICommand::storageSummary(false), none},
        {{"storage", "overview"}, PelkoCLICommand::storageSummary(false), none},
        {{"storage", "summary", "--precise"}, PelkoCLICommand::storageSummary(true), none},
        {{"storage", "--precise", "--fast"}, PelkoCLICommand::storageSummary(false), none},
        {{"storage", "bogus", "--help"}, PelkoCLICommand::help("storage"), none},
        {{"quarantine"}, PelkoCLICommand::QuarantineList{}, none},
        {{"quarantine", "list", "--json"}, PelkoCLICommand::QuarantineList{}, json},
        {{"quarantine", "--help"}, PelkoCLICommand::help("quarantine"), none},
        {{"commands"}, PelkoCLICommand::help("commands"), none},
        {{"help"}, PelkoCLICommand::help(), none},
        {{"help", "storage"}, PelkoCLICommand::help("storage"), none},
        {{"help", "--help"}, PelkoCLICommand::help("--help"), none},
        {{"help", "--json"}, PelkoCLICommand::help(), json},
    };
    for (const auto& c : cases) {
        // The words are printed with any failure, so each report names its case.
        SCOPED_TRACE(::testing::PrintToString(c.words));
        PelkoCLIInvocation invocation;
        // ASSERT_NO_THROW is fatal: a throw ends the whole test and skips the remaining cases.
        ASSERT_NO_THROW(invocation = PelkoCLIParser::parse(line(c.words)));
        // The commands are compared with == inside EXPECT_TRUE, so a mismatch reports only the
        // traced words, not the two values.
        EXPECT_TRUE(invocation.command == c.command);
        EXPECT_EQ(invocation.globals, c.globals);
    }
}

TEST(PelkoCLIParserTest, EmptyVectorIsGeneralHelp) {
    // A vector without even argv[0] must equal a default-constructed invocation. The first table
    // shows that a bare program name gives general help with no globals.
    EXPECT_EQ(PelkoCLIParser::parse({}), PelkoCLIInvocation{});
}

struct FailureCase {
    Args words;
    std::string description;
};

// An unknown command is reported before anything after it. The check is case-sensitive and covers
// the empty word. For an unknown subcommand, the message names both words. After that, the first
// offending word decides the message, so "storage --fast summary" fails on summary. --version and
// -v are known only before a command.
TEST(PelkoCLIParserTest, RejectsWithExactTexts) {
    const std::vector<FailureCase> cases = {
        {{"frobnicate"}, "Unknown command: frobnicate"},
        {{"frobnicate", "--json"}, "Unknown command: frobnicate"},
        {{"version"}, "Unknown command: version"},
        {{"Status"}, "Unknown command: Status"},
        {{""}, "Unknown command: "},
        {{"-x"}, "Unknown option: -x"},
        {{"--internal-prepare-complete-removal", "--json"}, "Unknown option: --internal-prepare-complete-removal"},
        {{"status", "extra"}, "Unexpected argument: extra"},
        {{"status", "extra", "-z"}, "Unexpected argument: extra"},
        {{"status", "--version"}, "Unknown option: --version"},
        {{"doctor", "-v"}, "Unknown option: -v"},
        {{"open", "now"}, "Unexpected argument: now"},
        {{"commands", "all"}, "Unexpected argument: all"},
        {{"inspect"}, "Missing value for inspect."},
        {{"app", "--json"}, "Missing value for app."},
        {{"inspect-app"}, "Missing value for inspect-app."},
        {{"app", "a.app", "b.app"}, "Unexpected argument: b.app"},
        {{"app", "a.app", "--fast"}, "Unknown option: --fast"},
        {{"help", "app", "more"}, "Unexpected argument: more"},
        {{"help", "app", "-x"}, "Unknown option: -x"},
        {{"storage", "--fast", "summary"}, "Unexpected argument: summary"},
        {{"storage", "-x"}, "Unknown option: -x"},
        {{"storage", "bogus", "-x"}, "Unknown command: storage bogus"},
        {{"storage", "summary", "extra"}, "Unexpected argument: extra"},
        {{"quarantine", "purge", "now"}, "Unknown command: quarantine purge"},
        {{"quarantine", "list", "x"}, "Unexpected argument: x"},
        {{"quarantine", "--all"}, "Unknown option: --all"},
    };
    // ADD_FAILURE is non-fatal, so the loop continues after an input that parses. An exception of
    // another type escapes the catch and fails the whole test.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        try {
            PelkoCLIParser::parse(line(c.words));
            ADD_FAILURE() << "parsed";
        } catch (const PelkoCLIParserError& error) {
            EXPECT_EQ(error.description(), c.description);
        }
    }
}

// Errors compare equal only when both the kind and the carried word match.
TEST(PelkoCLIParserTest, ErrorsCompareByCaseAndPayload) {
    EXPECT_EQ(PelkoCLIParserError::unknownCommand("a"), PelkoCLIParserError::unknownCommand("a"));
    EXPECT_FALSE(PelkoCLIParserError::unknownCommand("a") == PelkoCLIParserError::unknownOption("a"));
    EXPECT_FALSE(PelkoCLIParserError::unknownCommand("a") == PelkoCLIParserError::unknownCommand("b"));
    // No parse case above produces missingCommand, so its text is checked directly.
    EXPECT_EQ(PelkoCLIParserError::missingCommand().description(), "Missing command. Run `pelkoctl --help`.");
}

}  // namespace
}  // namespace pelko
