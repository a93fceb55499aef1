// The PelkoAgent program as a real process in a test root: its menu-bar item, apps thrown into
// the Trash, the twenty-second repeat rule, a suppression posted by another process, and an
// orderly stop with the storage watcher's clean stop in the journal; a removal and a quarantine
// restore driven as a person would. What the agent shows is read from its presentation log and
// through the accessibility socket, which also carries the person's actions.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/bundle/Bundle.hpp"

#include "agent/shell/PelkoAgentInstance.hpp"
#include "platform/fs/FileLock.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/HostFiles.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/Root.hpp"
#include "platform/notify/DistributedNotificationCenter.hpp"
#include "platform/process/ChildProcess.hpp"
#include "platform/process/ProcessEnvironment.hpp"
#include "platform/process/UserDatabase.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/ui/AccessibilitySocket.hpp"
#include "platform/xpc/XPCListener.hpp"
#include "models/PelkoAgentMenuBarSettings.hpp"
#include "models/PelkoHelperClientAuthorizationPolicy.hpp"
#include "platform/codesign/CodeSigning.hpp"
#include "platform/codesign/Requirement.hpp"
#include "platform/codesign/SecureStart.hpp"
#include "helper/service/HelperRequests.hpp"
#include "system/management/PelkoAgentManager.hpp"
#include "system/management/PelkoAgentSuppressionBus.hpp"
#include "system/removal/ProtectedItemsStore.hpp"
#include "system/measurement/PelkoStorageDirtyStateStore.hpp"
#include "testing/AppBuilder.hpp"
#include "testing/DisplayNames.hpp"
#include "testing/Eventually.hpp"
#include "testing/MacRoot.hpp"
#include "testing/SignedPelkoInstall.hpp"
#include "testing/Unprivileged.hpp"

namespace pelko {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* agentBundle = "/Applications/Pelko.app/Contents/Library/LoginItems/PelkoAgent.app";
constexpr const char* home = "/Users/ann";
constexpr const char* trash = "/Users/ann/.Trash";
constexpr const char* windowTitle = "Pelko Agent";
using testing::patience;
// Each poll is a request the agent answers on its main queue: not too often.
constexpr auto pollInterval = 50ms;
/// The coordinator's repeat rule, and the margin kept on both sides of it.
constexpr auto repeatWindow = 20s;
constexpr auto margin = 2s;
/// How long the other process's suppression lasts: it runs out soon after the repeat window, whose
/// wait it shares.
constexpr auto suppression = 20s;

/// The first node of a described tree, depth first, that `matches`.
template <class Predicate>
const json* findFirst(const json& node, const Predicate& matches) {
    if (matches(node)) return &node;
    if (node.contains("children")) {
        for (const auto& child : node["children"]) {
            if (const json* found = findFirst(child, matches)) return found;
        }
    }
    return nullptr;
}

/// The first node of the role, depth first.
const json* findNode(const json& node, const std::string& role, const std::string& text = {}) {
    return findFirst(node, [&](const json& n) {
        return n.value("role", "") == role && (text.empty() || n.value("text", "") == text);
    });
}

/// The button whose label reads `title`.
const json* findButton(const json& node, const std::string& title) {
    return findFirst(node, [&](const json& n) { return n.value("role", "") == "button" && findNode(n, "label", title); });
}

/// The row of that id.
const json* findRow(const json& node, const std::string& id) {
    return findFirst(node, [&](const json& n) { return n.value("role", "") == "tableRow" && n.value("id", "") == id; });
}

/// Whether the process blocks SIGINT, SIGTERM and SIGHUP, as the agent does to take them itself.
bool takesTerminationSignals(pid_t pid) {
    const auto status = fs::readHostFile("/proc/" + std::to_string(pid) + "/status");
    if (!status) return false;
    const auto at = status->find("\nSigBlk:");
    if (at == std::string::npos) return false;
    const unsigned long long blocked = std::stoull(status->substr(at + 8), nullptr, 16);
    const unsigned long long wanted = 1ull << (SIGINT - 1) | 1ull << (SIGTERM - 1) | 1ull << (SIGHUP - 1);
    return (blocked & wanted) == wanted;
}

class PelkoAgentEndToEndTest : public ::testing::Test {
protected:
    testing::MacRoot root{{.home = home}};
    std::optional<platform::ChildProcess> agent;
    std::string logPath = root.hostPath("/presentations.jsonl");

    void SetUp() override {
        // The staged bundle, inside the root, so the agent finds its identifier and resources.
        const std::string staged = PELKO_STAGED_AGENT_BUNDLE;
        for (const std::string file :
             {"Contents/Info.plist", "Contents/Resources/pelko-menubar-dot.svg", "Contents/Resources/pelko-menubar-full.svg",
              "Contents/Resources/pelko-menubar-inner-ring.svg", "Contents/Resources/pelko-menubar-outer-ring.svg"}) {
            root.createFile(std::string(agentBundle) + "/" + file, fs::readHostFile(staged + "/" + file).value());
        }
        root.createFile(std::string(agentBundle) + "/Contents/MacOS/PelkoAgent",
                        fs::readHostFile(staged + "/Contents/MacOS/PelkoAgent", 1ull << 30).value(), 0755);
        root.createDirectory(trash, 0700);
        root.createDirectory("/Users/ann/Staging");
    }

    void TearDown() override {
        if (agent) agent->stop({{SIGTERM, patience}, {SIGKILL, patience}});
    }

    void startAgent() {
        auto launched = launchAgent({});
        ASSERT_TRUE(launched) << launched.error().description;
        agent.emplace(std::move(*launched));
    }

    /// The environment of an agent of the test root with that home (a Mac path) and presentation
    /// log (a host path).
    std::map<std::string, std::string> agentEnvironment(const std::string& homeFolder, const std::string& log) const {
        auto env = platform::processEnvironment();
        env["PELKO_ROOT"] = root.hostRoot();
        env["HOME"] = homeFolder;
        env["TMPDIR"] = "/tmp";
        env["PELKO_PRESENTATION_LOG"] = log;
        env[ui::AccessibilitySocket::environmentVariable] = "1";
        return env;
    }

    /// One more PelkoAgent process with these arguments, in the test root.
    fs::Result<platform::ChildProcess> launchAgent(
        const std::vector<std::string>& arguments,
        platform::StandardOutput standardError = platform::StandardOutput::inherit()) {
        platform::LaunchOptions o;
        o.executable = std::string(agentBundle) + "/Contents/MacOS/PelkoAgent";
        o.environment = agentEnvironment(home, logPath);
        o.arguments = arguments;
        o.standardError = standardError;
        return platform::ChildProcess::launch(o);
    }

    /// An app bundle built outside the Trash, then moved in at once, as the Finder does.
    void throwAway(const std::string& name) {
        const std::string staging = std::string("/Users/ann/Staging/") + name;
        testing::makeApp(root, {.path = staging, .bundleIdentifier = "com.example." + std::to_string(name.size()),
                                .name = name.substr(0, name.size() - 4)});
        ASSERT_TRUE(fs::move(staging, std::string(trash) + "/" + name));
    }
    void putBack(const std::string& name) {
        ASSERT_TRUE(fs::move(std::string(trash) + "/" + name, "/Applications/" + name));
    }
    void throwAwayAgain(const std::string& name) {
        ASSERT_TRUE(fs::move("/Applications/" + name, std::string(trash) + "/" + name));
    }

