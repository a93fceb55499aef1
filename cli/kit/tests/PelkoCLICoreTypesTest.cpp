/*
 * Tests the small CLI value types: exit-code raw values, the terminal-width rule from window size
 * and COLUMNS, how the process environment is captured when standard output is a pipe or a
 * pseudo-terminal, the colour and progress decisions, the render mode's width floor and the
 * runtime diagnostic states. The environment tests swap standard output and COLUMNS through
 * captureWithStandardOutput, which puts both back before returning, so later tests write to the
 * real output again.
 */
#include "cli/kit/PelkoCLIColorPolicy.hpp"
#include "cli/kit/PelkoCLIEnvironment.hpp"
#include "cli/kit/PelkoCLIExitCode.hpp"
#include "cli/kit/PelkoCLIRenderMode.hpp"
#include "cli/kit/PelkoCLIRuntimeDiagnostics.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace pelko {
namespace {

using Env = std::map<std::string, std::string>;

// Only the four listed codes map back from raw values; neighbours such as 1, 65 and 71 give
// nullopt.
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
    // A positive window width wins over COLUMNS. With a zero or absent window, COLUMNS counts only
    // as a whole decimal number with at most one leading sign, otherwise 100 is used, as for "
    // 132", "132px", "+" and an overflowing value. Any result is clamped to 32..240, so 10 and -5
    // give 32 and 500 gives 240.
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

/// Puts `fd` on standard output (and COLUMNS in the environment) for one capture, then restores both.
PelkoCLIEnvironment captureWithStandardOutput(int fd, const char* columns) {
    // The duplicate keeps the real standard output so it can be restored; flushing first sends
    // text already buffered to the real output, not into `fd`.
    const int saved = ::dup(STDOUT_FILENO);
    ::fflush(stdout);
    ::dup2(fd, STDOUT_FILENO);
    ::setenv("COLUMNS", columns, 1);
    // The snapshot is taken while `fd` is standard output and COLUMNS is set, so its TTY flag and
    // width describe `fd`.
    auto env = PelkoCLIEnvironment::process();
    ::unsetenv("COLUMNS");
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    return env;
}

// A pipe is not a terminal, so no width is derived even with COLUMNS set to 80, yet the captured
// environment still holds COLUMNS.
TEST(PelkoCLIEnvironmentTest, RedirectedOutputHasNoWidth) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto env = captureWithStandardOutput(fds[1], "80");
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_FALSE(env.isOutputTTY);
    EXPECT_EQ(env.terminalWidth, std::nullopt);
    EXPECT_EQ(env.environment.at("COLUMNS"), "80");
}

TEST(PelkoCLIEnvironmentTest, TerminalWidthFromTheWindowSize) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    // Skipped, not failed, where pseudo-terminals cannot be opened.
    if (master < 0) GTEST_SKIP() << "no pseudo-terminals on this machine";
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    struct Case {
        unsigned short columns;
        const char* environmentColumns;
        long width;
    };
    // 150 columns beat COLUMNS=80; a zero-width window falls back to COLUMNS, where 132 is taken
    // and "132px" gives 100; 300 columns are clamped to 240.
    for (const Case& c : {Case{150, "80", 150}, Case{0, "132", 132}, Case{0, "132px", 100}, Case{300, "", 240}}) {
        struct winsize size {};
        size.ws_col = c.columns;
        size.ws_row = 24;
        // The size is set on the slave side, which then becomes standard output for the capture.
        ASSERT_EQ(::ioctl(slave, TIOCSWINSZ, &size), 0);
        auto env = captureWithStandardOutput(slave, c.environmentColumns);
        EXPECT_TRUE(env.isOutputTTY);
        EXPECT_EQ(env.terminalWidth, c.width) << c.columns << " " << c.environmentColumns;
    }
    ::close(slave);
    ::close(master);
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
    // Stderr redirected keeps colour but turns progress off, so progress also needs a terminal on
    // standard error. NO_COLOR turns both off whatever its value, even empty. CI counts only as
    // "1" or lowercase "true", and TERM is compared to "dumb" case-sensitively.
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
        // The environment is built by hand, so each case sets both TTY flags and the variables
        // directly.
        PelkoCLIEnvironment env{c.outputTTY, c.errorTTY, c.env, std::nullopt};
        EXPECT_EQ(PelkoCLIColorPolicy::allowsColor(c.options, env), c.color);
        EXPECT_EQ(PelkoCLIColorPolicy::allowsProgress(c.options, env), c.progress);
    }
}

// Widths below 32, zero included, are raised to 32; large widths up to LONG_MAX are kept as given.
TEST(PelkoCLIRenderModeTest, WidthFloor) {
    EXPECT_EQ(PelkoCLIRenderMode(false, false, false, 0).terminalWidth, 32);
    EXPECT_EQ(PelkoCLIRenderMode(false, false, false, 10).terminalWidth, 32);
    EXPECT_EQ(PelkoCLIRenderMode(false, false, false, 32).terminalWidth, 32);
    EXPECT_EQ(PelkoCLIRenderMode(false, false, false, std::numeric_limits<long>::max()).terminalWidth,
              std::numeric_limits<long>::max());
}

// State names parse case-sensitively, so "OK" is rejected. unavailable() gives the watcher and the
// cache lines the same state and summary and no detail.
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
