/*
 * Tests for PelkoCLIRunner. The runner parses a command line, asks a PelkoCLIProviding for data,
 * and returns stdout text, stderr text and an exit code. FakeProvider returns fixed payloads,
 * records what each request received, and can throw from chosen requests. Harness builds a fresh
 * runner around one shared provider for each call and collects the progress lines reported through
 * the callback. The tests fix usage errors, help screens against literal golden text, when colour,
 * width and progress apply, JSON output, how each kind of thrown failure becomes a message and
 * code, and how the app path is made absolute.
 */
#include "cli/kit/PelkoCLIRunner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <mutex>

#include "cli/kit/PelkoCLIHelpTexts.hpp"
#include "cli/kit/PelkoCLIJSON.hpp"
#include "cli/kit/PelkoCLIUserError.hpp"
#include "platform/base/Error.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "testing/MacRoot.hpp"

#include <unistd.h>

namespace pelko::pelkoCLIRunnerTest {
namespace {

using Env = std::map<std::string, std::string>;

/// Records what the runner asked for; each request answers a fixed payload or throws.
class FakeProvider : public PelkoCLIProviding {
public:
    // The app part of this payload is what --version prints. The remaining fields are passed
    // through unchanged to the JSON encoder.
    PelkoCLIStatusPayload statusPayload{{"Pelko", "com.pelko.app", "1.2", "34", "/Applications/Pelko.app"},
                                        "15.1", "installed", "enabled", true, std::nullopt, std::nullopt};
    // One check with error severity, used to show that a failing doctor report still exits 0.
    PelkoCLIDoctorPayload doctorPayload{
        {{"helper", "Helper", PelkoCLIDoctorCheck::Severity::error, "notResponding"}}};
    PelkoCLIInspectionPayload inspection;
    // Nine phases in order. The progress test expects one "Inspecting app: <phase>" line for each,
    // from uninstallers to finalize.
    std::vector<AppInspectionPhase> inspectedPhases = {
        AppInspectionPhase::uninstallers, AppInspectionPhase::entitlements,     AppInspectionPhase::artifacts,
        AppInspectionPhase::documents,    AppInspectionPhase::launchd,          AppInspectionPhase::receipts,
        AppInspectionPhase::deepInspector, AppInspectionPhase::kernelExtensions, AppInspectionPhase::finalize};
    // Called after progress has been reported, so failure cases also show that progress already
    // sent does not change the error output.
    std::function<void()> failure;  ///< thrown from the failing requests when set

    // Counts runtimeDiagnostics requests. JSON and quiet runs must leave it at 0.
    int diagnosticsCalls = 0;
    std::optional<URL> inspectedURL;
    bool gotInspectionProgress = false;
    std::optional<bool> storagePrecise;
    bool gotStorageProgress = false;

    PelkoCLIStatusPayload status() override { return statusPayload; }
    // Returns the same value as the base class default, so only the call count tells the two
    // apart.
    PelkoCLIRuntimeDiagnostics runtimeDiagnostics() override {
        ++diagnosticsCalls;
        return PelkoCLIRuntimeDiagnostics::unavailable();
    }
    PelkoCLIDoctorPayload doctor() override { return doctorPayload; }
    PelkoCLIOpenPayload openApp() override {
        if (failure) failure();
        return {true, "/Applications/Pelko.app"};
    }
    // Records the URL and whether the runner passed a non-empty progress callback. It reports
    // every phase through that callback before it may throw.
    PelkoCLIInspectionPayload inspectApp(const URL& app, const PelkoCLIInspectionProgress& progress) override {
        inspectedURL = app;
        gotInspectionProgress = static_cast<bool>(progress);
        if (progress) {
            for (const auto& phase : inspectedPhases) progress(phase);
        }
        if (failure) failure();
        return inspection;
    }
    // The returned payload echoes the precise flag. The progress test reads the same choice from
    // storagePrecise.
    PelkoCLIStoragePayload storageSummary(bool precise, const PelkoCLITextProgress& progress) override {
        storagePrecise = precise;
        gotStorageProgress = static_cast<bool>(progress);
        if (progress) progress("Measuring storage categories");
        if (failure) failure();
        return {"Macintosh HD", 100, 40, 60, precise, {}};
    }
    PelkoCLIQuarantinePayload quarantineList() override { return {}; }
};

/// A provider that keeps the default runtime diagnostics.
class MinimalProvider : public PelkoCLIProviding {
public:
    // Every request returns an empty payload. runtimeDiagnostics is left to the base class.
    PelkoCLIStatusPayload status() override { return {}; }
    PelkoCLIDoctorPayload doctor() override { return {}; }
    PelkoCLIOpenPayload openApp() override { return {}; }
    PelkoCLIInspectionPayload inspectApp(const URL&, const PelkoCLIInspectionProgress&) override { return {}; }
    PelkoCLIStoragePayload storageSummary(bool, const PelkoCLITextProgress&) override { return {}; }
    PelkoCLIQuarantinePayload quarantineList() override { return {}; }
};

// The same argv[0] idea as in the parser test. Here its text is the bare program name.
std::vector<std::string> line(std::vector<std::string> words) {
    words.insert(words.begin(), "pelkoctl");
    return words;
}

// The first two fields are whether stdout and whether stderr are terminals, then the environment,
// then the terminal width. Both streams are terminals here, with a colour TERM and 120 columns.
const PelkoCLIEnvironment terminal{true, true, {{"TERM", "xterm-256color"}}, 120};
// Neither stream is a terminal and no width is known, which gives plain output with no progress.
const PelkoCLIEnvironment piped{false, false, {{"TERM", "xterm-256color"}}, std::nullopt};

// Each call makes a new runner, but the provider and the progress log persist across calls on one
// Harness. Provider records therefore show the latest call, and progress accumulates.
struct Harness {
    std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();
    std::vector<std::string> progress;
    std::mutex lock;

