/*
 * Checks HomebrewService, which finds brew installations, lists their formulae and casks, and
 * uninstalls packages through a HomebrewProcessRunning runner. ScriptedRunner replays queued
 * results or computes them from the space-joined arguments and records each call, while
 * RecordingRunner logs the environment then delegates to a real HomebrewLiveProcessRunner.
 * Detection checks /opt/homebrew/bin/brew before /usr/local/bin/brew, asks each executable for
 * --prefix with one retry after a time-out, and keeps one installation per prefix. Listings and
 * uninstalls run at the installation's brew with a fixed locale and Homebrew switches; ids, URL
 * helpers and JSON forms are checked too.
 */
#include "system/scanners/HomebrewService.hpp"

#include "platform/json/Coding.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "platform/runtime/EventLoop.hpp"
#include "platform/runtime/Task.hpp"
#include "system/scanners/HomebrewLiveProcessRunner.hpp"
#include "testing/MacRoot.hpp"
#include "testing/Patience.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace pelko::homebrewServiceTest {
namespace {

// Field order is success, exit code, stdout, stderr, didTimeOut; timedOut carries the same note
// the live runner appends.
HomebrewCommandResult ok(std::string stdout) { return {true, 0, std::move(stdout), "", false}; }
HomebrewCommandResult failed(std::string stdout, std::string stderr) {
    return {false, 1, std::move(stdout), std::move(stderr), false};
}
HomebrewCommandResult timedOut() { return {false, 15, "", "Command timed out.", true}; }

/// Answers each run from a queue (or a function of the arguments) and records what it was asked.
class ScriptedRunner final : public HomebrewProcessRunning {
public:
    struct Call {
        std::string path;
        std::string arguments;  ///< joined with spaces
        std::map<std::string, std::string> environment;
        bool hadHandler;
    };

    // Consulted only when the queue is empty; with neither, a run fails with empty outputs.
    std::function<HomebrewCommandResult(const std::string& arguments)> answer;
    // mutable because run is const in the interface; entries are taken from the front.
    mutable std::vector<HomebrewCommandResult> queue;
    mutable std::vector<Call> calls;

    HomebrewCommandResult run(const URL& executableURL, const std::vector<std::string>& arguments,
                              const std::map<std::string, std::string>& environment,
                              const HomebrewOutputHandler& onOutput) const override {
        std::string joined;
        for (const auto& a : arguments) joined += (joined.empty() ? "" : " ") + a;
        // hadHandler records only whether a handler was passed, letting listing tests check
        // nothing is streamed.
        calls.push_back({executableURL.path(), joined, environment, static_cast<bool>(onOutput)});
        if (!queue.empty()) {
            auto next = queue.front();
            queue.erase(queue.begin());
            return next;
        }
        return answer ? answer(joined) : failed("", "");
    }
};

/// Records what a real runner was asked, then lets it run.
class RecordingRunner final : public HomebrewProcessRunning {
public:
    explicit RecordingRunner(HomebrewLiveProcessRunner::Limits limits = {}) : live_(limits) {}
    mutable std::vector<std::map<std::string, std::string>> environments;

