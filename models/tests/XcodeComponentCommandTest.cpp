/*
 * Checks XcodeComponentCommand's coding as a tagged union: each case is a one-key object whose key
 * names the case and whose value holds its arguments, with argument-free cases wrapping an empty
 * object. Decoding ignores unknown keys but requires exactly one case key, and failures report a
 * DecodingErrorKind and a coding path. XcodeComponentCommandResult embeds a command and leaves out
 * only exitCode when it is absent.
 */
#include "models/XcodeComponentCommand.hpp"
#include "platform/json/Coding.hpp"

#include <gtest/gtest.h>

namespace pelko {
namespace {

using Command = XcodeComponentCommand;

TEST(XcodeComponentCommandTest, EachCaseCodesAsOneKeyAndRoundTrips) {
    struct Case {
        Command command;
        const char* json;
        bool dryRun;
    };
    // isDryRun is true only for the delete cases built with dryRun true; the listing and show
    // cases report false.
    const Case cases[] = {
        {Command::listSimulatorRuntimes(), R"({"listSimulatorRuntimes":{}})", false},
        {Command::showMetalToolchain(), R"({"showMetalToolchain":{}})", false},
        {Command::deleteSimulatorRuntime("ABC-1", true), R"({"deleteSimulatorRuntime":{"identifier":"ABC-1","dryRun":true}})",
         true},
        {Command::deleteSimulatorRuntime("ABC-1", false),
         R"({"deleteSimulatorRuntime":{"identifier":"ABC-1","dryRun":false}})", false},
        {Command::deleteMetalToolchain(true), R"({"deleteMetalToolchain":{"dryRun":true}})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(json::encode(c.command), c.json);
        const auto decoded = json::decode<Command>(c.json);
        EXPECT_EQ(decoded, c.command);
        EXPECT_EQ(decoded.isDryRun(), c.dryRun);
    }
    // dryRun takes part in equality and, for these two values, gives different hashes.
    EXPECT_NE(Command::deleteSimulatorRuntime("A", true), Command::deleteSimulatorRuntime("A", false));
    EXPECT_NE(std::hash<Command>{}(Command::deleteMetalToolchain(true)),
              std::hash<Command>{}(Command::deleteMetalToolchain(false)));
}

TEST(XcodeComponentCommandTest, DecodingIgnoresForeignKeysButNeedsExactlyOneCase) {
    // Keys beside the case key and extra keys inside its payload are both ignored.
    EXPECT_EQ(json::decode<Command>(R"({"listSimulatorRuntimes":{"extra":1},"other":true})"),
              Command::listSimulatorRuntimes());
    EXPECT_EQ(json::decode<Command>(R"({"deleteSimulatorRuntime":{"identifier":"x","dryRun":false,"more":0}})"),
              Command::deleteSimulatorRuntime("x", false));

    struct Bad {
        const char* json;
        json::DecodingErrorKind kind;
        const char* path;
    };
    using K = json::DecodingErrorKind;
    // Traced: no key, only an unknown key, two case keys or a top-level array fail at the root; a
    // non-object payload fails at the case key; a missing argument reports keyNotFound at the
    // enclosing case, not at the argument; a null argument reports valueNotFound at the argument
    // itself.
    const Bad cases[] = {
        {R"({})", K::typeMismatch, ""},
        {R"({"other":{}})", K::typeMismatch, ""},
        {R"({"listSimulatorRuntimes":{},"showMetalToolchain":{}})", K::typeMismatch, ""},
        {R"({"showMetalToolchain":true})", K::typeMismatch, "showMetalToolchain"},
        {R"({"deleteMetalToolchain":{}})", K::keyNotFound, "deleteMetalToolchain"},
        {R"({"deleteMetalToolchain":{"dryRun":null}})", K::valueNotFound, "deleteMetalToolchain.dryRun"},
        {R"({"deleteMetalToolchain":{"dryRun":"yes"}})", K::typeMismatch, "deleteMetalToolchain.dryRun"},
        {R"({"deleteSimulatorRuntime":{"dryRun":false}})", K::keyNotFound, "deleteSimulatorRuntime"},
        {R"(["listSimulatorRuntimes"])", K::typeMismatch, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            json::decode<Command>(c.json);
            ADD_FAILURE() << "decoded";
        } catch (const json::DecodingError& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
            EXPECT_EQ(e.codingPath(), c.path) << e.what();
        }
    }
    // The empty object and the two-case object share the same description text.
    for (const char* text : {R"({})", R"({"listSimulatorRuntimes":{},"showMetalToolchain":{}})"}) {
        try {
            json::decode<Command>(text);
            ADD_FAILURE() << "decoded " << text;
        } catch (const json::DecodingError& e) {
            EXPECT_EQ(e.description(), "Invalid number of keys found, expected one.");
        }
    }
}

TEST(XcodeComponentCommandResultTest, ExitCodeIsTheOnlyOptionalKey) {
    // A preview carries no exit code, so that key is left out, while empty stdout and stderr are
    // still written.
    const XcodeComponentCommandResult preview{Command::deleteMetalToolchain(true),
                                              XcodeComponentCommandExecution::previewOnly, std::nullopt, "", ""};
    EXPECT_EQ(json::encode(preview),
              R"({"command":{"deleteMetalToolchain":{"dryRun":true}},"execution":"previewOnly","stdout":"","stderr":""})");
    EXPECT_EQ(json::decode<XcodeComponentCommandResult>(json::encode(preview)), preview);

    // An exit code of 0 is still written, since only an absent value is omitted.
    const XcodeComponentCommandResult ran{Command::listSimulatorRuntimes(), XcodeComponentCommandExecution::executed, 0,
                                          "out", "err"};
    EXPECT_EQ(json::encode(ran),
              R"({"command":{"listSimulatorRuntimes":{}},"execution":"executed","exitCode":0,"stdout":"out","stderr":"err"})");
    EXPECT_EQ(json::decode<XcodeComponentCommandResult>(json::encode(ran)), ran);
    // An explicit null exitCode decodes as absent.
    EXPECT_FALSE(json::decode<XcodeComponentCommandResult>(
                     R"({"command":{"showMetalToolchain":{}},"execution":"executed","exitCode":null,"stdout":"","stderr":""})")
                     .exitCode);

    // Rejected: stdout missing, an unknown execution name, an exit code of 2^32 that does not fit,
    // and a missing command.
    for (const char* bad : {
             R"({"command":{"showMetalToolchain":{}},"execution":"executed","exitCode":0,"stderr":""})",
             R"({"command":{"showMetalToolchain":{}},"execution":"dryRun","stdout":"","stderr":""})",
             R"({"command":{"showMetalToolchain":{}},"execution":"executed","exitCode":4294967296,"stdout":"","stderr":""})",
             R"({"execution":"executed","stdout":"","stderr":""})",
         }) {
        EXPECT_THROW(json::decode<XcodeComponentCommandResult>(bad), json::DecodingError) << bad;
    }
}

}  // namespace
}  // namespace pelko