    /// What the log says was put on screen of a kind ("window", "popover"), in order; with
    /// `withEvents`, also the changes and closings of what was shown.
    std::vector<json> logged(const std::string& kind, bool withEvents = false) const {
        std::vector<json> shown;
        auto text = fs::readHostFile(logPath);
        if (!text) return shown;
        std::istringstream lines(*text);
        for (std::string line; std::getline(lines, line);) {
            auto entry = json::parse(line);
            // Changes and closings of what was shown carry an "event".
            if (entry["kind"] == kind && (withEvents || !entry.contains("event"))) shown.push_back(std::move(entry));
        }
        return shown;
    }
    std::vector<json> loggedWindows() const { return logged("window"); }

    /// Clicks the menu-bar item, waiting for start-up to have put it in the bar.
    void clickStatusItem() {
        const bool clicked = testing::eventually([&] {
            return !agent->isRunning() || ui::AccessibilitySocket::clickStatusItem(agent->pid(), 0, patience) == true;
        }, patience, pollInterval);
        ASSERT_TRUE(agent->isRunning()) << "the agent ended";
        ASSERT_TRUE(clicked) << "the menu-bar item never took a click";
    }

    /// The windows shown now; none before the agent has shown its first window.
    json shownWindows() const {
        auto text = ui::AccessibilitySocket::windows(agent->pid(), patience);
        return text ? json::parse(*text) : json::array();
    }

    /// Waits for the one shown window to have finished its inspection and returns it.
    json waitForInspectedWindow() {
        json window = json::object();
        const bool shown = testing::eventually([&] {
            if (!agent->isRunning()) return true;
            const json windows = shownWindows();
            if (windows.size() != 1 || !findNode(windows[0]["tree"], "tableRow")) return false;
            window = windows[0];
            return true;
        }, patience, pollInterval);
        EXPECT_TRUE(agent->isRunning()) << "the agent ended";
        if (!shown) ADD_FAILURE() << "no inspection window with rows appeared; shown: " << shownWindows().dump();
        return window;
    }

    /// The path of the first row of a shown window.
    static std::string firstRow(const json& window) {
        const json* row = findNode(window["tree"], "tableRow");
        return row ? row->value("id", "") : "";
    }

    void closeWindow() { EXPECT_EQ(ui::AccessibilitySocket::closeWindow(agent->pid(), windowTitle, patience), true); }

    /// Waits until the Trash monitor watches the home Trash: a probe app is thrown away until its
    /// window shows (one thrown away while the monitor takes its first listing counts as already
    /// there, as it would on the Mac), then its window is closed. A window slow to show only costs
    /// another throw, which the repeat rule keeps from showing twice.
    void waitUntilTheTrashIsWatched() {
        throwAway("Probe.app");
        for (const auto giveUp = Clock::now() + patience;;) {
            const bool shown =
                testing::eventually([&] { return !agent->isRunning() || !shownWindows().empty(); }, 5s, pollInterval);
            ASSERT_TRUE(agent->isRunning()) << "the agent ended";
            if (shown || Clock::now() >= giveUp) break;
            // Out of the Trash long enough for a rescan to see it gone, then in again.
            putBack("Probe.app");
            std::this_thread::sleep_for(1s);
            throwAwayAgain("Probe.app");
        }
        EXPECT_EQ(firstRow(waitForInspectedWindow()), "/Users/ann/.Trash/Probe.app");
        closeWindow();
    }
};

TEST_F(PelkoAgentEndToEndTest, TrashedAppsOpenOneWindowEachUnlessRepeatedWithinTwentySecondsOrSuppressed) {
    testing::makeApp(root, {.path = std::string(trash) + "/Old.app", .name = "Old"});
    startAgent();

    // The menu-bar item is in the bar: a click shows the app search, a second one closes it.
    clickStatusItem();
    const auto popovers = logged("popover");
    ASSERT_EQ(popovers.size(), 1u);
    EXPECT_EQ(popovers[0]["width"], 360);
    EXPECT_EQ(popovers[0]["height"], 470);
    const auto texts = popovers[0]["texts"].get<std::vector<std::string>>();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Open Pelko"), texts.end()) << popovers[0].dump();
    clickStatusItem();
    EXPECT_EQ(logged("popover").size(), 1u);

    waitUntilTheTrashIsWatched();

    // A newly trashed app opens the floating inspection window; the app thrown away before the
    // agent started opened nothing (the probe's window was the first).
    throwAway("Foo.app");
    json window = waitForInspectedWindow();
    EXPECT_EQ(window["title"], windowTitle);
    EXPECT_EQ(window["width"], 544);
    EXPECT_EQ(window["height"], 520);
    EXPECT_EQ(window["level"], "floating");
    const json* row = findNode(window["tree"], "tableRow");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->value("id", ""), "/Users/ann/.Trash/Foo.app");
    const json* tick = findNode(*row, "toggle");
    ASSERT_NE(tick, nullptr);
    EXPECT_EQ(tick->value("isOn", false), true) << "the app is selected";
    EXPECT_EQ(tick->value("disabled", false), true) << "and locked";
    const json* deleteButton = findButton(window["tree"], "Delete …");
    ASSERT_NE(deleteButton, nullptr);
    EXPECT_EQ(deleteButton->value("disabled", false), true) << "nothing removable: the app is already in the Trash";
    EXPECT_EQ(loggedWindows().size(), 2u);

    // Put back while its window is open; the next app's window shows the monitor saw it leave.
    putBack("Foo.app");
    throwAway("Bar.app");
    closeWindow();
    const auto fooClosed = Clock::now();
    EXPECT_EQ(firstRow(waitForInspectedWindow()), "/Users/ann/.Trash/Bar.app");

    // Thrown away again within twenty seconds: nothing. Baz, trashed after it, is reported no
    // earlier than Foo, so once Baz's window is up Foo has been decided; had it been taken, it
    // would be shown or wait next in line.
    throwAwayAgain("Foo.app");
    throwAway("Baz.app");
    closeWindow();
    EXPECT_EQ(firstRow(waitForInspectedWindow()), "/Users/ann/.Trash/Baz.app");
    const bool decidedInTime = Clock::now() < fooClosed + repeatWindow - margin;
    closeWindow();
    EXPECT_EQ(shownWindows(), json::array());
    EXPECT_EQ(loggedWindows().size(), 4u);
    if (!decidedInTime) GTEST_SKIP() << "the machine took longer than the repeat window; the rest proves nothing";

    // While the repeat window runs out: another process (as the removal executor does) suppresses
    // "Grault.app" for twenty seconds, and "Grault 2.app" opens nothing meanwhile. Quux, trashed
    // after it, shows it was decided.
    const auto suppressedUntil = Clock::now() + suppression;
    {
        platform::DistributedNotificationCenter center(platform::DistributedNotificationCenter::defaultFolder());
        PelkoAgentSuppressionBus::post({}, {"Grault.app"}, std::chrono::duration<double>(suppression).count(), center,
                                       std::chrono::system_clock::now());
        ASSERT_EQ(center.setupError(), std::nullopt);
    }
    // One turn of the agent's main queue, so the message (delivered at once) is taken before the
    // Trash monitor's report, which comes a quarter of a second after the move at the earliest.
    (void)shownWindows();
    throwAway("Grault 2.app");
    throwAway("Quux.app");
    EXPECT_EQ(firstRow(waitForInspectedWindow()), "/Users/ann/.Trash/Quux.app");
    const bool suppressedInTime = Clock::now() < suppressedUntil - margin;
    closeWindow();
    EXPECT_EQ(shownWindows(), json::array());

