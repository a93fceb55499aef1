#include "cli/kit/PelkoCLIColorPolicy.hpp"
#include "cli/kit/PelkoCLIEnvironment.hpp"
#include "cli/kit/PelkoCLIExitCode.hpp"
#include "cli/kit/PelkoCLIRenderMode.hpp"
#include "cli/kit/PelkoCLIRuntimeDiagnostics.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace pelko {
namespace {

using Env = std::map<std::string, std::string>;

TEST(PelkoCLIExitCodeTest, RawValues) {
    EXPECT_EQ(rawValue(PelkoCLIExitCode::unavailable), 69);
    EXPECT_EQ(exitCodeFromRawValue(0), PelkoCLIExitCode::success);
    EXPECT_EQ(exitCodeFromRawValue(64), PelkoCLIExitCode::usage);
    EXPECT_EQ(exitCodeFromRawValue(69), PelkoCLIExitCode::unavailable);
    EXPECT_EQ(exitCodeFromRawValue(70), PelkoCLIExitCode::software);
    for (int raw : {1, -1, 65, 71}) EXPECT_EQ(exitCodeFromRawValue(raw), std::nullopt) << raw;
}

TEST(PelkoCLIEnvironmentTest, TerminalWidthRule) {
    struct Case {
        std::optional<long> window;
        Env env;
        long width;
    };
    const std::vector<Case> cases = {
        {120, {{"COLUMNS", "80"}}, 120},
        {10, {}, 32},
        {500, {}, 240},
        {0, {{"COLUMNS", "132"}}, 132},
        {std::nullopt, {{"COLUMNS", "132"}}, 132},
        {0, {}, 100},
        {0, {{"COLUMNS", ""}}, 100},
        {0, {{"COLUMNS", " 132"}}, 100},
        {0, {{"COLUMNS", "132px"}}, 100},
        {0, {{"COLUMNS", "+90"}}, 90},
        {0, {{"COLUMNS", "-5"}}, 32},
        {0, {{"COLUMNS", "10"}}, 32},
        {0, {{"COLUMNS", "500"}}, 240},
        {0, {{"COLUMNS", "+"}}, 100},
        {0, {{"COLUMNS", "+-5"}}, 100},
        {0, {{"COLUMNS", "99999999999999999999"}}, 100},
        {0, {{"COLUMNS", "-9223372036854775808"}}, 32},
        {0, {{"COLUMNS", "9223372036854775807"}}, 240},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env.count("COLUMNS") ? c.env.at("COLUMNS") : "(none)");
        EXPECT_EQ(PelkoCLIEnvironment::terminalWidthFor(c.window, c.env), c.width);
    }
}

TEST(PelkoCLIEnvironmentTest, RedirectedOutputHasNoWidth) {
    // Under ctest standard output is a pipe or file, never a terminal.
    auto env = PelkoCLIEnvironment::process();
    if (env.isOutputTTY) GTEST_SKIP() << "standard output is a terminal";
    EXPECT_EQ(env.terminalWidth, std::nullopt);
    EXPECT_FALSE(env.environment.empty());
}

TEST(PelkoCLIColorPolicyTest, Decisions) {
    struct Case {
        const char* name;
        PelkoCLIGlobalOptions options;
        bool outputTTY;
        bool errorTTY;
        Env env;
        bool color;
        bool progress;
    };
    const Env term{{"TERM", "xterm-256color"}};
    const std::vector<Case> cases = {
        {"terminal", {}, true, true, term, true, true},
        {"empty environment", {}, true, true, {}, true, true},
        {"no TERM", {}, true, true, {{"HOME", "/Users/u"}}, true, true},
        {"stderr redirected", {}, true, false, term, true, false},
        {"stdout redirected", {}, false, true, term, false, false},
        {"--json", {.json = true}, true, true, term, false, false},
        {"--no-color", {.noColor = true}, true, true, term, false, false},
        {"--quiet", {.quiet = true}, true, true, term, false, false},
        {"NO_COLOR empty", {}, true, true, {{"NO_COLOR", ""}}, false, false},
        {"NO_COLOR set", {}, true, true, {{"NO_COLOR", "0"}}, false, false},
        {"CI=1", {}, true, true, {{"CI", "1"}}, false, false},
        {"CI=true", {}, true, true, {{"CI", "true"}}, false, false},
        {"CI=TRUE", {}, true, true, {{"CI", "TRUE"}}, true, true},
        {"CI=false", {}, true, true, {{"CI", "false"}}, true, true},
        {"TERM=dumb", {}, true, true, {{"TERM", "dumb"}}, false, false},
        {"TERM=Dumb", {}, true, true, {{"TERM", "Dumb"}}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PelkoCLIEnvironment env{c.outputTTY, c.errorTTY, c.env, std::nullopt};
        EXPECT_EQ(PelkoCLIColorPolicy::allowsColor(c.options, env), c.color);
        EXPECT_EQ(PelkoCLIColorPolicy::allowsProgress(c.options, env), c.progress);
    }
}

TEST(PelkoCLIRenderModeTest, WidthFloor) {
    EXPECT_EQ(PelkoCLIRenderMode(false, false, false, 0).terminalWidth, 32);
    EXPECT_EQ(PelkoCLIRenderMode(false, false, false, 10).terminalWidth, 32);
    EXPECT_EQ(PelkoCLIRenderMode(false, false, false, 32).terminalWidth, 32);
    EXPECT_EQ(PelkoCLIRenderMode(false, false, false, std::numeric_limits<long>::max()).terminalWidth,
              std::numeric_limits<long>::max());
}

TEST(PelkoCLIRuntimeDiagnosticsTest, StatesAndUnavailable) {
    EXPECT_EQ(fromString<PelkoCLIRuntimeDiagnostic::State>("warning"), PelkoCLIRuntimeDiagnostic::State::warning);
    EXPECT_EQ(fromString<PelkoCLIRuntimeDiagnostic::State>("OK"), std::nullopt);
    auto unavailable = PelkoCLIRuntimeDiagnostics::unavailable();
    for (const auto& line : {unavailable.watcher, unavailable.cache}) {
        EXPECT_EQ(line.state, PelkoCLIRuntimeDiagnostic::State::unavailable);
        EXPECT_EQ(line.summary, "not available");
        EXPECT_EQ(line.detail, std::nullopt);
    }
}

}  // namespace
}  // namespace pelko