    HomebrewCommandResult run(const URL& executableURL, const std::vector<std::string>& arguments,
                              const std::map<std::string, std::string>& environment,
                              const HomebrewOutputHandler& onOutput) const override {
        // Kept before the run, so a test can inspect exactly the environment the service built.
        environments.push_back(environment);
        return live_.run(executableURL, arguments, environment, onOutput);
    }

private:
    HomebrewLiveProcessRunner live_;
};

// brew as a file URL and the prefix as a folder URL, the same forms detection produces.
HomebrewInstallation installationAt(const char* brew, const char* prefix) {
    return HomebrewInstallation{URL::file(brew), URL::folder(prefix)};
}

TEST(HomebrewServiceTest, FakeBrewIsDetectedAndListedWithItsEnvironment) {
    testing::MacRoot root;
    // The fake answers --prefix and the formula listing, fails the cask listing silently, and
    // reports anything else on stderr with exit 2.
    root.createTool("/usr/local/bin/brew", R"(case "$*" in
"--prefix") echo /usr/local ;;
"list --formula --versions") printf 'wget 1.21.4\n\n  \ngit 2.43.0 2.44.0\r\n' ;;
"list --cask --versions") exit 1 ;;
*) echo "unexpected: $*" >&2; exit 2 ;;
esac)");
    ::setenv("LC_ALL", "fr_FR.UTF-8", 1);
    ::setenv("PELKO_BREW_PROBE", "kept", 1);
    // LC_ALL and a marker are set in the test process, to show the service overrides the locale
    // yet passes other variables through.
    auto runner = std::make_shared<RecordingRunner>();
    const HomebrewService service(runner);

    const auto detection = service.detectInstallations();
    EXPECT_EQ(detection.status, HomebrewInstallationStatus::installed);
    ASSERT_EQ(detection.installations.size(), 1u);
    const auto& installation = detection.installations[0];
    EXPECT_EQ(installation.brewURL, URL::file("/usr/local/bin/brew"));
    EXPECT_EQ(installation.prefixURL, URL::folder("/usr/local"));
    // An installation's id is its prefix path.
    EXPECT_EQ(installation.id(), "/usr/local");
    EXPECT_TRUE(detection.errors.empty());

    // The formula listing skips blank and space-only lines, drops the trailing carriage return and
    // sorts by name; the failed cask listing adds an error with empty text because the tool
    // printed nothing.
    const auto listing = service.listInstalledPackages(installation, true, true);
    ::unsetenv("LC_ALL");
    ::unsetenv("PELKO_BREW_PROBE");
    ASSERT_EQ(listing.packages.size(), 2u);
    EXPECT_EQ(listing.packages[0].name, "git");
    EXPECT_EQ(listing.packages[0].versions, (std::vector<std::string>{"2.43.0", "2.44.0"}));
    EXPECT_EQ(listing.packages[0].versionText(), "2.43.0, 2.44.0");
    // A package id joins the installation id, kind and name with vertical bars.
    EXPECT_EQ(listing.packages[0].id(), "/usr/local|formula|git");
    EXPECT_EQ(listing.packages[1].name, "wget");
    EXPECT_EQ(listing.packages[1].versionText(), "1.21.4");
    EXPECT_EQ(listing.errors, std::vector<std::string>{"brew list --cask failed: "});

    // Three runs: --prefix during detection and one listing per kind, each with LC_ALL forced to
    // C, the three Homebrew switches set to 1 and the marker kept.
    ASSERT_EQ(runner->environments.size(), 3u);
    for (const auto& environment : runner->environments) {
        EXPECT_EQ(environment.at("LC_ALL"), "C");
        EXPECT_EQ(environment.at("HOMEBREW_NO_AUTO_UPDATE"), "1");
        EXPECT_EQ(environment.at("HOMEBREW_NO_ANALYTICS"), "1");
        EXPECT_EQ(environment.at("HOMEBREW_NO_ENV_HINTS"), "1");
        EXPECT_EQ(environment.at("PELKO_BREW_PROBE"), "kept");
    }
}

TEST(HomebrewServiceTest, NoExecutableBrewMeansNotInstalledAndNothingRuns) {
    testing::MacRoot root;
    // A non-executable file at the first path and a directory at the second are both rejected
    // without running anything.
    root.createFile("/opt/homebrew/bin/brew", "not executable", 0644);
    root.createDirectory("/usr/local/bin/brew");
    auto runner = std::make_shared<ScriptedRunner>();
    const auto detection = HomebrewService(runner).detectInstallations();
    EXPECT_EQ(detection.status, HomebrewInstallationStatus::notInstalled);
    // liveInstallationStatus reaches the same answer without a runner.
    EXPECT_EQ(HomebrewService::liveInstallationStatus(), HomebrewInstallationStatus::notInstalled);
    EXPECT_TRUE(detection.installations.empty());
    EXPECT_TRUE(detection.errors.empty());
    EXPECT_TRUE(runner->calls.empty());
}