    // After twenty seconds the same app opens a window again (put back first, seen leaving).
    putBack("Foo.app");
    throwAway("Qux.app");
    EXPECT_EQ(firstRow(waitForInspectedWindow()), "/Users/ann/.Trash/Qux.app");
    closeWindow();
    std::this_thread::sleep_until(fooClosed + repeatWindow + margin);  // a real-time rule: real time must pass
    throwAwayAgain("Foo.app");
    EXPECT_EQ(firstRow(waitForInspectedWindow()), "/Users/ann/.Trash/Foo.app");
    closeWindow();
    if (!suppressedInTime) GTEST_SKIP() << "the machine took longer than the suppression; the rest proves nothing";

    // Once the suppression has expired, "Grault 2.app" opens its window (put back first, seen
    // leaving).
    putBack("Grault 2.app");
    throwAway("Corge.app");
    EXPECT_EQ(firstRow(waitForInspectedWindow()), "/Users/ann/.Trash/Corge.app");
    closeWindow();
    std::this_thread::sleep_until(suppressedUntil + margin);  // the expiry is real time too
    throwAwayAgain("Grault 2.app");
    EXPECT_EQ(firstRow(waitForInspectedWindow()), "/Users/ann/.Trash/Grault 2.app");
    // Probe, Foo, Bar, Baz, Quux, Qux, Foo, Corge, Grault 2.
    EXPECT_EQ(loggedWindows().size(), 9u);

    // An orderly stop.
    ASSERT_TRUE(agent->sendSignal(SIGTERM));
    ASSERT_TRUE(agent->waitFor(patience));
    EXPECT_EQ(agent->terminationStatus(), (platform::TerminationStatus{platform::TerminationStatus::Reason::exit, 0}));
    // The storage watcher ran on the user's journal and recorded its clean stop.
    const auto journal = PelkoStorageDirtyStateStore(PelkoStorageDirtyStateStore::defaultURL()).load();
    ASSERT_TRUE(journal);
    ASSERT_TRUE(journal->watcherStartedAt);
    ASSERT_TRUE(journal->watcherStoppedCleanlyAt);
    EXPECT_GE(*journal->watcherStoppedCleanlyAt, *journal->watcherStartedAt);
}


/// Every text of a described tree, depth first.
void collectTexts(const json& node, std::vector<std::string>& out) {
    if (node.contains("text")) out.push_back(node["text"]);
    if (node.contains("children")) {
        for (const auto& child : node["children"]) collectTexts(child, out);
    }
}

bool contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST_F(PelkoAgentEndToEndTest, ARemovalAndAQuarantineRestoreDrivenThroughTheSocketAsAPersonWould) {
    // An app's leftovers in the home; its data folder is protected.
    const std::string library = "/Users/ann/Library/";
    const std::string cache = library + "Caches/com.example.notepadly";
    const std::string logs = library + "Logs/com.example.notepadly";
    const std::string prefs = library + "Preferences/com.example.notepadly.plist";
    const std::string support = library + "Application Support/Notepadly";
    const std::string app = std::string(trash) + "/Notepadly.app";
    const std::string blob(70000, 'b');
    const std::string prefsText = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>";
    root.createFile(cache + "/blob.bin", blob);
    root.createFile(logs + "/run.log", "started\n");
    root.createFile(prefs, prefsText);
    root.createFile(support + "/notes.txt", "mine");
    ProtectedItemsStore(PelkoAgentMenuBarSettings::defaults()).add({URL::folder(support)}, ProtectedItemKind::folder);

    startAgent();
    waitUntilTheTrashIsWatched();
    const std::string staging = "/Users/ann/Staging/Notepadly.app";
    testing::makeApp(root, {.path = staging, .bundleIdentifier = "com.example.notepadly", .name = "Notepadly"});
    ASSERT_TRUE(fs::move(staging, app));

    // The rows, read as a screen reader reads them, once every size is known.
    json window = json::object();
    ASSERT_TRUE(testing::eventually([&] {
        const json windows = shownWindows();
        if (windows.size() != 1 || !findRow(windows[0]["tree"], support)) return false;
        std::vector<std::string> texts;
        collectTexts(windows[0]["tree"], texts);
        window = windows[0];
        return !contains(texts, "\u2013");
    }, patience, pollInterval)) << shownWindows().dump();
    const json& tree = window["tree"];
    const json* table = findNode(tree, "table");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ((*table)["columns"], json({"", "Name", "Size", "Risk"}));
    struct Row {
        std::string id, risk;
        bool ticked, locked;
    };
    for (const auto& r : {Row{app, "Low Risk", true, true}, Row{cache, "Low Risk", true, false},
                          Row{logs, "Low Risk", true, false}, Row{prefs, "Caution", true, false},
                          Row{support, "Protected", false, true}}) {
        SCOPED_TRACE(r.id);
        const json* row = findRow(tree, r.id);
        ASSERT_NE(row, nullptr);
        const json* tick = findNode(*row, "toggle");
        ASSERT_NE(tick, nullptr);
        EXPECT_EQ(tick->value("isOn", false), r.ticked);
        EXPECT_EQ(tick->value("disabled", false), r.locked);
        const json* symbol = findNode(*row, "symbol");
        ASSERT_NE(symbol, nullptr);
        EXPECT_EQ(symbol->value("name", ""), r.risk);
    }
    const json* lock = findNode(*findRow(tree, support), "symbol");
    EXPECT_NE(lock->value("help", "").find("is protected in Pelko Settings"), std::string::npos) << *lock;
    EXPECT_EQ(ui::AccessibilitySocket::toggle(agent->pid(), findNode(*findRow(tree, support), "toggle")->value("node", ""), patience),
              false) << "the protected item cannot be ticked";

    // The log of the window ends with what the socket shows: the summary and the rows.
    std::vector<std::string> shownTexts;
    collectTexts(tree, shownTexts);
    EXPECT_TRUE(contains(shownTexts, "5 items found"));
    EXPECT_TRUE(contains(shownTexts, "com.example.notepadly.plist"));
    const auto inOrderWithin = [](const std::vector<std::string>& part, const std::vector<std::string>& whole) {
        auto at = whole.begin();
        for (const auto& t : part) {
            at = std::find(at, whole.end(), t);
            if (at == whole.end()) return false;
            ++at;
        }
        return true;
    };
    ASSERT_TRUE(testing::eventually([&] {
        const auto lines = logged("window", true);
        return !lines.empty() && lines.back().value("event", "") == "changed" &&
               inOrderWithin(shownTexts, lines.back()["texts"].get<std::vector<std::string>>());
    }, patience, pollInterval)) << logged("window", true).back().dump();

    // Untick the logs, delete, confirm.
    ASSERT_EQ(ui::AccessibilitySocket::toggle(agent->pid(), findNode(*findRow(tree, logs), "toggle")->value("node", ""), patience),
              true);
    ASSERT_TRUE(testing::eventually([&] {
        const json windows = shownWindows();
        const json* row = windows.size() == 1 ? findRow(windows[0]["tree"], logs) : nullptr;
        return row && !findNode(*row, "toggle")->value("isOn", true);
    }, patience, pollInterval));
    ASSERT_EQ(ui::AccessibilitySocket::pressTitle(agent->pid(), "Delete …", patience), true);
    ASSERT_TRUE(testing::eventually([&] {
        const json windows = shownWindows();
        return windows.size() == 1 && windows[0]["alerts"].size() == 1;
    }, patience, pollInterval));
    const json alert = shownWindows()[0]["alerts"][0];
    EXPECT_EQ(alert["title"], "Delete …");
    EXPECT_EQ(alert["message"], "Selected items will be moved to the Trash.");
    EXPECT_EQ(alert["buttons"], json({"Cancel", "Delete …"}));
    ASSERT_EQ(ui::AccessibilitySocket::pressTitle(agent->pid(), "Delete …", patience), true);

    // A removal without failures closes the window.
    ASSERT_TRUE(testing::eventually([&] { return shownWindows().empty(); }, patience, pollInterval)) << shownWindows().dump();
    EXPECT_EQ(logged("window", true).back(), json({{"kind", "window"}, {"title", windowTitle}, {"event", "closed"}}));
    EXPECT_EQ(root.readFile(std::string(trash) + "/com.example.notepadly/blob.bin"), blob);
    EXPECT_EQ(root.readFile(std::string(trash) + "/com.example.notepadly.plist"), prefsText);
    EXPECT_FALSE(fs::lstat(cache)) << "moved, not copied";
    EXPECT_FALSE(fs::lstat(prefs));
    EXPECT_EQ(root.readFile(logs + "/run.log"), "started\n") << "unticked: left in place";
    EXPECT_EQ(root.readFile(support + "/notes.txt"), "mine") << "protected: never offered";
    EXPECT_TRUE(fs::lstat(app)) << "the app stays in the Trash as it was";

    // Two files dropped on the menu-bar item: moved to quarantine, then restored with their modes.
    struct Dropped {
        std::string path, contents;
        std::uint32_t mode;
    };
    const std::vector<Dropped> dropped{{"/Users/ann/Desktop/report.txt", "quarterly\n", 0640},
                                       {"/Users/ann/Desktop/run.sh", "#!/bin/sh\necho hi\n", 0755}};
    for (const auto& d : dropped) {
        root.createFile(d.path, d.contents);
        root.setMode(d.path, d.mode);
    }
    ASSERT_EQ(ui::AccessibilitySocket::dropOnStatusItem(agent->pid(), 0, {dropped[0].path, dropped[1].path}, patience), true);
    const auto popoverShowing = [&](const std::string& button) {
        return testing::eventually([&] {
            auto text = ui::AccessibilitySocket::popovers(agent->pid(), patience);
            if (!text) return false;
            const json popovers = json::parse(*text);
            return popovers.size() == 1 && findFirst(popovers[0]["tree"], [&](const json& n) {
                       return n.value("role", "") == "button" && n.value("name", "") == button;
                   });
        }, patience, pollInterval);
    };
    ASSERT_TRUE(popoverShowing("Move to Quarantine")) << ui::AccessibilitySocket::popovers(agent->pid(), patience).value_or("");
    ASSERT_EQ(ui::AccessibilitySocket::pressTitle(agent->pid(), "Move to Quarantine", patience), true);
    ASSERT_TRUE(popoverShowing("Restore")) << ui::AccessibilitySocket::popovers(agent->pid(), patience).value_or("");
    for (const auto& d : dropped) EXPECT_FALSE(fs::lstat(d.path)) << d.path << " was moved";
    ASSERT_EQ(ui::AccessibilitySocket::pressTitle(agent->pid(), "Restore", patience), true);
    ASSERT_TRUE(testing::eventually([&] {
        return std::all_of(dropped.begin(), dropped.end(), [](const Dropped& d) { return fs::lstat(d.path).ok(); });
    }, patience, pollInterval));
    for (const auto& d : dropped) {
        SCOPED_TRACE(d.path);
        EXPECT_EQ(root.readFile(d.path), d.contents);
        EXPECT_EQ(fs::lstat(d.path)->permissions(), d.mode);
    }
    // The log shows the moved screen, then the restored one.
    const auto popoverShown = [&](const std::string& text) {
        const auto lines = logged("popover", true);
        return std::any_of(lines.begin(), lines.end(), [&](const json& line) {
            return line.contains("texts") && contains(line["texts"].get<std::vector<std::string>>(), text);
        });
    };
    EXPECT_TRUE(testing::eventually([&] { return popoverShown("Restored."); }, patience, pollInterval))
        << json(logged("popover", true)).dump();
    EXPECT_TRUE(popoverShown("Restore")) << json(logged("popover", true)).dump();
}