    PelkoCLIResult operator()(std::vector<std::string> words, const PelkoCLIEnvironment& env = piped) {
        PelkoCLIRunner runner(provider);
        return runner.run(line(std::move(words)), env, [this](const std::string& text) {
            // Appends are serialized in case the runner calls the callback from more than one
            // thread.
            std::lock_guard<std::mutex> guard(lock);
            progress.push_back(text);
        });
    }
};

// The guide follows the error line after a blank line. The 21 '=' signs match the 21 characters of
// the main banner title.
const std::string usageTail =
    "\n\nPelko // command line\n=====================\n" + PelkoCLIHelpTexts::mainGuideText;

// A usage error writes nothing to stdout. It writes the message, then the plain guide, to stderr
// and exits with the usage code. This holds even with --json or on a colour terminal.
TEST(PelkoCLIRunnerTest, UsageErrorsGoToStandardErrorWithTheGuide) {
    struct Case {
        std::vector<std::string> words;
        PelkoCLIEnvironment env;
        std::string firstLine;
    };
    const std::vector<Case> cases = {
        {{"frobnicate"}, piped, "Unknown command: frobnicate"},
        {{"frobnicate", "--json"}, piped, "Unknown command: frobnicate"},
        {{"frobnicate"}, terminal, "Unknown command: frobnicate"},  // plain and 100 wide even in colour
        {{"status", "extra"}, terminal, "Unexpected argument: extra"},
        {{"storage", "--fast", "summary"}, piped, "Unexpected argument: summary"},
        {{"inspect"}, piped, "Missing value for inspect."},
        {{"--internal-prepare-complete-removal", "--json"}, piped,
         "Unknown option: --internal-prepare-complete-removal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstLine);
        Harness run;
        auto result = run(c.words, c.env);
        EXPECT_EQ(result.stdoutText, "");
        EXPECT_EQ(result.stderrText, c.firstLine + usageTail);
        EXPECT_EQ(result.exitCode, PelkoCLIExitCode::usage);
    }
}

TEST(PelkoCLIRunnerTest, HelpScreens) {
    Harness run;
    auto app = run({"app", "--help"});
    EXPECT_EQ(app.exitCode, PelkoCLIExitCode::success);
    EXPECT_EQ(app.stderrText, "");
    // The app help banner has a 17-character title over 20 '=' signs. The underline does not
    // simply match the title length.
    EXPECT_EQ(app.stdoutText, "Pelko // help app\n" + std::string(20, '=') + "\n" + PelkoCLIHelpTexts::appHelpText);
    // The whole result is compared, so the alias must give the same screen, streams and code.
    EXPECT_EQ(run({"help", "inspect-app"}), app);

    // --json does not turn help into JSON. It only removes the colour a terminal would otherwise
    // get, so the text equals the piped bare-invocation screen.
    auto json = run({"help", "--json"}, terminal);
    EXPECT_EQ(json.stdoutText, "Pelko // command line\n=====================\n" + PelkoCLIHelpTexts::mainGuideText);
    EXPECT_EQ(run({}), json);
}

// The user-facing texts byte for byte, written out here rather than taken from the constants the
// screens are built from, so that a slip in those constants shows.
const std::string mainGuideGolden =
    "Pelko command line companion\n"
    "\n"
    "Quick start:\n"
    "  pelkoctl status                 Show Pelko, Helper, Agent, and install state.\n"
    "  pelkoctl doctor                 Check common installation/runtime issues.\n"
    "  pelkoctl app /path/Foo.app      Inspect app artifacts without deleting anything.\n"
    "  pelkoctl storage                Show storage categories with a polished terminal summary.\n"
    "  pelkoctl quarantine             List Pelko quarantine sessions.\n"
    "  pelkoctl open                   Open Pelko.app.\n"
    "\n"
    "Commands:\n"
    "  status       Read current app, Helper, Agent, macOS, and Homebrew context.\n"
    "  doctor       Run safe diagnostics. Reports issues, but does not repair or change anything.\n"
    "  app          Inspect a .app bundle and show artifacts, risk, confidence, kind, and size.\n"
    "  storage      Show storage overview. Add --fast for volume-only output.\n"
    "  quarantine   List quarantine sessions. Restore and purge remain in Pelko.app.\n"
    "  open         Launch Pelko.app.\n"
    "  help         Show this guide or command-specific help.\n"
    "\n"
    "Examples:\n"
    "  pelkoctl help app\n"
    "  pelkoctl app /Applications/Safari.app\n"
    "  pelkoctl storage\n"
    "  pelkoctl storage --fast\n"
    "  pelkoctl doctor --json\n"
    "  pelkoctl quarantine\n"
    "\n"
    "More help:\n"
    "  pelkoctl help status\n"
    "  pelkoctl help doctor\n"
    "  pelkoctl help app\n"
    "  pelkoctl help storage\n"
    "  pelkoctl help quarantine\n"
    "  pelkoctl help open\n"
    "\n"
    "Script-compatible long forms:\n"
    "  pelkoctl inspect-app /path/Foo.app\n"
    "  pelkoctl storage summary\n"
    "  pelkoctl quarantine list\n"
    "\n"
    "Global options:\n"
    "  --json       Machine-readable output. Disables color and progress.\n"
    "  --no-color   Disable ANSI colors.\n"
    "  --quiet      Reduce human-readable output.\n"
    "  --version    Print Pelko version.\n"
    "  --help       Show help. Also works as `pelkoctl <command> --help`.\n"
    "\n"
    "Safety:\n"
    "  pelkoctl V1 is read-only except for `open`, which only launches Pelko.app.\n"
    "  There is no `delete`, `cleanup`, `quarantine move`, `restore`, or Helper repair command in V1.\n"
    "\n"
    "Note:\n"
    "  It is named `pelkoctl` rather than `pelko` because macOS already ships a `pelko` command.\n";

// Golden copy of the app help screen's body, checked byte for byte below.
const std::string appHelpGolden =
    "Pelko help: app\n"
    "\n"
    "Usage:\n"
    "  pelkoctl app /path/to/Foo.app [--json] [--no-color] [--quiet]\n"
    "\n"
    "Aliases:\n"
    "  pelkoctl inspect /path/to/Foo.app\n"
    "  pelkoctl inspect-app /path/to/Foo.app\n"
    "\n"
    "What it does:\n"
    "  Inspects app-related artifacts with Pelko's app-inspection logic and shows risk, confidence, size, kind, and title.\n"
    "\n"
    "Examples:\n"
    "  pelkoctl app /Applications/Safari.app\n"
    "  pelkoctl inspect /Applications/Foo.app\n"
    "  pelkoctl app /Applications/Foo.app --json\n"
    "\n"
    "Safety:\n"
    "  Read-only. The command never deletes, quarantines, restores, or runs cleanup actions.\n";

// The same screens, checked against the literal texts rather than against the constants they are
// built from.
TEST(PelkoCLIRunnerTest, ScreensMatchTheirGoldenTexts) {
    struct Case {
        std::vector<std::string> words;
        std::string stdoutText;
        std::string stderrText;
        PelkoCLIExitCode exitCode;
    };
    const std::string appScreen = "Pelko // help app\n====================\n" + appHelpGolden;
    const std::string mainScreen = "Pelko // command line\n=====================\n" + mainGuideGolden;
    const std::vector<Case> cases = {
        {{"app", "--help"}, appScreen, "", PelkoCLIExitCode::success},
        {{"help", "inspect-app"}, appScreen, "", PelkoCLIExitCode::success},
        {{"help", "--json"}, mainScreen, "", PelkoCLIExitCode::success},
        {{"frobnicate", "--json"}, "", "Unknown command: frobnicate\n\n" + mainScreen, PelkoCLIExitCode::usage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        Harness run;
        const auto result = run(c.words);
        EXPECT_EQ(result.stdoutText, c.stdoutText);
        EXPECT_EQ(result.stderrText, c.stderrText);
        EXPECT_EQ(result.exitCode, c.exitCode);
    }
}

// NO_COLOR disables colour even when empty. CI disables it only for exactly "true" or "1", so
// "TRUE" keeps colour. The env map replaces the whole environment, so the CI=TRUE case shows that
// a missing TERM does not by itself disable colour.
TEST(PelkoCLIRunnerTest, ColourFollowsOptionsAndEnvironment) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        Env env;
        bool colour;
    };
    const std::vector<Case> cases = {
        {"terminal", {"help"}, {{"TERM", "xterm"}}, true},
        {"NO_COLOR empty", {"help"}, {{"NO_COLOR", ""}}, false},
        {"CI=true", {"help"}, {{"CI", "true"}}, false},
        {"CI=1", {"help"}, {{"CI", "1"}}, false},
        {"CI=TRUE", {"help"}, {{"CI", "TRUE"}}, true},
        {"TERM=dumb", {"help"}, {{"TERM", "dumb"}}, false},
        {"--no-color", {"help", "--no-color"}, {{"TERM", "xterm"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness run;
        auto result = run(c.words, PelkoCLIEnvironment{true, true, c.env, 120});
        // Colour is detected by the presence of any ESC byte in stdout.
        EXPECT_EQ(result.stdoutText.find('\x1b') != std::string::npos, c.colour);
    }
    Harness run;
    // stdout is not a terminal but stderr is: colour depends on stdout alone.
    EXPECT_EQ(run({"help"}, PelkoCLIEnvironment{false, true, {}, std::nullopt}).stdoutText.find('\x1b'),
              std::string::npos);
}

// A narrower width wraps the banner onto fewer lines. Width 63 gives 3 lines, an unknown width
// uses 100 and gives 4, and 20 is raised to 32 and gives 3.
TEST(PelkoCLIRunnerTest, LayoutWidthOnATerminal) {
    // The guide's bold first line follows the banner; count the lines before it.
    auto bannerLines = [](const PelkoCLIResult& result) {
        // ESC[1m is the ANSI bold sequence that starts the guide's first line on a colour
        // terminal.
        const auto guide = result.stdoutText.find("\n\x1b[1mPelko command line");
        // If the marker is missing, npos + 1 wraps to 0, the banner is empty and the count is 0.
        // That makes the failure show.
        const std::string banner = result.stdoutText.substr(0, guide + 1);
        return static_cast<std::size_t>(std::count(banner.begin(), banner.end(), '\n'));
    };
    Harness run;
    EXPECT_EQ(bannerLines(run({"help"}, PelkoCLIEnvironment{true, true, {}, 20})), 3u);  // raised to 32
    EXPECT_EQ(bannerLines(run({"help"}, PelkoCLIEnvironment{true, true, {}, std::nullopt})), 4u);  // 100
    EXPECT_EQ(bannerLines(run({"help"}, PelkoCLIEnvironment{true, true, {}, 63})), 3u);
}

TEST(PelkoCLIRunnerTest, JsonDocumentsAndDiagnostics) {
    Harness run;
    // Running on a terminal shows that JSON output carries no colour codes.
    auto status = run({"status", "--json"}, terminal);
    // The JSON documents must equal the encoder's output for the provider payloads exactly, with
    // nothing added.
    EXPECT_EQ(status.stdoutText, PelkoCLIJSON::encode(run.provider->statusPayload));
    EXPECT_EQ(status.exitCode, PelkoCLIExitCode::success);
    auto doctor = run({"--json", "doctor"}, terminal);  // failed checks still exit 0
    EXPECT_EQ(doctor.stdoutText, PelkoCLIJSON::encode(run.provider->doctorPayload));
    EXPECT_EQ(doctor.exitCode, PelkoCLIExitCode::success);
    // --version with --json encodes only the app part of the status payload.
    EXPECT_EQ(run({"--version", "--json"}).stdoutText, PelkoCLIJSON::encode(run.provider->statusPayload.app));
    // The expected encoding escapes '/' as "\/", writes keys in alphabetical order and separates
    // key and value with " : ".
    EXPECT_EQ(run({"open", "--json"}).stdoutText,
              "{\n  \"appPath\" : \"\\/Applications\\/Pelko.app\",\n  \"opened\" : true\n}\n");
    EXPECT_EQ(run({"quarantine", "--json"}).stdoutText, "{\n  \"sessions\" : []\n}\n");
    run({"status", "--quiet"});
    run({"doctor", "-q"});
    // Across all runs above, including the quiet ones, the runner never asked for runtime
    // diagnostics and reported no progress.
    EXPECT_EQ(run.provider->diagnosticsCalls, 0);
    EXPECT_EQ(run.progress, std::vector<std::string>{});
}

TEST(PelkoCLIRunnerTest, DefaultDiagnosticsAreUnavailable) {
    MinimalProvider provider;
    // The base class default, reached through a provider that does not override it.
    EXPECT_EQ(provider.runtimeDiagnostics(), PelkoCLIRuntimeDiagnostics::unavailable());
}

// Every failure leaves stdout empty and writes a single message line to stderr, even for JSON runs
// on a terminal.
TEST(PelkoCLIRunnerTest, FailuresBecomeMessagesAndCodes) {
    struct Case {
        const char* name;
        std::function<void()> failure;
        std::vector<std::string> words;
        std::string stderrText;
        PelkoCLIExitCode code;
    };
    // A PelkoCLIUserError keeps its own code. Cancellation becomes a fixed message with the
    // software code. A platform error shows its message. A std::exception shows what(). Any other
    // thrown value gets a generic message. Each control character in a message, such as ESC, BEL
    // or CR, is written as '?'.
    const std::vector<Case> cases = {
        {"user error", [] { throw PelkoCLIUserError("Pelko.app was not found.", PelkoCLIExitCode::unavailable); },
         {"open", "--json"}, "Pelko.app was not found.\n", PelkoCLIExitCode::unavailable},
        {"user usage error", [] { throw PelkoCLIUserError("Not an application bundle: x", PelkoCLIExitCode::usage); },
         {"app", "x"}, "Not an application bundle: x\n", PelkoCLIExitCode::usage},
        {"cancelled", [] { throw platform::CancellationError(); }, {"storage"}, "Operation cancelled.\n",
         PelkoCLIExitCode::software},
        {"platform error", [] { throw platform::ErrorException(platform::Error::posix(EIO, "Disk failed.")); },
         {"storage", "--json"}, "Disk failed.\n", PelkoCLIExitCode::software},
        {"other error", [] { throw std::runtime_error("Something broke."); }, {"open"}, "Something broke.\n",
         PelkoCLIExitCode::software},
        {"not an exception", [] { throw 42; }, {"open"}, "An unexpected error occurred.\n",
         PelkoCLIExitCode::software},
        {"control characters", [] { throw PelkoCLIUserError("No app at /x\x1b]0;owned\x07\r", PelkoCLIExitCode::usage); },
         {"app", "/x"}, "No app at /x?]0;owned??\n", PelkoCLIExitCode::usage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness run;
        run.provider->failure = c.failure;
        auto result = run(c.words, terminal);
        EXPECT_EQ(result.stdoutText, "");
        EXPECT_EQ(result.stderrText, c.stderrText);
        EXPECT_EQ(result.exitCode, c.code);
    }
}

// A NaN confidence cannot be written as JSON. The runner prints no partial document, reports a
// newline-terminated message and exits with the software code.
TEST(PelkoCLIRunnerTest, UnencodableConfidenceIsASoftwareFailure) {
    Harness run;
    // The sixth field is the artifact's confidence. The other fields hold placeholder values.
    run.provider->inspection.artifacts.push_back(
        {"t", "cache", "user", "rebuildable", "safe", std::numeric_limits<double>::quiet_NaN(), {}, {}, {}});
    auto result = run({"app", "/Applications/Foo.app", "--json"});
    EXPECT_EQ(result.stdoutText, "");
    EXPECT_FALSE(result.stderrText.empty());
    EXPECT_TRUE(result.stderrText.ends_with("\n"));
    EXPECT_EQ(result.exitCode, PelkoCLIExitCode::software);
}

TEST(PelkoCLIRunnerTest, ProgressOnlyWhenBothStreamsAreTerminals) {
    const PelkoCLIEnvironment stderrRedirected{true, false, {}, 120};
    {
        Harness run;
        // --no-color also withholds progress, even with both streams on a terminal.
        run({"app", "/Applications/Foo.app", "--no-color"}, terminal);
        EXPECT_FALSE(run.provider->gotInspectionProgress);
    }
    {
        Harness run;
        // stdout is a terminal but stderr is not, so the provider gets no progress callback.
        run({"app", "/Applications/Foo.app"}, stderrRedirected);
        EXPECT_FALSE(run.provider->gotInspectionProgress);
    }
    {
        Harness run;
        run({"app", "/Applications/Foo.app"}, terminal);
        // One line per phase in inspectedPhases, each with the "Inspecting app: " prefix.
        ASSERT_EQ(run.progress.size(), 9u);
        EXPECT_EQ(run.progress.front(), "Inspecting app: uninstallers");
        EXPECT_EQ(run.progress.back(), "Inspecting app: finalize");
    }
    {
        Harness run;
        run({"storage"}, terminal);
        // A bare "storage" runs the precise measurement and reports its progress.
        EXPECT_EQ(run.provider->storagePrecise, true);
        EXPECT_EQ(run.progress, std::vector<std::string>{"Measuring storage categories"});
    }
    // --fast and "summary" both select the non-precise path. The provider then receives no
    // progress callback at all.
    for (auto words : {std::vector<std::string>{"storage", "--fast"}, std::vector<std::string>{"storage", "summary"}}) {
        Harness run;
        run(words, terminal);
        EXPECT_EQ(run.provider->storagePrecise, false);
        EXPECT_FALSE(run.provider->gotStorageProgress);
    }
    {
        // Without a launcher callback the provider's callback reports nowhere.
        auto provider = std::make_shared<FakeProvider>();
        // No launcher callback is given. The provider still receives a callback, and the progress
        // it reports goes nowhere.
        PelkoCLIRunner(provider).run(line({"storage"}), terminal);
        EXPECT_TRUE(provider->gotStorageProgress);
    }
}

TEST(PelkoCLIRunnerTest, InspectedPathIsStandardized) {
    Harness run;
    // The "." segment and the "Tools/.." pair are removed before the provider sees the URL.
    run({"app", "/Applications/./Tools/../Foo.app", "--json"});
    ASSERT_TRUE(run.provider->inspectedURL);
    EXPECT_EQ(run.provider->inspectedURL->path(), "/Applications/Foo.app");
}

TEST(PelkoCLIRunnerTest, RelativePathIsTakenFromTheWorkingDirectory) {
    // MacRoot maps the absolute paths these tests use onto a host directory. hostPath gives the
    // real location for chdir.
    testing::MacRoot root;
    root.createDirectory("/Users/tester/Apps/Foo.app/Contents");
    // get_current_dir_name returns a malloc'd string, which is released with free after the
    // working directory is restored.
    char* previous = ::get_current_dir_name();
    ASSERT_EQ(::chdir(root.hostPath("/Users/tester/Apps").c_str()), 0);
    Harness run;
    run({"app", "Foo.app", "--json"});
    // The second run overwrites inspectedURL. Both relative forms must resolve to the same bundle.
    run({"app", "../Apps/./Foo.app", "--json"});
    (void)::chdir(previous);
    std::free(previous);
    ASSERT_TRUE(run.provider->inspectedURL);
    // The resolved path is expressed in MacRoot's own paths, not the host path given to chdir.
    EXPECT_EQ(run.provider->inspectedURL->path(), "/Users/tester/Apps/Foo.app");
    // absoluteString ends with a slash, marking a directory URL, while path() has no trailing
    // slash.
    EXPECT_EQ(run.provider->inspectedURL->absoluteString(), "file:///Users/tester/Apps/Foo.app/");
}

}  // namespace
}  // namespace pelko::pelkoCLIRunnerTest