TEST(HomebrewServiceTest, PrefixFailuresAndRetries) {
    testing::MacRoot root;
    root.createTool("/opt/homebrew/bin/brew", "exit 0");
    // Gives the retry case a real directory to report as its prefix.
    root.createDirectory("/opt/homebrew/prefix");
    const std::string failure = "Homebrew prefix failed (/opt/homebrew/bin/brew): ";
    struct Case {
        const char* name;
        std::vector<HomebrewCommandResult> answers;
        std::size_t installations;
        std::vector<std::string> errors;
        std::size_t runs;
    };
    // A failure prefers trimmed stderr, falls back to stdout as printed, or Unknown error when
    // both are empty; successful output that isn't a usable prefix is reported the same way. One
    // time-out earns a second run, and if that also times out its trimmed stderr is reported.
    // Status stays installed since an executable brew exists.
    const Case cases[] = {
        {"untrimmed stdout", {failed("word\n", " \n")}, 0, {failure + "word\n"}, 1},
        {"nothing printed", {failed("", "")}, 0, {failure + "Unknown error"}, 1},
        {"stderr trimmed", {failed("out", "  broken \n")}, 0, {failure + "broken"}, 1},
        {"not a path", {ok("prefix\n")}, 0, {failure + "prefix\n"}, 1},
        {"retry succeeds", {timedOut(), ok("/opt/homebrew/prefix\n")}, 1, {}, 2},
        {"both time out", {timedOut(), {false, 9, "", "  late\nCommand timed out.\n", true}}, 0,
         {failure + "late\nCommand timed out."}, 2},
    };
    for (const auto& c : cases) {
        auto runner = std::make_shared<ScriptedRunner>();
        runner->queue = c.answers;
        const auto detection = HomebrewService(runner).detectInstallations();
        EXPECT_EQ(detection.status, HomebrewInstallationStatus::installed) << c.name;
        EXPECT_EQ(detection.installations.size(), c.installations) << c.name;
        EXPECT_EQ(detection.errors, c.errors) << c.name;
        EXPECT_EQ(runner->calls.size(), c.runs) << c.name;
    }
}

TEST(HomebrewServiceTest, CancelledTaskGetsNoRetry) {
    testing::MacRoot root;
    root.createTool("/opt/homebrew/bin/brew", "exit 0");
    auto runner = std::make_shared<ScriptedRunner>();
    runner->answer = [](const std::string&) { return timedOut(); };
    auto token = platform::CancellationToken::make();
    token.cancel();
    platform::ScopedCurrentCancellation task(token);
    // The cancelled task skips the retry, so one time-out means one run and one error.
    const auto detection = HomebrewService(runner).detectInstallations();
    EXPECT_EQ(runner->calls.size(), 1u);
    EXPECT_EQ(detection.errors.size(), 1u);
}

TEST(HomebrewServiceTest, SamePrefixFromBothPathsKeepsTheFirst) {
    testing::MacRoot root;
    root.createTool("/opt/homebrew/bin/brew", "exit 0");
    root.createTool("/usr/local/bin/brew", "exit 0");
    root.createDirectory("/opt/homebrew");
    auto runner = std::make_shared<ScriptedRunner>();
    // Both executables report /opt/homebrew, so both are asked, but only the installation found
    // first at /opt/homebrew/bin/brew is kept.
    runner->answer = [](const std::string&) { return ok("/opt/homebrew\n"); };
    const auto detection = HomebrewService(runner).detectInstallations();
    ASSERT_EQ(detection.installations.size(), 1u);
    EXPECT_EQ(detection.installations[0].brewURL.path(), "/opt/homebrew/bin/brew");
    EXPECT_EQ(runner->calls.size(), 2u);
}

TEST(HomebrewServiceTest, ListingSortsByNameAndRunsOnlyWhatIsAsked) {
    const auto installation = installationAt("/opt/homebrew/bin/brew", "/opt/homebrew");
    auto runner = std::make_shared<ScriptedRunner>();
    // Formulae b, A and a version-less c; the cask b has a parenthesised token that is kept as a
    // second version.
    runner->answer = [](const std::string& arguments) {
        if (arguments == "list --formula --versions") return ok("b 1\nA 2\nc\n");
        return ok("b 9 (auto_updates)\n");
    };
    const HomebrewService service(runner);
    const auto both = service.listInstalledPackages(installation, true, true);
    std::vector<std::string> order;
    for (const auto& p : both.packages) order.push_back(p.name + ":" + toString(p.kind));
    // Sorted by name with A ahead of b; the formula and the cask named b both stay, formula first.
    EXPECT_EQ(order, (std::vector<std::string>{"A:formula", "b:formula", "b:cask", "c:formula"}));
    EXPECT_EQ(both.packages[2].versions, (std::vector<std::string>{"9", "(auto_updates)"}));
    EXPECT_TRUE(both.packages[3].versions.empty());
    EXPECT_EQ(both.packages[3].versionText(), "");
    // Listings never pass an output handler.
    for (const auto& call : runner->calls) EXPECT_FALSE(call.hadHandler);

    runner->calls.clear();
    // The first flag selects formulae and the second casks; only the requested listings run.
    const auto casksOnly = service.listInstalledPackages(installation, false, true);
    ASSERT_EQ(runner->calls.size(), 1u);
    EXPECT_EQ(runner->calls[0].arguments, "list --cask --versions");
    EXPECT_EQ(casksOnly.packages.size(), 1u);

    runner->calls.clear();
    const auto nothing = service.listInstalledPackages(installation, false, false);
    EXPECT_TRUE(runner->calls.empty());
    EXPECT_TRUE(nothing.packages.empty() && nothing.errors.empty());
}