// Agents started together: exactly one keeps running, and an orderly stop leaves no lock.
TEST_F(PelkoAgentEndToEndTest, AgentsStartedTogetherLeaveExactlyOne) {
    const std::string lock = agent::PelkoAgentInstance::runtimeFolder() + "/agent.lock";
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<platform::ChildProcess> agents;
        for (int i = 0; i < 6; ++i) {
            auto launched = launchAgent({});
            ASSERT_TRUE(launched) << launched.error().description;
            agents.push_back(std::move(*launched));
        }
        const auto running = [&] {
            return std::count_if(agents.begin(), agents.end(), [](auto& a) { return a.isRunning(); });
        };
        EXPECT_TRUE(testing::eventually([&] { return running() <= 1; }, patience, pollInterval))
            << running() << " agents keep running";
        ASSERT_EQ(running(), 1);
        for (auto& a : agents) {
            if (a.isRunning()) {
                a.stop({{SIGTERM, patience}, {SIGKILL, patience}});
                EXPECT_FALSE(fs::exists(lock)) << "the agent left its lock behind";
            } else {
                EXPECT_EQ(a.terminationStatus()->status, 0) << "an agent that ends because another runs ends well";
            }
        }
    }
}

// Two "--open" started together with no agent running: one becomes the agent, the other hands its
// app to it and says so with its exit status; both apps reach the one agent.
TEST_F(PelkoAgentEndToEndTest, TwoOpensStartedTogetherDeliverBothApps) {
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string tag = std::to_string(round);
        const std::string first = "/Users/ann/Apps/First" + tag + ".app", second = "/Users/ann/Apps/Second" + tag + ".app";
        testing::makeApp(root, {.path = first, .bundleIdentifier = "com.example.first" + tag, .name = "First" + tag});
        testing::makeApp(root, {.path = second, .bundleIdentifier = "com.example.second" + tag, .name = "Second" + tag});
        std::vector<platform::ChildProcess> agents;
        for (const auto& app : {first, second}) {
            auto launched = launchAgent({"--open", app});
            ASSERT_TRUE(launched) << launched.error().description;
            agents.push_back(std::move(*launched));
        }
        ASSERT_TRUE(testing::eventually([&] { return !agents[0].isRunning() || !agents[1].isRunning(); }, patience,
                                        pollInterval))
            << "two agents keep running";
        const std::size_t ended = agents[0].isRunning() ? 1 : 0;
        EXPECT_EQ(agents[ended].terminationStatus()->status, 0) << "its app was handed over";
        agent.emplace(std::move(agents[1 - ended]));
        // One window per app, one at a time: closing the first brings the second.
        for (int window = 0; window < 2; ++window) {
            const bool appeared = testing::eventually([&] {
                return !agent->isRunning() || loggedWindows().size() >= static_cast<std::size_t>(window + 1);
            }, patience, pollInterval);
            ASSERT_TRUE(agent->isRunning()) << "the agent ended";
            ASSERT_TRUE(appeared) << "app " << window + 1 << " of 2 never reached the agent";
            closeWindow();
        }
        agent->stop({{SIGTERM, patience}, {SIGKILL, patience}});
        agent.reset();
        ASSERT_TRUE(fs::removeAll("/presentations.jsonl"));
    }
}

