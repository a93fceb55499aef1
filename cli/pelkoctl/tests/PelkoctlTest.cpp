// The built pelkoctl program run as a child process on a temp Mac root, piped or on a pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "cli/kit/PelkoCLIHelpTexts.hpp"
#include "cli/kit/PelkoCLIDoctorPayload.hpp"
#include "cli/kit/PelkoCLIInspectionPayload.hpp"
#include "cli/kit/PelkoCLIQuarantinePayload.hpp"
#include "cli/kit/PelkoCLIStatusPayload.hpp"
#include "cli/kit/PelkoCLIStoragePayload.hpp"
#include "core/resources/CoreResourceBundle.hpp"
#include "platform/fs/FileSystem.hpp"
#include "cli/kit/PelkoCLIStyle.hpp"
#include "platform/json/Coding.hpp"
#include "platform/process/ChildProcess.hpp"
#include "testing/AppBuilder.hpp"
#include "testing/DisplayNames.hpp"
#include "testing/HostileFiles.hpp"
#include "testing/MacRoot.hpp"
#include "testing/Patience.hpp"

namespace pelko {
namespace {

using Strings = std::vector<std::string>;
using Env = std::map<std::string, std::string>;

// code stays -1 when the launch failed or the child did not end by exiting, such as when it was
// killed.
struct Output {
    std::string out;
    std::string err;
    int code = -1;
};

/// Single quotes for the shell of the pseudo-terminal runs (the paths are the test's own).
std::string quoted(const std::string& text) {
    // Each single quote becomes '\'' (close, escaped quote, reopen), so it's is passed as
    // 'it'\''s'.
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Each test gets a fresh temporary root laid out as a Mac with the home /Users/demo.
class PelkoctlTest : public ::testing::Test {
protected:
    testing::MacRoot root{{.home = "/Users/demo"}};

    Env environment(const Env& extra) const {
        // PELKO_ROOT points the program at the temp root and TERM names a colour terminal unless a
        // test overrides it; entries in extra replace these.
        Env env{{"PELKO_ROOT", root.hostRoot()}, {"HOME", "/Users/demo"}, {"PATH", "/usr/bin:/bin"},
                {"TERM", "xterm-256color"}, {"SHELL", "/bin/sh"}};
        for (const auto& [key, value] : extra) env[key] = value;
        return env;
    }

    /// Runs a host program with its outputs in files inside the root; fails the test on a hang.
    Output runHost(const std::string& executable, const Strings& arguments, const Env& env) const {
        // Both outputs go to files inside the root, so nothing needs draining while the child runs
        // and both are read back after it ends.
        const std::string outPath = root.hostPath("/tmp/test.stdout");
        const std::string errPath = root.hostPath("/tmp/test.stderr");
        // The lambda, called at once, limits the host view to the launch; the files are read later
        // through the root.
        auto launched = [&] {
            // Host programs and host paths: the fs root is "/" while starting the child.
            fs::ScopedRootOverride hostView("/");
            return platform::ChildProcess::launch({.executable = executable,
                                                   .arguments = arguments,
                                                   .environment = env,
                                                   .standardOutput = platform::StandardOutput::file(outPath),
                                                   .standardError = platform::StandardOutput::file(errPath)});
        }();
        if (!launched) {
            ADD_FAILURE() << launched.error().description;
            return {};
        }
        auto& child = *launched;
        // A child still running after testing::patience is killed and reaped, so a hang costs one
        // failure instead of the whole run.
        if (!child.waitFor(testing::patience)) {
            child.sendSignal(SIGKILL);
            child.wait();
            ADD_FAILURE() << "pelkoctl did not end";
        }
        const auto status = child.wait();
        Output output{root.readFile("/tmp/test.stdout"), root.readFile("/tmp/test.stderr"), -1};
        // Only a normal exit sets code; an end by a signal leaves -1.
        if (status.reason == platform::TerminationStatus::Reason::exit) output.code = status.status;
        return output;
    }

    /// pelkoctl with standard output and standard error piped (files), from `cwd` inside the root.
    Output run(const Strings& arguments, const Env& extra = {}, const std::string& cwd = "/Users/demo") const {
        // env -C runs the program from cwd inside the root, so relative bundle paths resolve from
        // there, /Users/demo by default.
        Strings all{"-C", root.hostPath(cwd), PELKOCTL_EXECUTABLE};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return runHost("/usr/bin/env", all, environment(extra));
    }

    /// `pelkoctl app <bundle> --json`, which must end well and quietly, decoded.
    PelkoCLIInspectionPayload inspect(const std::string& app) const {
        // An inspection here must succeed with nothing on standard error before its JSON is
        // decoded.
        const Output output = run({"app", app, "--json"});
        EXPECT_EQ(output.err, "");
        EXPECT_EQ(output.code, 0);
        json::Options options;
        // generatedAt is written as an ISO 8601 string, so the decoder is told that date form.
        options.dates = json::DateStrategy::iso8601;
        return json::decode<PelkoCLIInspectionPayload>(output.out, options);
    }

    /// pelkoctl on a pseudo-terminal of `columns` columns; `redirect` is appended to its command
    /// line (e.g. "2>/tmp/x"). Standard output and standard error arrive mixed, as on a screen.
    Output runOnTerminal(long columns, const Strings& arguments, const Env& extra = {},
                         const std::string& redirect = {}) const {
        // stty sets the pseudo-terminal's size before exec replaces the shell, so the program
        // finds those columns when it asks the terminal.
        std::string command = "stty cols " + std::to_string(columns) + " rows 40 && exec " + quoted(PELKOCTL_EXECUTABLE);
        for (const auto& a : arguments) command += " " + quoted(a);
        if (!redirect.empty()) command += " " + redirect;
        // script runs the command on a pseudo-terminal: -q keeps its own messages out, -f flushes
        // as output comes, -e passes on the command's exit status, and /dev/null throws its log
        // file away, leaving the session on standard output.
        return runHost("/usr/bin/script", {"-qfec", command, "/dev/null"}, environment(extra));
    }

    // Two apps, one with a binary Info.plist, each with a 256 KB cache, logs, preferences, a
    // ByHost preference and 64 KB of support data; a 512 KB cache under another identifier must
    // never be claimed by either.
    void makeSampleApps() const {
        testing::makeApp(root, {.path = "/Applications/Foo.app", .bundleIdentifier = "com.example.foo", .name = "Foo",
                                .version = "1.0"});
        testing::makeApp(root, {.path = "/Applications/Bar.app", .bundleIdentifier = "com.example.bar", .name = "Bar",
                                .version = "2.0", .binaryPlist = true});
        for (const char* id : {"com.example.foo", "com.example.bar"}) {
            const std::string library = std::string("/Users/demo/Library/");
            root.createFileOfSize(library + "Caches/" + id + "/big", 256 * 1024);
            root.createFileOfSize(library + "Logs/" + id + "/log", 16 * 1024);
            root.createFile(library + "Preferences/" + id + ".plist", "<plist/>");
            root.createFile(library + "Preferences/ByHost/" + id + ".0000-1111.plist", "<plist/>");
            root.createFileOfSize(library + "Application Support/" + id + "/db", 64 * 1024);
        }
        root.createFileOfSize("/Users/demo/Library/Caches/com.other.app/big", 512 * 1024);
    }
};

std::string helpScreen(const char* title, const std::string& text) {
    // Help pages are the plain banner at 100 columns, a line feed, then the page text, as piped
    // runs print them here.
    return PelkoCLIStyle::banner(title, std::nullopt, false, 100) + "\n" + text;
}

TEST_F(PelkoctlTest, HelpUsageErrorsAndTheMaintenanceCall) {
    // Usage errors put the message, a blank line and the whole main guide on standard error and
    // exit with 64.
    const std::string usageTail = "\n\n" + helpScreen("command line", PelkoCLIHelpTexts::mainGuideText);
    const struct Case {
        Strings arguments;
        std::string out;
        std::string err;
        int code;
    } cases[] = {
        {{}, helpScreen("command line", PelkoCLIHelpTexts::mainGuideText), "", 0},
        {{"--help"}, helpScreen("command line", PelkoCLIHelpTexts::mainGuideText), "", 0},
        {{"help", "app", "--json"}, helpScreen("help app", PelkoCLIHelpTexts::appHelpText), "", 0},
        {{"storage", "--help"}, helpScreen("help storage", PelkoCLIHelpTexts::storageHelpText), "", 0},
        {{"frobnicate"}, "", "Unknown command: frobnicate" + usageTail, 64},
        {{"app"}, "", "Missing value for app." + usageTail, 64},
        {{"--internal-prepare-complete-removal", "--json"}, "",
         "Unknown option: --internal-prepare-complete-removal" + usageTail, 64},
        {{"--json", "--internal-prepare-complete-removal"}, "",
         "Unknown option: --internal-prepare-complete-removal" + usageTail, 64},
        // Nothing is registered in the temp root: both steps find no job, which counts as done.
        {{"--internal-prepare-complete-removal"}, "Pelko background services were removed.\n", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "(nothing)" : c.arguments.front());
        const Output output = run(c.arguments);
        EXPECT_EQ(output.out, c.out);
        EXPECT_EQ(output.err, c.err);
        EXPECT_EQ(output.code, c.code);
    }
}

TEST_F(PelkoctlTest, TheMaintenanceCallActsOnlyWhenItIsAlone) {
    const std::string preferences = "/Users/demo/Library/Preferences";
    // Next to any other argument the maintenance call is a usage error and must act on nothing:
    // Preferences is not even created.
    EXPECT_EQ(run({"--internal-prepare-complete-removal", "status"}).code, 64);
    EXPECT_FALSE(fs::exists(preferences));  // nothing was disabled or recorded

    const Output output = run({"--internal-prepare-complete-removal"});
    EXPECT_EQ(output.code, 0) << output.err;
    // The agent's step records that the user no longer wants it.
    const auto files = fs::listDirectory(preferences);
    ASSERT_TRUE(files.ok());
    std::string recorded;
    for (const auto& name : *files) recorded += root.readFile(preferences + "/" + name);
    EXPECT_NE(recorded.find("Pelko.Agent.UserEnabledIntent"), std::string::npos);
}

TEST_F(PelkoctlTest, StatusVersionAndOpenWithoutTheApp) {
    // Run outside an app bundle, the program reports both its version and the part in parentheses
    // as unknown.
    const Output version = run({"--version"});
    EXPECT_EQ(version.out, "unknown (unknown)\n");
    EXPECT_EQ(version.code, 0);
    // The JSON writer indents by two spaces and puts a space before each colon; -v gives the same
    // answer as --version.
    EXPECT_EQ(run({"-v", "--json"}).out, "{\n  \"bundleIdentifier\" : \"io.munvo.pelko\",\n  \"name\" : \"Pelko\"\n}\n");

    const Output status = run({"status", "--json"});
    EXPECT_EQ(status.code, 0) << status.err;
    EXPECT_EQ(status.err, "");
    EXPECT_NE(status.out.find("  \"app\" : {\n    \"bundleIdentifier\" : \"io.munvo.pelko\",\n    \"name\" : \"Pelko\"\n  },\n"),
              std::string::npos)
        << status.out;
    // Absent values are left out, never written as null; the Homebrew context is absent because
    // this run does not come from that path.
    EXPECT_EQ(status.out.find("homebrewContext"), std::string::npos);
    EXPECT_EQ(status.out.find("null"), std::string::npos);
    const auto payload = json::decode<PelkoCLIStatusPayload>(status.out);
    EXPECT_EQ(payload.invocationPath, PELKOCTL_EXECUTABLE);
    EXPECT_FALSE(payload.agentRunning);
    // A pelkoctl outside the app finds no agent to ask about, and says why.
    const std::string why = "This program does not run from inside an app bundle.";
    EXPECT_EQ(payload.agentStatus, "error");
    EXPECT_EQ(payload.agentStatusReason, why);

    const Output screen = run({"status"});
    // Piped output carries no escape byte at all.
    EXPECT_EQ(screen.out.find('\x1b'), std::string::npos);
    EXPECT_NE(screen.out.find("Watcher      [WARN] agent not running\n"), std::string::npos) << screen.out;
    EXPECT_NE(screen.out.find("Agent        error (not running): " + why + "\n"), std::string::npos) << screen.out;
    EXPECT_NE(run({"doctor"}).out.find("error, not running: " + why + "\n"), std::string::npos);

    const Output open = run({"open"});
    // 69, not the usage error 64: the request was well formed but the app is missing.
    EXPECT_EQ(open.code, 69);
    EXPECT_EQ(open.out, "");
    EXPECT_EQ(open.err, "Pelko.app is not installed at /Applications/Pelko.app.\n");
}

TEST_F(PelkoctlTest, StartedFromTheHomebrewPath) {
    // bash's exec -a sets the first argument the program sees.
    const Output output = runHost("/bin/bash", {"-c", "cd / && exec -a /opt/homebrew/bin/pelkoctl \"$0\" status --json",
                                                PELKOCTL_EXECUTABLE},
                                  environment({}));
    // cd / runs it away from the executable's folder; "$0" is the path given after the script, and
    // invocationPath reports the name set by exec -a rather than the file's real path.
    ASSERT_EQ(output.code, 0) << output.err;
    const auto payload = json::decode<PelkoCLIStatusPayload>(output.out);
    EXPECT_EQ(payload.invocationPath, "/opt/homebrew/bin/pelkoctl");
    EXPECT_EQ(payload.homebrewContext, "invoked from Homebrew path");
}

TEST_F(PelkoctlTest, OpenLeavesStandardOutputToTheDocument) {
    testing::makeApp(root, {.path = "/Applications/Pelko.app", .bundleIdentifier = "io.munvo.pelko", .name = "Pelko"});
    // The tool at the root's /usr/bin/open echoes its argument and warns on standard error; both
    // land on the program's standard error, which shows the host path of the app was passed and
    // standard output holds the document alone.
    root.createTool("/usr/bin/open", "echo \"opening $1\"\necho warning >&2\n");
    const Output output = run({"open", "--json"});
    EXPECT_EQ(output.code, 0) << output.err;
    // Slashes in JSON strings are escaped.
    EXPECT_EQ(output.out, "{\n  \"appPath\" : \"\\/Applications\\/Pelko.app\",\n  \"opened\" : true\n}\n");
    EXPECT_EQ(output.err, "opening " + root.hostPath("/Applications/Pelko.app") + "\nwarning\n");

    root.createTool("/usr/bin/open", "exit 1");
    // A failing tool gives 69 and a short message.
    const Output refused = run({"open"});
    EXPECT_EQ(refused.code, 69);
    EXPECT_EQ(refused.err, "Could not open Pelko.app.\n");
}

TEST_F(PelkoctlTest, DoctorWithNothingInstalled) {
    const Output quiet = run({"doctor", "--quiet"});
    // One failure among the checks still exits 0: doctor reports problems without failing itself.
    EXPECT_EQ(quiet.out, "doctor: 1 ok, 4 warnings, 1 failures\n");
    EXPECT_EQ(quiet.code, 0);

    const auto payload = json::decode<PelkoCLIDoctorPayload>(run({"doctor", "--json"}).out);
    Strings ids;
    for (const auto& check : payload.checks) ids.push_back(check.id);
    // Six checks in a fixed order, matching the 1 + 4 + 1 of the quiet line.
    EXPECT_EQ(ids, (Strings{"app-installed", "applications-folder", "helper", "agent", "homebrew", "binary-name"}));
}

// Every command loads the vendor catalog first, from its compact form beside the libraries when the
// build wrote it there; building the program must write it, or every command reads the JSON files.
TEST(PelkoctlBuildTest, TheCompactCatalogIsBuiltWithTheProgram) {
    // The compact index must be among the shipped resources, under the name and folder given here.
    const auto resources = CoreResourceBundle::shipped();
    EXPECT_TRUE(resources.pathForResource("index", "catalog", "vendors").has_value()) << resources.folder();
}

// ICU is opened at the first Unicode operation: loading it cost every start-up more than the rest
// of the program's libraries, and neither the help screen nor the fast storage screen needs it.
TEST_F(PelkoctlTest, HelpAndFastStorageStartWithoutICU) {
    for (const Strings& arguments : {Strings{"--help"}, Strings{"storage", "--fast"}}) {
        // LD_DEBUG=files makes the glibc loader report each library it opens on standard error;
        // finding libPelkoPlatform proves the report is on, so a missing libicu means ICU was
        // never loaded.
        const Output output = run(arguments, {{"LD_DEBUG", "files"}});
        EXPECT_EQ(output.code, 0) << arguments.back();
        EXPECT_NE(output.err.find("libPelkoPlatform.so"), std::string::npos) << "the loader reports what it loads";
        EXPECT_EQ(output.err.find("libicu"), std::string::npos) << arguments.back();
    }
}

TEST_F(PelkoctlTest, FastStorageListsTheCategoriesWithoutSizes) {
    const Output output = run({"storage", "--fast", "--json"});
    ASSERT_EQ(output.code, 0) << output.err;
    // Fast mode writes no size keys at all.
    EXPECT_EQ(output.out.find("allocatedBytes"), std::string::npos);
    EXPECT_EQ(output.out.find("logicalBytes"), std::string::npos);
    const auto payload = json::decode<PelkoCLIStoragePayload>(output.out);
    EXPECT_FALSE(payload.precise);
    // usedBytes is total minus available, never below zero.
    EXPECT_EQ(payload.usedBytes, std::max<std::int64_t>(0, payload.totalBytes - payload.availableBytes));
    Strings ids;
    for (const auto& category : payload.categories) ids.push_back(category.id);
    // Eight categories in a fixed order; the precise test relies on documents being second.
    EXPECT_EQ(ids, (Strings{"apps", "documents", "photos", "communication", "games", "development", "systemData", "other"}));

    for (const Strings& arguments : {Strings{"storage", "overview"}, Strings{"storage", "summary"}}) {
        const Output screen = run(arguments);
        EXPECT_EQ(screen.code, 0);
        EXPECT_EQ(screen.out.find('\x1b'), std::string::npos);
        // Both aliases print a plain screen that says the totals were skipped.
        EXPECT_NE(screen.out.find("Category totals were not calculated in fast mode.\n"), std::string::npos);
    }
}

TEST_F(PelkoctlTest, PreciseStorageNeedsFullDiskAccess) {
    const std::string message =
        "Precise storage measurement did not complete with a coherent physical ledger. Ensure Full Disk Access is "
        "granted, then try again.\n";
    // Without a flag storage measures precisely, and without the access it fails with 69 and only
    // the message.
    const Output denied = run({"storage"});
    EXPECT_EQ(denied.code, 69);
    EXPECT_EQ(denied.out, "");
    EXPECT_EQ(denied.err, message);

    // A readable mail folder is what the access probe looks for.
    root.createDirectory("/Users/demo/Library/Mail");
    root.createFileOfSize("/Users/demo/Documents/report.pdf", 300 * 1024);
    root.createFileOfSize("/Users/demo/Pictures/holiday.jpg", 200 * 1024);
    const Output measured = run({"storage", "summary", "--precise", "--json"});
    ASSERT_EQ(measured.code, 0) << measured.err;
    const auto payload = json::decode<PelkoCLIStoragePayload>(measured.out);
    EXPECT_TRUE(payload.precise);
    ASSERT_EQ(payload.categories.size(), 8u);
    // In precise mode every category carries both counts, and their allocated bytes add up exactly
    // to usedBytes.
    std::int64_t sum = 0;
    for (const auto& category : payload.categories) {
        ASSERT_TRUE(category.allocatedBytes && category.logicalBytes) << category.id;
        sum += *category.allocatedBytes;
    }
    EXPECT_EQ(sum, payload.usedBytes);
    // Index 1 is documents, which holds at least the 300 KB report.
    EXPECT_GE(*payload.categories[1].allocatedBytes, 300 * 1024);  // documents
}

TEST_F(PelkoctlTest, QuarantineListsOnlyReadableSessionsNewestFirst) {
    const std::string base = "/Users/demo/Library/Application Support/Pelko/Quarantine/";
    // One entry reused: session A holds it once and B twice, so the quiet line counts 3 items in 2
    // sessions.
    const std::string entry = R"({"originalPath":"/Users/demo/x","quarantinePath":"/q/x","isDirectory":false,)"
                              R"("size":{"allocatedBytes":4096,"logicalBytes":10}})";
    root.createFile(base + "cacheOnly/A1111111-1111-1111-1111-111111111111/manifest.json",
                    R"({"id":"A1111111-1111-1111-1111-111111111111","appName":"Older","mode":"cacheOnly",)"
                    R"("source":"manual","createdAt":800000000,"entries":[)" + entry + "]}");
    root.createFile(base + "removeApp/B2222222-2222-2222-2222-222222222222/manifest.json",
                    R"({"id":"B2222222-2222-2222-2222-222222222222","appName":"Newer","mode":"removeApp",)"
                    R"("createdAt":810000000,"entries":[)" + entry + "," + entry + "]}");
    // C, with an unknown source value and no entries, must be left out entirely.
    root.createFile(base + "removeApp/C3333333-3333-3333-3333-333333333333/manifest.json",
                    R"({"id":"C3333333-3333-3333-3333-333333333333","appName":"Bogus","mode":"removeApp",)"
                    R"("source":"bogus","createdAt":820000000,"entries":[]})");

    const Output output = run({"quarantine", "list", "--json"});
    ASSERT_EQ(output.code, 0) << output.err;
    EXPECT_EQ(output.out.find("Bogus"), std::string::npos);
    json::Options options;
    options.dates = json::DateStrategy::iso8601;
    const auto payload = json::decode<PelkoCLIQuarantinePayload>(output.out, options);
    ASSERT_EQ(payload.sessions.size(), 2u);
    // Newest first by createdAt, 810000000 before 800000000; B has no source key and is listed
    // with none.
    EXPECT_EQ(payload.sessions[0].appName, "Newer");
    EXPECT_EQ(payload.sessions[0].source, std::nullopt);
    EXPECT_EQ(payload.sessions[1].appName, "Older");
    EXPECT_EQ(payload.sessions[1].source, "manual");
    // Only the session that has a source carries the key.
    const auto first = output.out.find("\"source\"");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(output.out.find("\"source\"", first + 1), std::string::npos);

    // The size is matched loosely, so only the counts and the unit are fixed.
    EXPECT_TRUE(std::regex_match(run({"quarantine", "-q"}).out,
                                 std::regex(R"(quarantine: 2 sessions, 3 items, [0-9.,]+ KB\n)")));
}

TEST_F(PelkoctlTest, AnythingButAnExistingAppBundleIsAUsageError) {
    // Foo.APP is a real folder whose suffix differs in case, File.app is a plain file, and
    // Missing.app does not exist; all three are rejected.
    root.createDirectory("/Users/demo/Foo.APP");
    root.createDirectory("/Users/demo/x");
    root.createFile("/Users/demo/File.app", "plain");
    const struct Case {
        const char* typed;
        const char* reported;
    } cases[] = {
        {"./x/../Foo.APP", "/Users/demo/Foo.APP"},
        {"File.app", "/Users/demo/File.app"},
        {"/Applications/Missing.app", "/Applications/Missing.app"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const Output output = run({"app", c.typed});
        EXPECT_EQ(output.out, "");
        // The reported path is absolute and normalized: "./x/../Foo.APP" from /Users/demo becomes
        // /Users/demo/Foo.APP.
        EXPECT_EQ(output.err, std::string("Expected an existing .app bundle: ") + c.reported + "\n");
        EXPECT_EQ(output.code, 64);
    }
}

TEST_F(PelkoctlTest, JsonDocumentForXmlAndBinaryInfoPlists) {
    makeSampleApps();
    // Foo is reached by a relative path from /Users/demo, Bar with --json before the inspect
    // alias; both must name the app and find its cache first.
    const struct Case {
        Strings arguments;
        PelkoCLIAppInfo app;
        const char* cacheFolder;
    } cases[] = {
        {{"app", "../../Applications/Foo.app", "--json"},
         {"Foo", "com.example.foo", "1.0", std::nullopt, "/Applications/Foo.app"},
         "/Users/demo/Library/Caches/com.example.foo"},
        {{"--json", "inspect", "/Applications/Bar.app"},
         {"Bar", "com.example.bar", "2.0", std::nullopt, "/Applications/Bar.app"},
         "/Users/demo/Library/Caches/com.example.bar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app.name);
        const Output output = run(c.arguments);
        EXPECT_EQ(output.err, "");
        EXPECT_EQ(output.code, 0);
        // The document alone: it starts the output and ends it with its one line feed.
        ASSERT_TRUE(output.out.starts_with("{\n") && output.out.ends_with("}\n")) << output.out;
        // generatedAt is UTC to the second.
        EXPECT_TRUE(std::regex_search(output.out, std::regex(R"("generatedAt" : "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")")))
            << output.out;
        json::Options options;
        options.dates = json::DateStrategy::iso8601;
        const auto payload = json::decode<PelkoCLIInspectionPayload>(output.out, options);
        EXPECT_EQ(payload.app, c.app);
        ASSERT_FALSE(payload.artifacts.empty());
        // The 256 KB cache is the largest artifact, so it leads.
        EXPECT_EQ(payload.artifacts.front().paths, Strings{c.cacheFolder});
        std::int64_t total = 0;
        for (std::size_t i = 0; i < payload.artifacts.size(); ++i) {
            const auto& a = payload.artifacts[i];
            total += a.allocatedBytes.value_or(0);
            // Paths within each artifact are sorted, and none belongs to the other identifier's
            // cache.
            EXPECT_TRUE(std::is_sorted(a.paths.begin(), a.paths.end())) << a.title;
            for (const auto& path : a.paths) EXPECT_EQ(path.find("com.other.app"), std::string::npos);
            if (i == 0) continue;
            const auto& before = payload.artifacts[i - 1];
            // Artifacts are ordered by allocated bytes, largest first, and by title where sizes
            // tie; a missing size counts as 0.
            EXPECT_TRUE(before.allocatedBytes.value_or(0) > a.allocatedBytes.value_or(0) ||
                        (before.allocatedBytes.value_or(0) == a.allocatedBytes.value_or(0) && before.title <= a.title))
                << before.title << " before " << a.title;
        }
        // The totals must agree with the rows, both the sum of their bytes and their count.
        EXPECT_EQ(payload.totalAllocatedBytes, total);
        EXPECT_EQ(payload.artifactCount, static_cast<std::int64_t>(payload.artifacts.size()));
    }
}

TEST_F(PelkoctlTest, AnInfoPlistThatExpandsWithoutEndIsReadAsAnyUnreadableOne) {
    // Arrays each holding the next one twice, and a 50 KB string referred to 40,000 times.
    for (const auto& file : {testing::sharedObjectBinaryPlist(32), testing::sharedStringInfoPlist(50'000, 40'000)}) {
        // Either file leaves the app named after its folder with no identifier or version, as any
        // unreadable Info.plist does.
        root.createFile("/Applications/Bomb.app/Contents/Info.plist", file);
        EXPECT_EQ(inspect("/Applications/Bomb.app").app,
                  (PelkoCLIAppInfo{"Bomb", std::nullopt, std::nullopt, std::nullopt, "/Applications/Bomb.app"}));
    }
}

TEST_F(PelkoctlTest, AnInfoPlistInAnyFormGivesTheAppItsIdentityAndItsFindings) {
    // The old text form and XML in UTF-16 name the app as XML in UTF-8 does: its name, its
    // identifier, and with them its cache and its container.
    root.createFileOfSize("/Users/demo/Library/Caches/com.example.old/db", 64 * 1024);
    root.createFileOfSize("/Users/demo/Library/Containers/com.example.old/Data/file", 16 * 1024);
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist version=\"1.0\"><dict>"
                            "<key>CFBundleIdentifier</key><string>com.example.old</string>"
                            "<key>CFBundleName</key><string>Old Tool</string></dict></plist>";
    // UTF-16 little-endian by hand: the byte order mark FF FE, then each ASCII byte followed by a
    // zero byte.
    std::string utf16 = "\xFF\xFE";
    // Braces build a two-character string; parentheses would take c as a count.
    for (char c : xml) utf16 += std::string{c, '\0'};
    const struct {
        const char* form;
        std::string infoPlist;
    } cases[] = {
        {"XML in UTF-8", xml},
        {"the old text form", "{ CFBundleIdentifier = \"com.example.old\"; CFBundleName = \"Old Tool\"; }"},
        {"XML in UTF-16", utf16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        // The same path is rewritten for each form, so each case reads only its own file.
        root.createFile("/Applications/Old.app/Contents/Info.plist", c.infoPlist);
        const auto payload = inspect("/Applications/Old.app");
        EXPECT_EQ(payload.app, (PelkoCLIAppInfo{"Old Tool", "com.example.old", std::nullopt, std::nullopt,
                                                "/Applications/Old.app"}));
        Strings paths;
        for (const auto& a : payload.artifacts) paths.insert(paths.end(), a.paths.begin(), a.paths.end());
        std::sort(paths.begin(), paths.end());
        // Exactly the bundle, the cache and the container: the identifier led to both folders and
        // nothing else was claimed.
        EXPECT_EQ(paths, (Strings{"/Applications/Old.app", "/Users/demo/Library/Caches/com.example.old",
                                  "/Users/demo/Library/Containers/com.example.old"}));
    }
}

TEST_F(PelkoctlTest, ListsNestedWithoutEndCrashNoInspection) {
    // 200,000 arrays never closed, some hiding closing tags in attributes: as an app's Info.plist
    // the app is inspected without one, and as a launch job beside another app's it costs that
    // inspection nothing.
    testing::makeApp(root, {.path = "/Applications/Good.app", .bundleIdentifier = "com.example.good", .name = "Good"});
    root.createFile("/Applications/Deep.app/Contents/Info.plist", testing::nestedArraysHidingTheirDepth(200'000));
    root.createFile("/Users/demo/Library/LaunchAgents/com.example.deep.plist",
                    testing::nestedArraysHidingTheirDepth(200'000, true));
    // The deep Info.plist is treated as unreadable, so Deep is named after its folder.
    EXPECT_EQ(inspect("/Applications/Deep.app").app,
              (PelkoCLIAppInfo{"Deep", std::nullopt, std::nullopt, std::nullopt, "/Applications/Deep.app"}));
    // The deep launch agent must not stop Good from being inspected under its identifier.
    EXPECT_EQ(inspect("/Applications/Good.app").app.bundleIdentifier, "com.example.good");
}

TEST_F(PelkoctlTest, AnInfoPlistWithTextThatIsNotUTF8IsInspectedUnderItsIdentifier) {
    // One Latin-1 byte in the name costs only that byte.
    root.createFile("/Applications/Cafe.app/Contents/Info.plist",
                    "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>com.example.cafe</string>"
                    "<key>CFBundleName</key><string>Caf\xE9</string>"
                    "<key>CFBundleShortVersionString</key><string>2.1</string></dict></plist>");
    // The cache under the identifier shows the app was still matched by it.
    root.createFileOfSize("/Users/demo/Library/Caches/com.example.cafe/big", 64 * 1024);
    const auto payload = inspect("/Applications/Cafe.app");
    // The single \xE9 byte is not valid UTF-8 and becomes one replacement character; the rest of
    // the name and the version are read as written.
    EXPECT_EQ(payload.app, (PelkoCLIAppInfo{"Caf\uFFFD", "com.example.cafe", "2.1", std::nullopt, "/Applications/Cafe.app"}));
    ASSERT_FALSE(payload.artifacts.empty());
    EXPECT_EQ(payload.artifacts.front().paths, Strings{"/Users/demo/Library/Caches/com.example.cafe"});
}

TEST_F(PelkoctlTest, ANameThatReordersTextIsShownNeutralizedOnTheScreenAndExactInJSON) {
    // displayNames gives each name with the form the screen should show.
    for (const auto& n : testing::displayNames()) {
        SCOPED_TRACE(n.what);
        const std::string app = "/Applications/" + n.name + ".app";
        testing::makeApp(root, {.path = app, .bundleIdentifier = "com.example.evil", .name = n.name});
        const Output screen = run({"app", app});
        EXPECT_EQ(screen.code, 0);
        // Row labels take 13 columns, 12 plus the separating space, as in the style tests at 80
        // columns.
        EXPECT_NE(screen.out.find("App          " + n.shown + "\n"), std::string::npos) << screen.out;
        EXPECT_NE(screen.out.find("Path         /Applications/" + n.shown + ".app\n"), std::string::npos) << screen.out;
        if (n.shown != n.name) {
            // Where the name is neutralized, its raw form must appear nowhere on screen.
            EXPECT_EQ(screen.out.find(n.name), std::string::npos) << screen.out;
        }

        const Output document = run({"app", app, "--json"});
        EXPECT_EQ(document.code, 0);
        json::Options options;
        options.dates = json::DateStrategy::iso8601;
        const auto payload = json::decode<PelkoCLIInspectionPayload>(document.out, options);
        // The document keeps the name and path byte for byte.
        EXPECT_EQ(payload.app.name, n.name);
        EXPECT_EQ(payload.app.path, app);
    }
}

TEST_F(PelkoctlTest, PipedScreenIsPlainAndUncut) {
    makeSampleApps();
    const Output output = run({"app", "/Applications/Foo.app"});
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(output.code, 0);
    // Piped output has no colour and no progress, and it starts with the plain banner.
    EXPECT_EQ(output.out.find('\x1b'), std::string::npos);
    EXPECT_TRUE(output.out.starts_with("Pelko // app inspection\n")) << output.out;
    EXPECT_NE(output.out.find("App          Foo\n"), std::string::npos) << output.out;
    EXPECT_NE(output.out.find("Path         /Applications/Foo.app\n"), std::string::npos) << output.out;

    const Output quiet = run({"app", "/Applications/Foo.app", "-q"});
    // The quiet form is one line: the count of artifacts and the total in KB or MB.
    EXPECT_TRUE(std::regex_match(quiet.out, std::regex(R"(\d+ artifacts, [0-9.,]+ (KB|MB)\n)"))) << quiet.out;
}

/// The pieces of a pseudo-terminal transcript: the frames drawn, the text after each, and what
/// follows the last erase.
struct Transcript {
    Strings frames;
    Strings texts;
    bool endsWithErase = false;
    std::string afterErase;
};

// Finds each CR + erase in turn; one followed by the whole prefix is a frame, and the first one
// that is not is taken as the final erase, after which comes the screen.
Transcript parse(const std::string& screen) {
    const std::string prefix = "\r\x1b[2K\x1b[38;2;57;255;20mPelko\x1b[0m ";
    const std::string erase = "\r\x1b[2K";
    Transcript t;
    std::size_t at = 0;
    while (true) {
        const std::size_t next = screen.find(erase, at);
        if (next == std::string::npos) break;
        if (screen.compare(next, prefix.size(), prefix) != 0) {
            t.endsWithErase = true;
            t.afterErase = screen.substr(next + erase.size());
            // A later CR + erase would mean something was drawn after the line was cleared.
            EXPECT_EQ(t.afterErase.find(erase), std::string::npos) << "something drawn after the erase";
            break;
        }
        const std::size_t frame = next + prefix.size();
        // The 8 bytes after the prefix are the frame; the text starts after the space that
        // follows.
        t.frames.push_back(screen.substr(frame, 8));
        const std::size_t end = screen.find('\r', frame);
        // The text runs to the next CR, which begins the next frame or the erase.
        t.texts.push_back(screen.substr(frame + 9, end == std::string::npos ? std::string::npos : end - frame - 9));
        // Searching again from the frame skips this prefix's own CR + erase.
        at = frame;
    }
    return t;
}

TEST_F(PelkoctlTest, ProgressOnATerminalCyclesFitsAndIsErasedBeforeTheScreen) {
    makeSampleApps();
    // A receipt tool that takes a second keeps the inspection running for several frames.
    root.createTool("/usr/sbin/pkgutil", "sleep 1\nexit 0");
    // 32 columns, the narrowest width the program uses, leave 15 for the text.
    const Output output = runOnTerminal(32, {"app", "/Applications/Foo.app"});
    EXPECT_EQ(output.code, 0);
    const Transcript t = parse(output.out);

    const Strings cycle{"[=.....]", "[==....]", "[.==...]", "[..==..]", "[...==.]", "[....==]", "[.....=]"};
    ASSERT_GE(t.frames.size(), 2u) << output.out;
    // Frames follow the cycle from its start without a gap, so each tick drew exactly one frame.
    for (std::size_t i = 0; i < t.frames.size(); ++i) EXPECT_EQ(t.frames[i], cycle[i % cycle.size()]);
    // 32 columns leave 15 for the text: "Inspecting app: receipts" shows as its first 12 and "...".
    for (const auto& text : t.texts) EXPECT_EQ(text, "Inspecting a...");
    ASSERT_TRUE(t.endsWithErase) << output.out;
    // After the erase no frame prefix appears, and the inspection screen follows.
    EXPECT_EQ(t.afterErase.find("\x1b[38;2;57;255;20mPelko\x1b[0m "), std::string::npos);
    // The coloured banner upper-cases its title.
    EXPECT_NE(t.afterErase.find("APP INSPECTION"), std::string::npos) << t.afterErase;
}

// Ctrl-C (or a request to end) while the progress line is shown: the line is erased, so the
// shell's prompt starts on a clean line, and pelkoctl ends by the signal as it would without it.
TEST_F(PelkoctlTest, ATerminationSignalErasesTheProgressLineBeforePelkoctlEnds) {
    makeSampleApps();
    for (const auto& [name, number] : {std::pair{"INT", SIGINT}, std::pair{"TERM", SIGTERM}}) {
        SCOPED_TRACE(name);
        // The receipt tool, run while the inspection shows its progress, signals pelkoctl.
        root.createTool("/usr/sbin/pkgutil", std::string("kill -") + name + " $PPID\nsleep 1\nexit 0");
        // $PPID in the tool is the program, which started it, so the signal comes while the
        // progress line is shown.
        const Output output = runOnTerminal(80, {"app", "/Applications/Foo.app"});
        // script(1) reports an end by a signal as 128 and the signal.
        EXPECT_EQ(output.code, 128 + number);
        const Transcript t = parse(output.out);
        EXPECT_TRUE(t.endsWithErase) << output.out;
        // Nothing follows the erase, neither a frame nor the screen, so the program ended right
        // after clearing the line.
        EXPECT_EQ(t.afterErase, "") << "nothing follows the erase";
    }
}

TEST_F(PelkoctlTest, NoEscapeAtAllWhenProgressAndColourAreOff) {
    // Each way of turning colour off must also silence progress: no escape byte at all may appear,
    // which rules out frames and the erase too. NO_COLOR counts even when empty.
    makeSampleApps();
    const struct Case {
        const char* what;
        Strings arguments;
        Env env;
    } cases[] = {
        {"--json", {"app", "/Applications/Foo.app", "--json"}, {}},
        {"NO_COLOR", {"app", "/Applications/Foo.app"}, {{"NO_COLOR", ""}}},
        {"CI=true", {"app", "/Applications/Foo.app"}, {{"CI", "true"}}},
        {"TERM=dumb", {"app", "/Applications/Foo.app"}, {{"TERM", "dumb"}}},
        {"--no-color", {"app", "/Applications/Foo.app", "--no-color"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Output output = runOnTerminal(80, c.arguments, c.env);
        EXPECT_EQ(output.code, 0);
        EXPECT_NE(output.out.find("Foo"), std::string::npos);
        EXPECT_EQ(output.out.find('\x1b'), std::string::npos) << output.out;
    }

    // Standard error elsewhere: the screen may be coloured, but nothing is drawn on standard error.
    const Output split = runOnTerminal(80, {"app", "/Applications/Foo.app"}, {},
                                       "2>" + quoted(root.hostPath("/tmp/progress")));
    EXPECT_EQ(split.code, 0);
    EXPECT_NE(split.out.find("\x1b[38;2;"), std::string::npos);
    // The file must stay empty, so progress is not drawn when standard error is not a terminal,
    // even with colour on standard output.
    EXPECT_EQ(root.readFile("/tmp/progress"), "");
}

TEST_F(PelkoctlTest, NamesFromTheBundleCannotDriveTheTerminal) {
    const std::string hostile = "Evil\x1b]0;owned\x07\x1b[31m\rName\xc2\x9b" "2J";
    // The identifier carries an escape too; it names the cache folder, so it reaches the screen in
    // paths.
    const std::string id = "com.example.e\x1b[31mvil";
    // Only the binary form holds control characters (XML reads each as U+FFFD).
    testing::makeApp(root, {.path = "/Applications/Evil.app", .bundleIdentifier = id, .name = hostile, .binaryPlist = true});
    root.createFileOfSize("/Users/demo/Library/Caches/" + id + "/blob", 8192);

    const auto controls = [](const std::string& text) {
        // No control characters except the screen's own: line feeds, and escapes of the palette,
        // the progress line and the pseudo-terminal's CR before each line feed.
        std::string stripped = std::regex_replace(text, std::regex("\x1b\\[[0-9;]*[mK]"), "");
        stripped = std::regex_replace(stripped, std::regex("\r(\n|$)"), "$1");
        stripped = std::regex_replace(stripped, std::regex("\r"), "");  // the progress line's returns
        std::string found;
        for (std::size_t i = 0; i < stripped.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(stripped[i]);
            // C0 bytes other than line feed, and DEL, are listed by value.
            if ((c < 0x20 && c != '\n') || c == 0x7f) found += "\\x" + std::to_string(c);
            // In UTF-8 a C1 control is 0xC2 followed by a byte from 0x80 to 0x9F.
            if (c == 0xc2 && i + 1 < stripped.size() && static_cast<unsigned char>(stripped[i + 1]) >= 0x80 &&
                static_cast<unsigned char>(stripped[i + 1]) <= 0x9f)
                found += "C1";
        }
        return found;
    };
    for (long columns : {100L, 60L}) {  // the table, and the compact form that shows paths
        SCOPED_TRACE(columns);
        const Output output = runOnTerminal(columns, {"app", "/Applications/Evil.app"});
        EXPECT_EQ(output.code, 0);
        // Each control character, whether one byte or the two-byte C1, shows as one "?", so the
        // text of each escape stays visible but inert.
        EXPECT_NE(output.out.find("Evil?]0;owned??[31m?Name?2J"), std::string::npos) << output.out;
        // The identifier's escape must be neutralized too, not just the name's.
        EXPECT_EQ(output.out.find("\x1b[31m"), std::string::npos);
        EXPECT_EQ(controls(output.out), "");
    }
    const Output piped = run({"app", "/Applications/Evil.app"});
    EXPECT_EQ(controls(piped.out), "");
    // Piped output has no carriage return at all, neither from a terminal nor from progress.
    EXPECT_EQ(piped.out.find('\r'), std::string::npos);
}

TEST_F(PelkoctlTest, SampleRootAppsClaimTheirOwnDataAndNothingOfOtherApps) {
    const std::string sample = root.hostPath("/sample");
    // The layout script builds the sample root at /sample inside the temp root, with
    // PELKO_PLIST_BINARY as its second argument.
    const Output laidOut = runHost("/bin/bash", {PELKO_SOURCE_DIR "/samples/layout", sample, PELKO_PLIST_BINARY}, environment({}));
    ASSERT_EQ(laidOut.code, 0) << laidOut.err;

    const struct Case {
        const char* app;
        Strings mustFind;
        std::int64_t uninstallers;
    } cases[] = {
        {"/Applications/Nimbus Notes.app",
         {"/Users/demo/Library/Caches/com.nimbuslabs.notes", "/Users/demo/Library/Containers/com.nimbuslabs.notes",
          "/Users/demo/Library/Group Containers/N1MBU5LABS.com.nimbuslabs.shared",
          "/Users/demo/Library/Application Support/Nimbus Notes"},
         0},
        {"/Applications/Pixel Forge.app",
         {"/Users/demo/Library/Caches/com.pixelforge.studio", "/Users/demo/Library/Preferences/com.pixelforge.studio.plist",
          "/Users/demo/Library/Application Support/com.pixelforge.studio"},
         0},
        {"/Applications/Orbit VPN.app",
         {"/Users/demo/Library/Caches/com.orbitvpn.client",
          "/Users/demo/Library/LaunchAgents/com.orbitvpn.client.agent.plist",
          "/Library/PrivilegedHelperTools/com.orbitvpn.client.helper"},
         1},
    };
    json::Options options;
    options.dates = json::DateStrategy::iso8601;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app);
        // PELKO_ROOT is overridden for each run to point at the sample root instead of the empty
        // temp root.
        const Output output = run({"app", c.app, "--json"}, {{"PELKO_ROOT", sample}});
        ASSERT_EQ(output.code, 0) << output.err;
        const auto payload = json::decode<PelkoCLIInspectionPayload>(output.out, options);
        // uninstallerCount must match: one for the third app, none for the others.
        EXPECT_EQ(payload.uninstallerCount, c.uninstallers);
        Strings paths;
        for (const auto& a : payload.artifacts) paths.insert(paths.end(), a.paths.begin(), a.paths.end());
        for (const auto& wanted : c.mustFind) EXPECT_NE(std::find(paths.begin(), paths.end(), wanted), paths.end()) << wanted;
        // Each path in one row, so the rows add up to the total.
        Strings sorted = paths;
        std::sort(sorted.begin(), sorted.end());
        // After sorting, equal neighbours would mean a path listed in two rows.
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << output.out;
        std::int64_t rows = 0;
        for (const auto& a : payload.artifacts) rows += a.allocatedBytes.value_or(0);
        EXPECT_EQ(rows, payload.totalAllocatedBytes);
        for (const auto& path : paths) {
            // No claimed path may contain any of these fragments.
            for (const char* other : {"harbor", "Harbor", "H4RB0R", "lumen", "Lumen"})
                EXPECT_EQ(path.find(other), std::string::npos) << path;
        }
    }
}

}  // namespace
}  // namespace pelko