TEST(HomebrewServiceTest, FailedFormulaListingStillListsCasks) {
    const auto installation = installationAt("/opt/homebrew/bin/brew", "/opt/homebrew");
    auto runner = std::make_shared<ScriptedRunner>();
    // A failed formula listing becomes an error while the cask listing still runs.
    runner->queue = {failed("", ""), ok("firefox 120.0\n")};
    const auto listing = HomebrewService(runner).listInstalledPackages(installation, true, true);
    EXPECT_EQ(listing.errors, std::vector<std::string>{"brew list --formula failed: "});
    ASSERT_EQ(listing.packages.size(), 1u);
    EXPECT_EQ(listing.packages[0].kind, HomebrewPackageKind::cask);

    runner->queue = {failed(" out \n", ""), failed("ignored", "\tbad cask\n")};
    // Listing errors trim stdout when stderr is empty and prefer trimmed stderr otherwise, unlike
    // the untrimmed stdout in prefix errors.
    EXPECT_EQ(HomebrewService(runner).listInstalledPackages(installation, true, true).errors,
              (std::vector<std::string>{"brew list --formula failed: out", "brew list --cask failed: bad cask"}));
}

TEST(HomebrewServiceTest, ListingLinesSplitAtEveryLineEnd) {
    const auto installation = installationAt("/opt/homebrew/bin/brew", "/opt/homebrew");
    // Besides newline, each separator between the letters ends a line, while the non-ASCII spaces
    // around 4 split words, so g gets versions 4 and 5; every package carries the installation's
    // id and prefix.
    const auto packages = HomebrewService::parseListing(
        "a 1\vb 2\fc 3\rd\xc2\x85" "e\xe2\x80\xa8" "f\xe2\x80\xa9g\u00a04\u3000" "5\n",
        HomebrewPackageKind::formula, installation);
    std::vector<std::string> names;
    for (const auto& p : packages) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"}));
    EXPECT_EQ(packages.back().versions, (std::vector<std::string>{"4", "5"}));
    EXPECT_EQ(packages.front().installationID, "/opt/homebrew");
    EXPECT_EQ(packages.front().prefixURL, installation.prefixURL);
}

TEST(HomebrewServiceTest, UninstallBuildsItsArgumentsAndRefusesOptionLikeNames) {
    auto runner = std::make_shared<ScriptedRunner>();
    runner->answer = [](const std::string&) { return ok(""); };
    const HomebrewService service(runner);
    const auto installation = installationAt("/opt/homebrew/bin/brew", "/opt/homebrew");
    // A package of this installation with the given kind and name and no versions.
    auto package = [&](HomebrewPackageKind kind, std::string name) {
        return HomebrewPackage{installation.id(), installation.brewURL, installation.prefixURL, kind, name, {}};
    };
    struct Case {
        HomebrewPackageKind kind;
        const char* name;
        bool zap;
        const char* arguments;
    };
    // --zap is appended only for casks, a formula ignores it, and every uninstall runs at the
    // package's brew with LC_ALL C.
    for (const Case& c : {Case{HomebrewPackageKind::cask, "x", true, "uninstall --cask x --zap"},
                          Case{HomebrewPackageKind::cask, "x", false, "uninstall --cask x"},
                          Case{HomebrewPackageKind::formula, "wget", true, "uninstall wget"}}) {
        runner->calls.clear();
        EXPECT_TRUE(service.uninstall(package(c.kind, c.name), c.zap).success);
        ASSERT_EQ(runner->calls.size(), 1u);
        EXPECT_EQ(runner->calls[0].arguments, c.arguments);
        EXPECT_EQ(runner->calls[0].path, "/opt/homebrew/bin/brew");
        EXPECT_EQ(runner->calls[0].environment.at("LC_ALL"), "C");
    }

    runner->calls.clear();
    // A timed-out uninstall returns the runner's result as is, without the retry detection uses.
    runner->queue = {timedOut()};
    EXPECT_TRUE(service.uninstall(package(HomebrewPackageKind::formula, "slow"), false).didTimeOut);
    EXPECT_EQ(runner->calls.size(), 1u);  // no retry after a time-out

    runner->calls.clear();
    // An empty name and option-like names such as -f and --force are refused before any run, with
    // exit code -1 and a message in stderr.
    for (const char* name : {"", "-f", "--force"}) {
        const auto refused = service.uninstall(package(HomebrewPackageKind::cask, name), true);
        EXPECT_FALSE(refused.success) << name;
        EXPECT_EQ(refused.exitCode, -1) << name;
        EXPECT_FALSE(refused.stderr.empty()) << name;
    }
    EXPECT_TRUE(runner->calls.empty());
}