// Another user can write below /tmp, and made the folders this user's agent once kept there
// first, holding an agent lock in them: the agent runs all the same, takes apps handed to it and
// serves its screens. Its own folder is below the user's home, where only what the user does
// counts; a folder there that is not the user's own (made by root running the agent with the
// user's home) stops the agent with a reason, never silently.
TEST_F(PelkoAgentEndToEndTest, FoldersAnotherUserMadeFirstNeverKeepTheAgentFromStarting) {
    const std::string theirs = "/tmp/pelko-" + std::to_string(testing::unprivilegedUid);
    for (const char* folder : {"/agent", "/notifications", "/accessibility"}) root.createDirectory(theirs + folder, 0777);
    root.setMode(theirs, 0777);
    auto held = fs::FileLock::acquire(theirs + "/agent/agent.lock");
    ASSERT_TRUE(held) << held.error().description;
    root.setMode("/", 0755);
    root.setOwner(home, testing::unprivilegedUid, testing::unprivilegedGid);
    root.setOwner(trash, testing::unprivilegedUid, testing::unprivilegedGid);
    logPath = root.hostPath(std::string(home) + "/presentations.jsonl");
    testing::makeApp(root, {.path = "/Users/ann/Apps/Foo.app", .name = "Foo"});
    const std::string errors = std::string(home) + "/agent-errors.txt";

    testing::runUnprivileged([&] {
        startAgent();
        clickStatusItem();
        auto opener = launchAgent({"--open", "/Users/ann/Apps/Foo.app"});
        ASSERT_TRUE(opener) << opener.error().description;
        ASSERT_TRUE(opener->waitFor(patience));
        EXPECT_EQ(opener->terminationStatus()->status, 0) << "its app was handed over";
        EXPECT_TRUE(testing::eventually([&] { return !agent->isRunning() || !loggedWindows().empty(); }, patience,
                                        pollInterval));
        agent->stop({{SIGTERM, patience}, {SIGKILL, patience}});
        EXPECT_EQ(agent->terminationStatus(), (platform::TerminationStatus{platform::TerminationStatus::Reason::exit, 0}));
        agent.reset();
        // The agent took its notification socket with it.
        const auto left = fs::listDirectory(platform::DistributedNotificationCenter::defaultFolder());
        ASSERT_TRUE(left) << left.error().description;
        EXPECT_EQ(left.value(), std::vector<std::string>{});
    });

    // Root ran the agent with the user's home and left a folder of the agent's behind: the agent
    // refuses to run rather than run without its lock or without hearing the other processes.
    for (const std::string& folder :
         {agent::PelkoAgentInstance::runtimeFolder(), platform::DistributedNotificationCenter::defaultFolder()}) {
        SCOPED_TRACE(folder);
        root.setOwner(folder, 0, 0);
        testing::runUnprivileged([&] {
            for (const auto& arguments : std::vector<std::vector<std::string>>{{}, {"--open", "/Users/ann/Apps/Foo.app"}}) {
                SCOPED_TRACE(arguments.empty() ? "plain start" : "--open");
                auto launched = launchAgent(arguments, platform::StandardOutput::file(errors));
                ASSERT_TRUE(launched) << launched.error().description;
                ASSERT_TRUE(launched->waitFor(patience)) << "the agent kept running";
                const auto status = launched->terminationStatus();
                ASSERT_TRUE(status);
                EXPECT_NE(status->status, 0) << "the agent ended as if all were well";
                // Looked for in what the agent said, whatever else a sanitizer adds.
                const std::string said = fs::readFile(errors).valueOr("");
                EXPECT_NE(said.find("PelkoAgent: cannot run: The folder “" + folder + "” belongs to another user.\n"),
                          std::string::npos)
                    << said;
            }
        });
        root.setOwner(folder, testing::unprivilegedUid, testing::unprivilegedGid);
    }
}

// A root with no temporary folder at all: the agent keeps nothing there.
TEST_F(PelkoAgentEndToEndTest, TheAgentStartsUnderARootWithoutATemporaryFolder) {
    ASSERT_TRUE(fs::removeAll("/tmp"));
    startAgent();
    clickStatusItem();
    ASSERT_TRUE(agent->sendSignal(SIGTERM));
    ASSERT_TRUE(agent->waitFor(patience));
    EXPECT_EQ(agent->terminationStatus(), (platform::TerminationStatus{platform::TerminationStatus::Reason::exit, 0}));
}

// SIGINT and SIGTERM end the agent at once whatever it is doing: starting, running, or, asked to
// hand apps over, waiting for a running agent to answer or to start answering. An agent that had
// apps to hand over says which were not taken, by the display rule, and fails; one that had none
// ends well.
TEST_F(PelkoAgentEndToEndTest, TerminationSignalsEndTheAgentAtOnceAtEveryStage) {
    // What tells an agent that ends on the signal from one that waits for a time-out of its own:
    // starting or running, nothing but a signal ends it, so any end will do and the wait for it is
    // only a guard against a hang. Waiting for a hand-over, its own bounds would end it (ten
    // seconds for the first answer, then thirty for the running agent to take the apps), each
    // counted from after it began to take signals: an end seen sooner than that after the last
    // moment it was seen not yet taking them came from the signal. That leaves the whole time-out,
    // not a share of it, to a loaded machine's start, delivery and end; how quickly the agent ends
    // is not judged here.
    constexpr auto firstHandOverWait = 10s, handOverBound = 30s;
    const std::string runtime = agent::PelkoAgentInstance::runtimeFolder();
    const std::string errors = "/Users/ann/agent-errors.txt";
    std::vector<std::string> apps, shown;
    for (const auto& n : testing::displayNames()) {
        apps.push_back("/Applications/" + n.name + ".app");
        shown.push_back("/Applications/" + n.shown + ".app");
    }
    const std::string notTaken = "PelkoAgent: the running agent did not take " + text::joined(shown, ", ") + "\n";

    enum class Stage { starting, running, awaitingAcceptance, awaitingAnAnswer, awaitingAnAgent };
    struct Case {
        const char* name;
        Stage stage;
        int signal;
        /// The soonest the agent's own time-outs could end it, from when it took signals.
        std::optional<std::chrono::seconds> timedOutNoSooner;
    };
    // An agent whose first wait for an answer ran out asks again and finds its apps taken (the
    // running agent remembers the hand-over): it would end well, which the exit status tells apart.
    const Case cases[] = {
        {"starting, SIGINT", Stage::starting, SIGINT, std::nullopt},
        {"running, SIGTERM", Stage::running, SIGTERM, std::nullopt},
        {"running, SIGINT", Stage::running, SIGINT, std::nullopt},
        {"--open, the running agent does not let it speak, SIGTERM", Stage::awaitingAcceptance, SIGTERM,
         firstHandOverWait + handOverBound},
        {"--open, the running agent took the apps and does not answer, SIGINT", Stage::awaitingAnAnswer, SIGINT,
         firstHandOverWait + handOverBound},
        {"--open, the running agent took the apps and does not answer, SIGTERM", Stage::awaitingAnAnswer, SIGTERM,
         firstHandOverWait + handOverBound},
        {"--open, the lock's holder does not answer at all, SIGINT", Stage::awaitingAnAgent, SIGINT, handOverBound},
        {"--open, the lock's holder does not answer at all, SIGTERM", Stage::awaitingAnAgent, SIGTERM, handOverBound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool opens = c.stage != Stage::starting && c.stage != Stage::running;
        // What a running agent would be: this process holds the lock and, for two stages, keeps a
        // control socket that never lets the sender speak or never answers what it sent.
        auto folder = agent::PelkoAgentInstance::openRuntimeFolder();
        ASSERT_TRUE(folder) << folder.error().description;
        std::optional<fs::FileLock> lock;
        std::unique_ptr<platform::XPCListener> listener;
        std::mutex mutex;
        std::condition_variable changed;
        bool reached = false, released = false;
        const auto holdThere = [&] {
            std::unique_lock held(mutex);
            reached = true;
            changed.notify_all();
            changed.wait(held, [&] { return released; });
        };
        if (opens) lock.emplace(agent::PelkoAgentInstance::takeLock(*folder).value());
        if (c.stage == Stage::awaitingAnAnswer) {
            listener = agent::PelkoAgentInstance::listen(*folder, [&](std::vector<std::string>) { holdThere(); }).value();
        } else if (c.stage == Stage::awaitingAcceptance) {
            listener = platform::XPCListener::listen(
                           platform::XPCListenerOptions{.serviceName = agent::PelkoAgentInstance::controlServiceName,
                                                        .socketFolder = folder->path(),
                                                        .folder = &*folder,
                                                        .shouldAccept = [&](const platform::XPCPeer&) {
                                                            holdThere();
                                                            return false;
                                                        }},
                           [](const platform::XPCPeer&, const platform::XPCMessage&, platform::XPCReply) {})
                           .value();
        }

        std::vector<std::string> arguments;
        if (opens) {
            arguments.push_back("--open");
            arguments.insert(arguments.end(), apps.begin(), apps.end());
        }
        auto notYetTakingSignals = Clock::now();
        auto launched = launchAgent(arguments, platform::StandardOutput::file(errors));
        ASSERT_TRUE(launched) << launched.error().description;
        platform::ChildProcess& process = *launched;
        // Signals that come before the program takes them end it as they end any program.
        ASSERT_TRUE(testing::eventually([&] {
            const auto asked = Clock::now();
            if (!process.isRunning() || takesTerminationSignals(process.pid())) return true;
            notYetTakingSignals = asked;
            return false;
        }, patience, pollInterval));
        switch (c.stage) {
            case Stage::starting:
            case Stage::awaitingAnAgent:
                break;
            case Stage::running:
                ASSERT_TRUE(testing::eventually([&] {
                    return !process.isRunning() ||
                           fs::exists(runtime + "/" + agent::PelkoAgentInstance::controlServiceName + ".sock");
                }, patience, pollInterval));
                break;
            case Stage::awaitingAcceptance:
            case Stage::awaitingAnAnswer: {
                std::unique_lock held(mutex);
                ASSERT_TRUE(changed.wait_for(held, patience, [&] { return reached; })) << "no hand-over came";
                break;
            }
        }
        ASSERT_TRUE(process.isRunning()) << "the agent ended before the signal";
        ASSERT_TRUE(process.sendSignal(c.signal));
        const bool ended = process.waitFor(patience);
        const auto ranTakingSignals = Clock::now() - notYetTakingSignals;
        {
            std::lock_guard held(mutex);
            released = true;
        }
        changed.notify_all();
        listener.reset();
        if (lock) agent::PelkoAgentInstance::releaseLock(*folder, *lock);
        ASSERT_TRUE(ended) << "the agent kept running";
        if (c.timedOutNoSooner) {
            EXPECT_LT(ranTakingSignals, *c.timedOutNoSooner)
                << "ended " << std::chrono::duration_cast<std::chrono::milliseconds>(ranTakingSignals).count()
                << " ms after it took signals: as late as its own time-out could have ended it";
        }
        EXPECT_EQ(process.terminationStatus(),
                  (platform::TerminationStatus{platform::TerminationStatus::Reason::exit, opens ? 1 : 0}));
        const std::string said = fs::readFile(errors).valueOr("");
        EXPECT_EQ(said.find(notTaken) != std::string::npos, opens) << said;
        EXPECT_FALSE(fs::exists(runtime + "/agent.lock")) << "a lock left behind";
    }
}

// A user who is not root is shown nothing of the executable of the user's own agent, which makes
// itself non-dumpable: what `status` and the agent manager check is then the program at the
// agent's start path, and only while it is the file the agent was started from.
TEST_F(PelkoAgentEndToEndTest, TheUsersOwnAgentIsKnownWithoutRootAndAProgramPutInItsPlaceIsNot) {
    testing::SignedPelkoInstall signedPelko(root);
    const auto build = platform::Bundle::open(URL::folder(agentBundle))->version().value();
    signedPelko.makeApp(build);
    signedPelko.sign(agentBundle, std::string(PelkoIdentifiers::agentIdentifier));
    const std::string executable = std::string(agentBundle) + "/Contents/MacOS/PelkoAgent";
    // The user's own home, and a folder of the agent the user may write to, so a test running as
    // that user can put another program there.
    root.setMode("/", 0755);
    root.setOwner(home, testing::unprivilegedUid, testing::unprivilegedGid);
    root.setOwner(trash, testing::unprivilegedUid, testing::unprivilegedGid);
    root.setOwner(std::string(agentBundle) + "/Contents/MacOS", testing::unprivilegedUid, testing::unprivilegedGid);
    logPath = root.hostPath(std::string(home) + "/presentations.jsonl");

    testing::runUnprivileged([&] {
        using A = PelkoAgentRuntimePopulationAssessment;
        PelkoAgentManager manager;
        const auto assessed = [&] { return manager.assessRuntimePopulation(manager.runningAgentCandidates()); };
        const auto started = Clock::now();
        startAgent();
        EXPECT_TRUE(testing::eventually([&] { return !agent->isRunning() || assessed() == A::ready; }, patience,
                                        pollInterval));
        ASSERT_TRUE(agent->isRunning()) << "the agent ended";
        EXPECT_EQ(assessed(), A::ready) << "the user's own agent is called invalid";

        // An update puts another signed program where the agent started from; the agent still
        // runs the old one. The kernel times a start to a tick of 10 ms: the update comes later.
        std::this_thread::sleep_until(started + 50ms);
        const std::string update = executable + ".update";
        ASSERT_TRUE(fs::writeFile(update, fs::readFile(executable, 1ull << 30).value() + "changed"));
        ASSERT_TRUE(fs::setPermissions(update, 0755));
        ASSERT_TRUE(fs::move(update, executable, {.replaceExisting = true}));
        signedPelko.sign(agentBundle, std::string(PelkoIdentifiers::agentIdentifier));
        EXPECT_EQ(assessed(), A::invalid) << "the program now at its start path is taken for what the agent runs";

        agent->stop({{SIGTERM, patience}, {SIGKILL, patience}});
        agent.reset();
    });
}

// Pelko.app installed as the build stages it, its agent started from the install: the install's
// pelkoctl reports that agent running. The app's team, which the agent must share, is read from
// the app's own signature.
TEST_F(PelkoAgentEndToEndTest, TheInstalledAgentIsReportedRunningByTheInstalledPelkoctl) {
    // The app bundle holding the staged agent (".../Pelko.app/Contents/Library/LoginItems/PelkoAgent.app").
    std::string staged = PELKO_STAGED_AGENT_BUNDLE;
    for (int up = 0; up < 4; ++up) staged = fs::deletingLastPathComponent(staged);
    for (const std::string file :
         {"Contents/Info.plist", "Contents/MacOS/Pelko", "Contents/MacOS/Pelko.signature", "Contents/MacOS/pelkoctl",
          "Contents/MacOS/pelkoctl.signature", "Contents/Library/LoginItems/PelkoAgent.app/Contents/MacOS/PelkoAgent.signature"}) {
        const auto bytes = fs::readHostFile(staged + "/" + file, 1ull << 30);
        ASSERT_TRUE(bytes) << file << ": " << bytes.error().description;
        root.createFile("/Applications/Pelko.app/" + file, *bytes, 0755);
    }
    startAgent();
    auto environment = agentEnvironment(home, logPath);
    environment[platform::CodeSigningAnchor::environmentVariable] = PELKO_DEVELOPMENT_PUBLIC_KEY;
    const auto pelkoctl = [&](const std::string& command) {
        auto run = platform::ChildProcess::launch({.executable = "/Applications/Pelko.app/Contents/MacOS/pelkoctl",
                                                   .arguments = {command, "--json"},
                                                   .environment = environment,
                                                   .standardOutput = platform::StandardOutput::file("/pelkoctl.json")});
        EXPECT_TRUE(run) << run.error().description;
        if (!run || !run->waitFor(patience)) return json();
        return json::parse(root.readFile("/pelkoctl.json"), nullptr, false);
    };
    EXPECT_TRUE(testing::eventually([&] { return !agent->isRunning() || pelkoctl("status")["agentRunning"] == true; },
                                    patience, pollInterval));
    ASSERT_TRUE(agent->isRunning()) << "the agent ended";
    std::string agentCheck;
    const json doctor = pelkoctl("doctor");
    for (const auto& check : doctor["checks"]) {
        if (check.value("id", "") == "agent") agentCheck = check.value("detail", "");
    }
    EXPECT_EQ(agentCheck, "notEnabled, running");
}

/// Why the helper would not serve the process now: the outcome of each of its checks.
std::string whyNotServed(pid_t pid, const helper::HelperInstall& install, const platform::Requirement& requirement) {
    const auto outcome = [](const auto& result, const std::string& what) {
        return what + ": " + (result ? std::string("passed") : result.error().description) + "\n";
    };
    auto code = platform::CodeSigning::production().guestCode(pid);
    return outcome(platform::checkLeftAlone(pid), "left alone") + outcome(platform::checkRaisedStart(pid), "raised start") +
           outcome(platform::checkRunsProgramAt(pid, -1, install.servedProgramPaths()), "at its place") +
           outcome(code, "code") +
           (code && !requirement.isSatisfiedBy(*code) ? "its signature does not satisfy the requirement\n" : "");
}

// The helper serves the agent for its signature and its clean start: the agent, installed as the
// install step installs it and started by root or by another user, with the project's libraries
// it loads and whatever the build added, passes the helper's whole check of a peer (left alone,
// started raised, code the requirement admits, within the check's time limit); and, started
// raised, it ends as well as ever.
TEST_F(PelkoAgentEndToEndTest, TheRunningAgentIsCodeTheHelperServes) {
    const std::string executable = std::string(agentBundle) + "/Contents/MacOS/PelkoAgent";
    root.createFile(executable + ".signature",
                    fs::readHostFile(std::string(PELKO_STAGED_AGENT_BUNDLE) + "/Contents/MacOS/PelkoAgent.signature").value());
    testing::installRaised(root, executable);
    platform::ScopedCodeSigningAnchor anchor(platform::PublicKey::fromPEM(fs::readHostFile(PELKO_DEVELOPMENT_PUBLIC_KEY).value()));
    const auto requirement = platform::Requirement::parse(PelkoHelperClientAuthorizationPolicy::codeRequirement()).value();
    const auto install = helper::HelperInstall::ofApp(root.hostPath("/Applications/Pelko.app"));
    ASSERT_TRUE(install) << install.error().description;
    const auto served = [&](pid_t pid) {
        platform::XPCPeer peer;
        peer.pid = pid;
        return helper::peerSatisfies(peer, *install, requirement, platform::CodeSigning::production(),
                                     Clock::now() + helper::peerCheckLimit);
    };

    // Root's agent.
    startAgent();
    EXPECT_TRUE(testing::eventually([&] { return served(agent->pid()); }, patience, pollInterval))
        << whyNotServed(agent->pid(), *install, requirement);
    // Signals that come before the agent takes them end it as they end any program.
    ASSERT_TRUE(testing::eventually([&] { return !agent->isRunning() || takesTerminationSignals(agent->pid()); },
                                    patience, pollInterval));
    agent->stop({{SIGTERM, patience}, {SIGKILL, patience}});
    EXPECT_EQ(agent->terminationStatus(), (platform::TerminationStatus{platform::TerminationStatus::Reason::exit, 0}));
    agent.reset();

    // The agent of another user, in that user's home, seen from outside as the helper sees it.
    const std::string otherHome = "/Users/other";
    root.createDirectory(otherHome + "/.Trash", 0700);
    root.setOwner(otherHome, testing::unprivilegedUid, testing::unprivilegedGid);
    root.setOwner(otherHome + "/.Trash", testing::unprivilegedUid, testing::unprivilegedGid);
    root.setMode("/", 0755);
    const pid_t other = testing::startAsUser(testing::unprivilegedUid, testing::unprivilegedGid, root.hostPath(executable),
                                             {}, agentEnvironment(otherHome, root.hostPath(otherHome + "/presentations.jsonl")));
    ASSERT_GT(other, 0);
    EXPECT_TRUE(testing::eventually([&] { return served(other); }, patience, pollInterval)) << whyNotServed(other, *install, requirement);
    EXPECT_TRUE(testing::eventually([&] { return takesTerminationSignals(other); }, patience, pollInterval));
    ::kill(other, SIGTERM);
    int status = 0;
    const bool ended = testing::eventually([&] { return ::waitpid(other, &status, WNOHANG) == other; }, patience, pollInterval);
    if (!ended) {
        ::kill(other, SIGKILL);
        ::waitpid(other, &status, 0);
    }
    ASSERT_TRUE(ended) << "the agent kept running";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status)) : "signal " + std::to_string(WTERMSIG(status)));
}