TEST(HomebrewServiceTest, UninstallOutputArrivesOnTheMainThread) {
    testing::MacRoot root;
    root.createTool("/opt/homebrew/bin/brew", "echo Uninstalling; echo done >&2");
    // With no runner given, the service runs the fake brew installed above.
    const HomebrewService service;
    const HomebrewPackage package{"/opt/homebrew", URL::file("/opt/homebrew/bin/brew"),
                                  URL::folder("/opt/homebrew"), HomebrewPackageKind::formula, "wget", {}};
    auto& loop = platform::EventLoop::main();
    std::mutex mutex;
    std::string received;
    bool allOnMain = true;
    // The uninstall runs on a detached task, so handler calls must be carried to the main event
    // loop; allOnMain turns false if any piece arrives elsewhere.
    auto task = platform::Task<HomebrewCommandResult>::detached([&] {
        return service.uninstall(package, false, [&](const std::string& piece) {
            std::lock_guard lock(mutex);
            allOnMain = allOnMain && loop.isCurrent();
            received += piece;
        });
    });
    // value() blocks this thread for the result; the pieces are then delivered while runUntil
    // drives the main loop, bounded by testing::patience.
    const auto result = task.value();
    loop.runUntil(
        [&] {
            std::lock_guard lock(mutex);
            return received.size() == std::string("Uninstalling\ndone\n").size();
        },
        testing::patience);
    EXPECT_TRUE(result.success);
    // stdout holds only standard output, while the handler also got the stderr line.
    EXPECT_EQ(result.stdout, "Uninstalling\n");
    std::lock_guard lock(mutex);
    EXPECT_TRUE(allOnMain);
    EXPECT_EQ(received.size(), std::string("Uninstalling\ndone\n").size());
}

TEST(HomebrewServiceTest, RecordsCodeAsJSON) {
    const auto installation = installationAt("/opt/homebrew/bin/brew", "/opt/homebrew");
    // URLs encode as file URLs, the prefix with a trailing slash as a folder.
    EXPECT_EQ(json::encode(installation),
              R"({"brewURL":"file:///opt/homebrew/bin/brew","prefixURL":"file:///opt/homebrew/"})");
    EXPECT_EQ(json::decode<HomebrewInstallation>(json::encode(installation)), installation);
    // Cellar and Caskroom sit directly under the prefix.
    EXPECT_EQ(installation.cellarURL().path(), "/opt/homebrew/Cellar");
    EXPECT_EQ(installation.caskroomURL().path(), "/opt/homebrew/Caskroom");

    const HomebrewPackage package{"/opt/homebrew", installation.brewURL, installation.prefixURL,
                                  HomebrewPackageKind::cask, "firefox", {"1", "2"}};
    const auto text = json::encode(package);
    EXPECT_EQ(text, R"({"installationID":"/opt/homebrew","brewURL":"file:///opt/homebrew/bin/brew",)"
                    R"("prefixURL":"file:///opt/homebrew/","kind":"cask","name":"firefox","versions":["1","2"]})");
    EXPECT_EQ(json::decode<HomebrewPackage>(text), package);
    // An unknown kind such as bottle fails decoding.
    EXPECT_THROW(json::decode<HomebrewPackage>(R"({"installationID":"/p","brewURL":"file:///b","prefixURL":)"
                                               R"("file:///p/","kind":"bottle","name":"n","versions":[]})"),
                 json::DecodingError);
    // Status encodes as its case name, and fromString matches names exactly, so Installed is
    // rejected.
    EXPECT_EQ(json::encode(HomebrewInstallationStatus::notInstalled), R"("notInstalled")");
    EXPECT_FALSE(fromString<HomebrewInstallationStatus>("Installed").has_value());
}

}  // namespace
}  // namespace pelko::homebrewServiceTest