// An administrator who is not root removes the sample's "Orbit VPN" with the genuine agent: its
// system daemon and its agent in the user's own ~/Library/LaunchAgents are booted out by the
// helper (the daemon in the domain "system", the agent in the user's own "gui/<uid>"), and the app
// and its items go to the Trash.
TEST_F(PelkoAgentEndToEndTest, AnAdministratorRemovesAnAppWithASystemAndAPerUserLaunchJob) {
    // The sample Mac, its home moved to where the user database has the user's.
    const auto user = platform::userRecord(testing::unprivilegedUid);
    ASSERT_TRUE(user && !user->home.empty() && user->home.front() == '/');
    const std::string userHome = user->home;
    // Host programs on host paths.
    const auto runOnHost = [&](const std::string& program, const std::vector<std::string>& arguments) {
        auto launched = [&] {
            fs::ScopedRootOverride hostView("/");
            platform::LaunchOptions options;
            options.executable = program;
            options.arguments = arguments;
            options.standardError = platform::StandardOutput::inherit();
            return platform::ChildProcess::launch(options);
        }();
        return launched && launched->waitFor(patience) &&
               launched->terminationStatus() == platform::TerminationStatus{platform::TerminationStatus::Reason::exit, 0};
    };
    ASSERT_TRUE(runOnHost("/bin/bash", {std::string(PELKO_SOURCE_DIR) + "/samples/layout", root.hostPath("/sample"),
                                        PELKO_PLIST_BINARY}));
    for (const std::string item : {"/Applications/Orbit VPN.app", "/Applications/Orbit VPN Uninstaller.app", "/Library"}) {
        ASSERT_TRUE(fs::move("/sample" + item, item));
    }
    ASSERT_TRUE(fs::move("/sample/Users/demo", userHome));
    ASSERT_TRUE(fs::removeAll("/sample"));
    root.createDirectory(userHome + "/.Trash", 0700);
    ASSERT_TRUE(runOnHost("/bin/chown", {"-R", std::to_string(testing::unprivilegedUid) + ":" +
                                                    std::to_string(testing::unprivilegedGid),
                                         root.hostPath(userHome)}));
    root.setMode("/", 0755);

    // The app as installed: the agent raised, the helper beside it, both signed by the build.
    const std::string staged = PELKO_STAGED_APP;
    const std::string helperPlace = "Contents/Library/PrivilegedHelperTools/PelkoHelper";
    for (const auto& [file, mode] : std::vector<std::pair<std::string, std::uint32_t>>{
             {helperPlace, 0755}, {helperPlace + ".signature", 0644},
             {"Contents/Library/LoginItems/PelkoAgent.app/Contents/MacOS/PelkoAgent.signature", 0644}}) {
        root.createFile("/Applications/Pelko.app/" + file, fs::readHostFile(staged + "/" + file, 1ull << 30).value(), mode);
    }
    const std::string executable = std::string(agentBundle) + "/Contents/MacOS/PelkoAgent";
    testing::installRaised(root, executable);
    root.createTool("/bin/launchctl", "echo \"$@\" >> " + root.hostPath("/launchctl.log"));

    // The helper, with the user's own group as the administrators group.
    auto environment = platform::processEnvironment();
    environment["PELKO_ROOT"] = root.hostRoot();
    environment["TMPDIR"] = "/tmp";
    environment[platform::CodeSigningAnchor::environmentVariable] = PELKO_DEVELOPMENT_PUBLIC_KEY;
    environment["PELKO_ADMINISTRATORS_GROUP"] = "nogroup";
    platform::LaunchOptions helperOptions;
    helperOptions.executable = "/Applications/Pelko.app/" + helperPlace;
    helperOptions.environment = environment;
    helperOptions.standardError = platform::StandardOutput::inherit();
    auto helper = platform::ChildProcess::launch(helperOptions);
    ASSERT_TRUE(helper) << helper.error().description;
    struct Stop {
        platform::ChildProcess& process;
        ~Stop() { process.stop({{SIGTERM, patience}, {SIGKILL, patience}}); }
    } stopHelper{*helper};
    ASSERT_TRUE(testing::eventually([&] {
        return fs::exists("/var/run/pelko/io.munvo.pelko.helper.sock", false) || !helper->isRunning();
    }, patience)) << "the helper never listened";

    // The user's agent, started to open the app as the Finder extension has it opened.
    auto agentEnvironmentOfUser = agentEnvironment(userHome, root.hostPath(userHome + "/presentations.jsonl"));
    agentEnvironmentOfUser[platform::CodeSigningAnchor::environmentVariable] = PELKO_DEVELOPMENT_PUBLIC_KEY;
    const pid_t running = testing::startAsUser(testing::unprivilegedUid, testing::unprivilegedGid, root.hostPath(executable),
                                                {"--open", "/Applications/Orbit VPN.app"}, agentEnvironmentOfUser);
    ASSERT_GT(running, 0);
    const testing::KilledAtEnd endAgent(running);

    const std::string agentPlist = userHome + "/Library/LaunchAgents/com.orbitvpn.client.agent.plist";
    const std::string daemonPlist = "/Library/LaunchDaemons/com.orbitvpn.client.helper.plist";
    const std::string helperTool = "/Library/PrivilegedHelperTools/com.orbitvpn.client.helper";
    const std::string logs = userHome + "/Library/Logs/com.orbitvpn.client";
    const std::string insideLogs = logs + "/com.orbitvpn.client.log";
    testing::runUnprivileged([&] {
        ::setenv("HOME", userHome.c_str(), 1);
        const auto windows = [&] {
            auto text = ui::AccessibilitySocket::windows(running, patience);
            return text ? json::parse(*text) : json::array();
        };
        json window = json::object();
        ASSERT_TRUE(testing::eventually([&] {
            const json shown = windows();
            if (shown.size() != 1 || !findRow(shown[0]["tree"], daemonPlist) || !findRow(shown[0]["tree"], agentPlist)) {
                return false;
            }
            window = shown[0];
            return true;
        }, patience, pollInterval)) << windows().dump();
        // The selection as the agent makes it: the daemon's program in /Library/PrivilegedHelperTools
        // and a log folder with the log inside it among the rest.
        for (const auto& ticked : {agentPlist, daemonPlist, helperTool, logs, insideLogs}) {
            const json* row = findRow(window["tree"], ticked);
            ASSERT_NE(row, nullptr) << ticked;
            EXPECT_TRUE(findNode(*row, "toggle")->value("isOn", false)) << ticked << " is ticked";
        }
        // A helper that checks the agent for the first time, or on a loaded machine, may outlast
        // the executor's one-second question whether it answers ("isn't responding", or the
        // client's own "Helper info timeout" when its timer fires first): the removal is then
        // refused as a whole and asked again, as its user would, until the test's patience runs
        // out. Any other failure ends the asking.
        std::string failure;
        for (const auto giveUp = Clock::now() + patience; Clock::now() < giveUp;) {
            ASSERT_EQ(ui::AccessibilitySocket::pressTitle(running, "Delete …", patience), true);
            ASSERT_TRUE(testing::eventually([&] {
                const json shown = windows();
                return shown.size() == 1 && shown[0]["alerts"].size() == 1;
            }, patience, pollInterval));
            ASSERT_EQ(ui::AccessibilitySocket::pressTitle(running, "Delete …", patience), true);
            // Done when the window closes (nothing failed) or says what failed.
            failure.clear();
            ASSERT_TRUE(testing::eventually([&] {
                const json shown = windows();
                if (shown.empty()) return true;
                for (const auto& alert : shown[0]["alerts"]) {
                    if (alert.value("title", "") == "Delete Failed") failure = alert.value("message", "?");
                }
                return !failure.empty();
            }, patience, pollInterval)) << windows().dump();
            const bool unanswered = failure.find("responding") != std::string::npos ||
                                    failure.find("Helper info timeout") != std::string::npos;
            if (!unanswered) break;
            ASSERT_EQ(ui::AccessibilitySocket::pressTitle(running, "OK", patience), true);
        }
        EXPECT_EQ(failure, "");
    });
    EXPECT_EQ(root.readFile("/launchctl.log"),
              "bootout gui/65534 " + root.hostPath(agentPlist) + "\nbootout system " + root.hostPath(daemonPlist) + "\n");
    for (const auto& moved : {agentPlist, daemonPlist, helperTool, logs, std::string("/Applications/Orbit VPN.app")}) {
        EXPECT_FALSE(fs::lstat(moved)) << moved << " is still in place";
    }
    EXPECT_TRUE(fs::lstat(userHome + "/.Trash/Orbit VPN.app")) << "the app went to the user's Trash";
}

}  // namespace
}  // namespace pelko
