/*
 * Tests for RemovalExecutor, which runs an app-removal plan of quit, bootout, trash, delete,
 * quarantine and open steps through injected collaborators. FakeHelper stands in for the
 * privileged helper and records each request; FakeHelperClient decides whether that helper can be
 * reached and counts pings. ExecutorFixture builds collaborators that record opened URLs and
 * suppression posts into events, and takes its protection rules and helper status from fields each
 * test sets. The tests cover refusals made before any step runs, the helper preflight, reclaimed
 * bytes and clean-up of emptied parent folders, and the order of risky steps. They also cover how
 * nested items are grouped, how quarantine sessions and manifests track items, and how an app that
 * ignores SIGTERM is ended. A final test checks that a plan killed at a random moment leaves each
 * item where it can be found.
 */
#include "system/removal/RemovalExecutor.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/runtime/TestClock.hpp"
#include "platform/services/ServiceRegistry.hpp"
#include "platform/workspace/RunningApplication.hpp"
#include "platform/workspace/Trash.hpp"
#include "system/removal/QuarantineStore.hpp"
#include "testing/ClockDriver.hpp"
#include "testing/MacRoot.hpp"
#include "testing/Unprivileged.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <mutex>
#include <random>

namespace pelko::removalExecutorTest {
namespace {

using namespace std::chrono_literals;
using Type = RemovalOperationType;

// The home folder inside the temporary root; expected messages and Trash paths are built from it.
const std::string home = "/Users/tester";

/// A helper that answers as told, recording what it was asked; `act` may change the disk first.
class FakeHelper final : public PelkoHelperProtocol {
public:
    // Guards calls, which record appends to for every request.
    std::mutex mutex;
    std::vector<std::string> calls;
    // The status every reply reports; false makes each request a refusal.
    bool succeed = true;
    // Passed with each reply; tests compare it with the reason shown in the failure text.
    std::optional<std::string> message;
    bool act = true;  ///< really remove or trash the item (as root would)

    // Records the request as "bootout <domain> <label>"; the refusal test expects "system" and the
    // plist path here.
    void bootoutLaunchdJob(const std::string& domain, const std::string& label, StatusReply reply) override {
        record("bootout " + domain + " " + label);
        reply(succeed, message);
    }
    // Deletes only when it both succeeds and acts, so a refused request leaves the item on disk.
    void removeItem(const std::string& path, StatusReply reply) override {
        record("remove " + path);
        if (succeed && act) (void)fs::removeAll(path);
        reply(succeed, message);
    }
    // Never touches the disk; it only records the request and answers.
    void trashItem(const std::string& path, std::int32_t, StatusReply reply) override {
        record("trash " + path);
        reply(succeed, message);
    }
    // The size queries always answer with failure and zero sizes.
    void directorySize(const std::string&, DirectorySizeReply reply) override { reply(false, 0, 0, std::nullopt); }
    void directoryAllocatedSize(const std::string&, const std::vector<std::string>&, AllocatedSizeReply reply) override {
        reply(false, 0, std::nullopt);
    }
    void record(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
};

class FakeHelperClient final : public RemovalHelperClient {
public:
    std::shared_ptr<FakeHelper> helper = std::make_shared<FakeHelper>();
    bool reachable = true;
    int pings = 0;
    int invalidations = 0;

    // Counts each ping; an unreachable helper answers with failure and the text "Helper connection
    // unavailable".
    void helperInfo(double, PelkoHelperProtocol::HelperInfoReply completion) override {
        ++pings;
        if (reachable) {
            completion(true, std::string("1.0"), std::string("1"), std::nullopt);
        } else {
            completion(false, std::nullopt, std::nullopt, std::string("Helper connection unavailable"));
        }
    }
    // An unreachable helper yields no proxy at all.
    std::shared_ptr<PelkoHelperProtocol> helperProxy() override { return reachable ? helper : nullptr; }
    void invalidateConnection() override { ++invalidations; }
};

/// Records everything the executor does through its collaborators.
struct ExecutorFixture {
    testing::MacRoot root;
    std::shared_ptr<FakeHelperClient> helperClient = std::make_shared<FakeHelperClient>();
    platform::AppServiceStatus status = platform::AppServiceStatus::enabled;
    std::vector<std::string> events;  ///< opens, suppression posts (with whether the item was still there)
    std::vector<ProtectedItemRule> rules;

    explicit ExecutorFixture(testing::MacRootOptions options = {}) : root(std::move(options)) {}

    // Built fresh on each call, with the guard taken from the rules at that moment, so a test must
    // set rules before it executes.
    RemovalExecutorCollaborators collaborators() {
        RemovalExecutorCollaborators c;
        c.protectedMutationGuard = ProtectedItemsMutationGuard(ProtectionEvaluator{rules});
        c.helperClient = helperClient;
        // Read when the executor asks, so a change to status after collaborators() still takes
        // effect.
        c.helperStatus = [this] { return status; };
        // Records the URL and reports success without opening anything.
        c.openURL = [this](const URL& url) {
            events.push_back("open " + url.path());
            return true;
        };
        // Each URL is tagged (here) or (gone) at the moment of the post; this is how the tests
        // tell a post made before a move from one made after it. Seconds are truncated to an int,
        // so 30.0 shows as 30.
        c.postSuppression = [this](const std::vector<URL>& urls, const std::vector<std::string>& names, double seconds) {
            std::string e = "suppress";
            for (const auto& u : urls) e += " " + u.path() + (fs::exists(u.path(), false) ? "(here)" : "(gone)");
            for (const auto& n : names) e += " name:" + n;
            e += " " + std::to_string(static_cast<int>(seconds));
            events.push_back(e);
        };
        return c;
    }
    // Every plan gets the app Tool with bundle id com.example.tool, and appInspector as the
    // quarantine source, which the quarantine test checks in the manifest.
    RemovalExecutionReport execute(std::vector<RemovalOperationPreview> operations, AppCleanupMode mode = AppCleanupMode::aggressive) {
        AppRemovalPlanPreview plan;
        plan.mode = mode;
        plan.app.name = "Tool";
        plan.app.bundleID = "com.example.tool";
        plan.operations = std::move(operations);
        plan.quarantineSource = QuarantineSource::appInspector;
        return RemovalExecutor(collaborators()).execute(plan);
    }
};

// A path ending in "/" becomes a folder URL; admin is passed through as the operation's admin
// flag.
RemovalOperationPreview op(Type type, std::vector<std::string> paths, bool admin = false) {
    std::vector<URL> urls;
    for (auto& p : paths) urls.push_back(URL(p, p.ends_with("/")));
    return RemovalOperationPreview(type, std::move(urls), true, admin, std::nullopt);
}

// A folder rule whose original and normalized paths are both the given path, with a fresh id.
ProtectedItemRule folderRule(const std::string& path) {
    return ProtectedItemRule{.id = platform::UUID(),
                             .kind = ProtectedItemKind::folder,
                             .displayName = std::string(fs::lastPathComponent(path)),
                             .originalPath = path,
                             .normalizedPath = path,
                             .createdAt = {}};
}

// The protected folder sits in the second operation, yet the plan is refused before the first one
// runs.
TEST(RemovalExecutorTest, APlanTouchingAProtectedItemIsRefusedWhole) {
    ExecutorFixture f;
    f.root.createFile(home + "/Keep/notes.txt");
    f.rules = {folderRule(home + "/Keep")};
    const auto report = f.execute({op(Type::openUninstaller, {"/Applications/Tool Uninstaller.app/"}),
                                   op(Type::moveToTrash, {home + "/Keep/"})});
    EXPECT_TRUE(report.results.empty());
    // The refusal names the protected item by its display name, the folder's last path component.
    EXPECT_EQ(report.failures, (std::vector<std::string>{"This action is blocked because “Keep” is protected in Pelko Settings."}));
    EXPECT_TRUE(f.events.empty()) << "nothing was opened";
    EXPECT_TRUE(fs::exists(home + "/Keep/notes.txt"));
    // Start and finish times are still set on a refused plan.
    EXPECT_LE(report.startedAt, report.finishedAt);
}

// An empty plan pings no helper and does not even create the quarantine base folder.
TEST(RemovalExecutorTest, AnEmptyPlanDoesNothing) {
    ExecutorFixture f;
    const auto report = f.execute({});
    EXPECT_TRUE(report.results.empty() && report.failures.empty() && report.cleanedPaths.empty());
    EXPECT_EQ(report.reclaimedBytes, 0);
    EXPECT_EQ(f.helperClient->pings, 0);
    EXPECT_FALSE(fs::exists(QuarantineManager().baseURL().path()));
}

// The production executor: the helper's registration from the shared service management, the
// ping through a real helper client that finds no helper socket.
TEST(RemovalExecutorTest, ANonDeletableItemWithoutAHelperRefusesThePlan) {
    // Traversable, so the unprivileged user can reach the read-only folder's file.
    testing::MacRoot root({.traversable = true});
    root.createFile(home + "/ReadOnly/file.txt", "keep me");
    // 0555 stops a user without root rights from deleting inside the folder, so the delete needs
    // the helper.
    root.setMode(home + "/ReadOnly", 0555);
    const std::string sentence = "Deleting requires admin access for " + home +
                                 "/ReadOnly/file.txt. Install or repair PelkoHelper in Settings → Permissions and try again. ";
    struct Case {
        platform::AppServiceStatus status;
        std::string reason;
    };
    // notRegistered leads to a ping that finds no helper and reports the connection text;
    // requiresApproval gives the approval sentence instead.
    const Case cases[] = {
        {platform::AppServiceStatus::notRegistered, "Helper connection unavailable"},
        {platform::AppServiceStatus::requiresApproval, "The helper was denied in System Settings. Allow it and try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        platform::RecordingServiceManagement services;
        // The helper's registration reports this case's status to the default executor.
        services.scriptDaemon("io.munvo.pelko.helper.plist", {.status = c.status});
        // Installs the recording services for the rest of this loop pass.
        platform::ScopedServiceManagement scoped(services);
        testing::runUnprivileged([&] {
            AppRemovalPlanPreview plan;
            plan.operations = {op(Type::deleteItems, {home + "/ReadOnly/file.txt"})};
            // The default collaborators, not the fixture's fakes.
            const auto report = RemovalExecutor().execute(plan);
            EXPECT_TRUE(report.results.empty());
            ASSERT_EQ(report.failures.size(), 1u);
            // The failure carries a bracketed tag before the sentence; the sanitizing function
            // strips that tag for display.
            EXPECT_EQ(report.failures[0], "[pelko-helper-required]" + sentence + c.reason);
            EXPECT_EQ(pelkoSanitizedRemovalFailureMessage(report.failures[0]), sentence + c.reason);
        });
        // Checked after leaving the unprivileged block: the file was not touched.
        EXPECT_EQ(root.readFile(home + "/ReadOnly/file.txt"), "keep me");
    }
}

// A status that already rules the helper out ends the plan before any ping.
TEST(RemovalExecutorTest, PreflightNamesTheReasonTheHelperCannotBeUsed) {
    ExecutorFixture f;
    f.root.createDirectory("/Applications/Tool.app");
    f.status = platform::AppServiceStatus::requiresApproval;
    // The executor sends this trash step to the helper; with the helper awaiting approval the
    // whole plan is refused.
    const auto report = f.execute({op(Type::moveToTrash, {"/Applications/Tool.app/"})});
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0], "[pelko-helper-required]Deleting requires admin access for /Applications/Tool.app. "
                                  "Install or repair PelkoHelper in Settings → Permissions and try again. The helper was "
                                  "denied in System Settings. Allow it and try again.");
    // No ping was made: the status alone decided.
    EXPECT_EQ(f.helperClient->pings, 0);
    EXPECT_TRUE(fs::exists("/Applications/Tool.app"));
}

// Reclaimed bytes are the allocated sizes of everything deleted, hidden files included, and
// emptied parents are removed up to a folder that must stay.
TEST(RemovalExecutorTest, DeletingReclaimsAllocatedBytesAndCleansUpBelowTheLibraryFolders) {
    ExecutorFixture f;
    f.root.createFileOfSize(home + "/Library/Caches/vendor/x/.hidden", 5000);
    f.root.createFileOfSize(home + "/Library/Caches/vendor/x/f", 12000);
    // Allocated size, not file length, so the expected value comes from lstat after the files are
    // written.
    const std::int64_t expected = fs::lstat(home + "/Library/Caches/vendor/x/.hidden")->allocatedSize +
                                  fs::lstat(home + "/Library/Caches/vendor/x/f")->allocatedSize;
    const auto report = f.execute({op(Type::deleteItems, {home + "/Library/Caches/vendor/x/"})});
    EXPECT_TRUE(report.failures.empty()) << report.failures[0];
    EXPECT_EQ(report.reclaimedBytes, expected);
    // vendor is left empty and removed; Caches is a stop and stays.
    EXPECT_EQ(report.cleanedPaths, (std::vector<std::string>{home + "/Library/Caches/vendor"}));
    EXPECT_TRUE(fs::isDirectory(home + "/Library/Caches"));
    ASSERT_EQ(report.results.size(), 1u);
    EXPECT_TRUE(report.results[0].succeeded);
}

// cleanupStops lists the folders a clean-up must not remove, deepest first; for the cases here
// that is a standard folder or a folder directly under home or the root.
TEST(RemovalExecutorTest, CleanupStopsAtTheFoldersEveryoneExpectsToStay) {
    testing::MacRoot root;
    const std::pair<std::string, std::string> cases[] = {
        // item, the deepest folder a clean-up may not remove
        {home + "/Desktop/file", home + "/Desktop"},
        {home + "/Library/LaunchAgents/x.plist", home + "/Library/LaunchAgents"},
        {home + "/Library/Caches/vendor/x", home + "/Library/Caches"},
        {home + "/Projects/a/b/c", home + "/Projects"},
        {"/Library/Application Support/Vendor/x", "/Library/Application Support"},
        {"/Applications/Tool.app", "/Applications"},
        {"/opt/vendor/lib/x", "/opt"},
    };
    for (const auto& [item, deepest] : cases) {
        SCOPED_TRACE(item);
        const auto stops = RemovalExecutor::cleanupStops(URL(item, false));
        ASSERT_FALSE(stops.empty());
        EXPECT_EQ(stops.front().path(), deepest);
    }
    // The mend in action: emptying ~/Desktop keeps ~/Desktop.
    ExecutorFixture f;
    f.root.createFile(home + "/Desktop/only.txt");
    const auto report = f.execute({op(Type::deleteItems, {home + "/Desktop/only.txt"})});
    EXPECT_TRUE(report.cleanedPaths.empty());
    EXPECT_TRUE(fs::isDirectory(home + "/Desktop"));
}

// An app bundle, named here with an upper-case extension, gets a suppression post before it moves
// and another after; a plain file gets none.
TEST(RemovalExecutorTest, TrashingAnAppIsAnnouncedBeforeAndAfterTheMove) {
    ExecutorFixture f;
    f.root.createFile(home + "/Apps/Tool.APP/Contents/Info.plist");
    // The Trash already holds the name, so the app must land under a unique one.
    f.root.createFile(home + "/.Trash/Tool.APP");
    f.root.createFile(home + "/Docs/plain.txt");
    const auto report = f.execute({op(Type::moveToTrash, {home + "/Apps/Tool.APP/", home + "/Docs/plain.txt"})});
    EXPECT_TRUE(report.failures.empty());
    // The taken name gains a counter before the extension, giving "Tool 2.APP".
    EXPECT_TRUE(fs::isDirectory(home + "/.Trash/Tool 2.APP")) << "a unique name in the Trash";
    EXPECT_TRUE(fs::exists(home + "/.Trash/plain.txt"));
    // The first post carries only the name; the second carries the old path, now gone, and the new
    // place in the Trash, now present.
    EXPECT_EQ(f.events, (std::vector<std::string>{
                            "suppress name:Tool.APP 30",
                            "suppress " + home + "/Apps/Tool.APP(gone) " + home + "/.Trash/Tool 2.APP(here) name:Tool.APP 30",
                        }))
        << "the first message goes out while the app is still in place; a plain file posts nothing";
    // Apps is left empty but is a folder directly in home, so it stays.
    EXPECT_TRUE(report.cleanedPaths.empty()) << "a folder directly in the home stays, even empty";
    EXPECT_TRUE(fs::isDirectory(home + "/Apps"));
}

// An operation's risky items run before its plain ones, and a failure that needs the helper ends
// the plan, so the cache file listed first is never touched.
TEST(RemovalExecutorTest, RiskyItemsRunFirstAndAHelperRequiredFailureStopsThePlan) {
    ExecutorFixture f;
    f.root.createDirectory("/Applications/Tool.app");
    f.root.createFile(home + "/Library/Caches/tool/c");
    f.helperClient->helper->succeed = false;
    // The helper refuses, so the fallback for the app fails too.
    f.helperClient->helper->message = "Path not allowed";
    RemovalExecutorCollaborators c = f.collaborators();
    // Only the app's own trash attempt fails, with EIO, which sends it to the helper; any other
    // path goes to the real Trash.
    c.trashItem = [](std::string_view path) -> fs::Result<std::string> {
        if (path == "/Applications/Tool.app") return platform::Error::posix(EIO);
        return platform::trashItem(path);
    };
    AppRemovalPlanPreview plan;
    plan.operations = {op(Type::moveToTrash, {home + "/Library/Caches/tool/c", "/Applications/Tool.app/"})};
    const auto report = RemovalExecutor(c).execute(plan);
    ASSERT_EQ(report.results.size(), 1u) << "the cache item never ran";
    // The app step ran but moved nothing, so its result lists no URLs.
    EXPECT_TRUE(report.results[0].urls.empty()) << "the app step ran and trashed nothing";
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0], "[pelko-helper-required]Move to Trash requires admin access for /Applications/Tool.app. "
                                  "Install or repair PelkoHelper in Settings → Permissions and try again. Path not allowed");
    EXPECT_TRUE(fs::exists(home + "/Library/Caches/tool/c"));
    // The helper was asked once, for the app; the cache item never reached any step.
    EXPECT_EQ(f.helperClient->helper->calls, (std::vector<std::string>{"trash /Applications/Tool.app"}));
}

// A folder and an item inside it, both listed in one file operation, in either order: the item goes
// with its folder and is no step of its own (alone, it would find itself gone, or be moved apart
// from its folder). A sibling whose name merely begins as the folder's is an item of its own.
TEST(RemovalExecutorTest, AnItemInsideAFolderOfTheSameOperationGoesWithTheFolder) {
    // The sibling's name starts with the folder's name but it is not inside the folder; it must
    // still get a step of its own.
    const std::string folder = home + "/Library/Logs/com.example.tool";
    const std::string inside = folder + "/tool.log";
    const std::string sibling = folder + ".log";
    struct Case {
        const char* name;
        Type type;
        bool admin;
    };
    const Case cases[] = {
        {"trash as an administrator", Type::moveToTrash, true},
        {"trash", Type::moveToTrash, false},
        {"delete as an administrator", Type::deleteItems, true},
        {"delete", Type::deleteItems, false},
        {"quarantine", Type::moveToQuarantine, false},
    };
    for (const auto& c : cases) {
        for (const bool folderFirst : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (folderFirst ? ", folder first" : ", item first"));
            ExecutorFixture f;
            f.root.createFile(inside, "log");
            f.root.createFile(sibling, "other");
            // Both orders are tried, so a parent listed after its child still takes the child
            // along.
            const auto paths = folderFirst ? std::vector<std::string>{folder + "/", inside, sibling}
                                           : std::vector<std::string>{inside, sibling, folder + "/"};
            const auto report = f.execute({op(c.type, paths, c.admin)});
            EXPECT_EQ(report.failures, std::vector<std::string>{});
            std::vector<std::string> handled;
            for (const auto& result : report.results) {
                EXPECT_FALSE(result.urls.empty()) << "a step that found nothing to do";
                // Standardized, so a folder URL with a trailing slash compares equal to the plain
                // path.
                for (const auto& url : result.urls) handled.push_back(url.standardizedFileURL().path());
            }
            std::sort(handled.begin(), handled.end());
            // Exactly two steps: the folder, carrying its inner file, and the sibling.
            EXPECT_EQ(handled, (std::vector<std::string>{folder, sibling}));
            for (const auto& path : {folder, inside, sibling}) {
                // lstat, so a link left behind would count as still in place.
                EXPECT_FALSE(fs::lstat(path)) << path << " is still in place";
            }
        }
    }
    // A link to a folder goes alone: what lies below its path is another folder's item, listed too.
    ExecutorFixture f;
    f.root.createFile(home + "/Library/Logs/archive/old.log", "log");
    // The Logs folder path becomes a link to archive, so folder/old.log reaches a file that really
    // lives in archive.
    f.root.createSymlink(folder, home + "/Library/Logs/archive");
    // The link is trashed as itself, and old.log reached through it is handled as an item of its
    // own rather than going with the link.
    const auto report = f.execute({op(Type::moveToTrash, {folder + "/old.log", folder})});
    EXPECT_EQ(report.failures, std::vector<std::string>{});
    EXPECT_FALSE(fs::lstat(home + "/Library/Logs/archive/old.log"));
    // Both the real file under archive and the link are gone.
    EXPECT_FALSE(fs::lstat(folder));
}

TEST(RemovalExecutorTest, APermissionErrorSendsTheItemToTheHelper) {
    // Traversable, so the unprivileged user can reach the log in the read-only folder.
    ExecutorFixture f({.traversable = true});
    f.root.createFileOfSize(home + "/Library/Logs/tool/big.log", 9000);
    // 0555 on the parent makes the user's own delete fail with a permission error.
    f.root.setMode(home + "/Library/Logs/tool", 0555);
    // Measured before the plan runs; the helper below never deletes, so the report can only have
    // this size from before the request.
    const std::int64_t bytes = fs::lstat(home + "/Library/Logs/tool/big.log")->allocatedSize;
    f.helperClient->helper->act = false;  // the helper runs as root; here it only answers
    testing::runUnprivileged([&] {
        AppRemovalPlanPreview plan;
        plan.operations = {op(Type::deleteItems, {home + "/Library/Logs/tool/big.log"})};
        const auto report = RemovalExecutor(f.collaborators()).execute(plan);
        EXPECT_TRUE(report.failures.empty()) << report.failures[0];
        EXPECT_EQ(report.reclaimedBytes, bytes);
        EXPECT_EQ(f.helperClient->helper->calls, (std::vector<std::string>{"remove " + home + "/Library/Logs/tool/big.log"}));
        // Exactly one ping, from the preflight; the step itself asks for the proxy without pinging
        // an enabled helper.
        EXPECT_EQ(f.helperClient->pings, 1) << "the preflight pings once; an enabled daemon is not pinged at the step";
    });
}

// The helper refuses what it will not do for this user with "Not permitted": each item it refused
// is reported with that reason, as for any failure of the helper, and counts as not done.
TEST(RemovalExecutorTest, ItemsTheHelperRefusesAreReportedWithItsReason) {
    // The retry sentence ends with the helper's own reason.
    const std::string retry = " Install or repair PelkoHelper in Settings → Permissions and try again. Not permitted";
    struct Case {
        RemovalOperationPreview operation;
        std::string item;
        std::string call;     ///< what the helper was asked
        std::string failure;  ///< as the report gives it
    };
    // The trash and delete failures get the bracketed tag and sentence; the bootout failure
    // reports only the helper's reason.
    const Case cases[] = {
        {op(Type::moveToTrash, {"/Applications/Tool.app/"}, true), "/Applications/Tool.app",
         "trash /Applications/Tool.app",
         "[pelko-helper-required]Move to Trash requires admin access for /Applications/Tool.app." + retry},
        {op(Type::deleteItems, {home + "/ReadOnly/file.txt"}), home + "/ReadOnly/file.txt",
         "remove " + home + "/ReadOnly/file.txt",
         "[pelko-helper-required]Deleting requires admin access for " + home + "/ReadOnly/file.txt." + retry},
        {op(Type::bootoutLaunchd, {"/Library/LaunchDaemons/com.example.tool.plist"}, true),
         "/Library/LaunchDaemons/com.example.tool.plist", "bootout system /Library/LaunchDaemons/com.example.tool.plist",
         "Not permitted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // Traversable, so the unprivileged user can reach the items the helper is asked about.
        ExecutorFixture f({.traversable = true});
        f.root.createFile("/Applications/Tool.app/Contents/Info.plist", "x");
        f.root.createFile(home + "/ReadOnly/file.txt", "keep me");
        // Makes the user's own delete fail, so the file goes to the helper.
        f.root.setMode(home + "/ReadOnly", 0555);
        f.root.createFile("/Library/LaunchDaemons/com.example.tool.plist", "x");
        f.helperClient->helper->succeed = false;
        f.helperClient->helper->message = "Not permitted";
        // A user who is not root: the items are not this user's to change, so they go to the helper.
        testing::runUnprivileged([&] {
            const auto report = RemovalExecutor(f.collaborators()).execute(AppRemovalPlanPreview{.operations = {c.operation}});
            EXPECT_EQ(f.helperClient->helper->calls, std::vector<std::string>{c.call});
            // One failure, and the same text also becomes the step's result message.
            EXPECT_EQ(report.failures, std::vector<std::string>{c.failure});
            ASSERT_EQ(report.results.size(), 1u);
            EXPECT_FALSE(report.results[0].succeeded);
            EXPECT_EQ(report.results[0].message, c.failure);
            // A refused item reclaims nothing.
            EXPECT_EQ(report.reclaimedBytes, 0);
        });
        // Checked after the unprivileged block: each refused item is still on disk.
        EXPECT_TRUE(fs::exists(c.item));
    }
}

// Quarantined items go into one session whose manifest keeps each original path and mode; a later
// delete by original path finds and removes them there.
TEST(RemovalExecutorTest, QuarantinedItemsAreListedAndDeletableByTheirOriginalPaths) {
    ExecutorFixture f;
    f.root.createFile(home + "/Library/Caches/tool/a", "a", 0640);
    f.root.createFile(home + "/Library/Caches/tool/b", "b", 0600);
    // An item outside home is quarantined as well; it is the third entry.
    f.root.createFile("/tmp/outside.txt", "o");
    const auto report = f.execute({op(Type::moveToQuarantine, {home + "/Library/Caches/tool/a", home + "/Library/Caches/tool/b",
                                                                "/tmp/outside.txt", home + "/missing"})});
    // The missing item is the only failure; the other three are quarantined.
    EXPECT_EQ(report.failures, (std::vector<std::string>{"Item no longer exists: " + home + "/missing"}));
    // tool is left empty and removed; Caches is a stop.
    EXPECT_EQ(report.cleanedPaths, (std::vector<std::string>{home + "/Library/Caches/tool"}));
    const auto sessions = QuarantineStore().listSessions();
    ASSERT_EQ(sessions.size(), 1u);
    const auto& manifest = sessions[0].manifest;
    EXPECT_EQ(manifest.appName, "Tool");
    EXPECT_EQ(manifest.appBundleID, "com.example.tool");
    EXPECT_EQ(manifest.source, QuarantineSource::appInspector);
    ASSERT_EQ(manifest.entries.size(), 3u);
    // The manifest keeps the original 0640, while the copy in the quarantine has mode 0.
    EXPECT_EQ(manifest.entries[0].originalPermissions, 0640);
    EXPECT_EQ(fs::lstat(manifest.entries[0].quarantinePath)->permissions(), 0u);

    // Deleting one original path rewrites the manifest without it; deleting the rest removes the session.
    auto partial = f.execute({op(Type::deleteItems, {home + "/Library/Caches/tool/a"})});
    EXPECT_TRUE(partial.failures.empty());
    // The delete of a quarantined item is carried out on its copy but not listed among the deleted
    // URLs.
    EXPECT_TRUE(partial.results[0].urls.empty()) << "quarantined items are not listed as deleted";
    auto after = QuarantineStore().session(sessions[0].url);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->manifest.entries.size(), 2u);
    // The remaining entries keep their order, so b moves up to the first place.
    EXPECT_EQ(after->manifest.entries[0].originalPath, home + "/Library/Caches/tool/b");
    EXPECT_FALSE(fs::exists(manifest.entries[0].quarantinePath));
    auto rest = f.execute({op(Type::deleteItems, {home + "/Library/Caches/tool/b", "/tmp/outside.txt"})});
    EXPECT_TRUE(rest.failures.empty());
    // Once every entry is deleted, the session folder goes too.
    EXPECT_FALSE(fs::exists(sessions[0].url.path()));
}

// A session that a delete cannot take away (a stray file in it, or an item whose deletion fails)
// stays with a manifest that lists exactly what it still holds, so a restore misses nothing.
TEST(RemovalExecutorTest, ASessionThatStaysAfterADeleteListsExactlyWhatItHolds) {
    // Each case leaves the session on disk after a delete and checks that its manifest then lists
    // exactly the entries whose copies still exist.
    struct Case {
        const char* name;
        bool strayFile;     // a file the manifest does not list lies in the session
        bool aUndeletable;  // a holds a folder of root's, which the user cannot empty
        bool cKept;         // c is quarantined too, and not asked for
        std::vector<std::string> listedAfter;  // original names the manifest lists after the delete
        const char* failurePrefix;
    };
    // A stray file keeps an otherwise empty session, with no entries left; a failed deletion keeps
    // a listed, and c, never asked for, stays listed as well.
    const Case cases[] = {
        {"a stray file", true, false, false, {}, "Couldn’t remove quarantine session: Tool: "},
        {"a deletion that fails", false, true, false, {"a"}, "Failed to delete quarantine: "},
        {"a deletion that fails beside an entry not asked for", false, true, true, {"a", "c"},
         "Failed to delete quarantine: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Traversable, so the unprivileged user can reach the tool folder.
        ExecutorFixture f({.traversable = true});
        const std::string tool = home + "/Library/Caches/tool";
        f.root.createDirectory(tool + "/a");
        // Created before the owner change below and not included in it, so the locked folder stays
        // root's and the user cannot empty it.
        if (c.aUndeletable) f.root.createFile(tool + "/a/locked/file", "root's");
        // From a up to the home folder, every folder goes to the unprivileged user; a's contents
        // other than locked are created later by that user.
        for (std::string p = tool + "/a"; p != "/Users"; p = fs::deletingLastPathComponent(p)) {
            f.root.setOwner(p, testing::unprivilegedUid, testing::unprivilegedGid);
        }
        // Everything from here on runs as the unprivileged user, so the locked folder really
        // resists deletion.
        testing::runUnprivileged([&] {
            f.root.createFile(tool + "/a/inner", "inner of a");
            f.root.createFile(tool + "/b", "b");
            f.root.createFile(tool + "/c", "c");
            std::vector<std::string> quarantined{tool + "/a", tool + "/b"};
            if (c.cKept) quarantined.push_back(tool + "/c");
            ASSERT_TRUE(f.execute({op(Type::moveToQuarantine, quarantined)}).failures.empty());
            const auto sessions = QuarantineStore().listSessions();
            ASSERT_EQ(sessions.size(), 1u);
            const URL session = sessions[0].url;
            if (c.strayFile) f.root.createFile(session.path() + "/stray.txt", "listed nowhere");

            // Asks for a and b only; c, when quarantined, must stay listed.
            const auto report = f.execute({op(Type::deleteItems, {tool + "/a", tool + "/b"})});
            ASSERT_EQ(report.failures.size(), 1u);
            EXPECT_TRUE(report.failures[0].starts_with(c.failurePrefix)) << report.failures[0];
            const auto after = QuarantineStore().session(session);
            ASSERT_TRUE(after.has_value()) << "the session stays, with a manifest";
            std::vector<std::string> listed;
            for (const auto& entry : after->manifest.entries) {
                listed.emplace_back(fs::lastPathComponent(entry.originalPath));
                // Every listed entry must still have its copy, so a restore can bring it back.
                EXPECT_TRUE(fs::exists(entry.quarantinePath, false)) << entry.quarantinePath << " is listed but gone";
            }
            EXPECT_EQ(listed, c.listedAfter);

            // The restore brings back exactly what the manifest lists and fails on nothing.
            const auto restored = QuarantineStore().restore(*after);
            EXPECT_TRUE(restored.failures.empty()) << restored.failures.front();
            EXPECT_EQ(restored.restored, static_cast<std::int64_t>(c.listedAfter.size()));
            EXPECT_FALSE(fs::exists(tool + "/b", false)) << "deleted on purpose";
            if (c.aUndeletable) {
                EXPECT_TRUE(fs::exists(tool + "/a/locked/file", false)) << "what was left of a is back";
            }
            if (c.cKept) {
                EXPECT_EQ(f.root.readFile(tool + "/c"), "c");
            }
        });
    }
}

// A delete that finds an item through a manifest checks that entry's quarantine path before acting
// on it.
TEST(RemovalExecutorTest, ManifestPathsAreCheckedBeforeADeleteActsOnThem) {
    ExecutorFixture f;
    f.root.createFile("/Victim/precious", "x");
    const URL session = *QuarantineManager().createSessionDirectory(AppCleanupMode::removeApp);
    // The entry's quarantine path climbs out of the session toward /Victim/precious, and its
    // original path does not exist on disk.
    QuarantineManifest forged{.id = "F", .appName = "Forged", .appBundleID = std::nullopt, .mode = AppCleanupMode::removeApp,
                              .source = std::nullopt, .createdAt = {},
                              .entries = {QuarantineEntry{.originalPath = home + "/gone",
                                                          .quarantinePath = session.path() + "/../../../../../../../Victim/precious",
                                                          .size = std::nullopt, .isDirectory = false,
                                                          .originalPermissions = std::nullopt}}};
    ASSERT_TRUE(QuarantineManager().writeManifest(forged, session).ok());
    // The delete finds the item only through the manifest's original path.
    const auto report = f.execute({op(Type::deleteItems, {home + "/gone"})});
    ASSERT_EQ(report.failures.size(), 1u);
    // The entry is refused with the "Refused: " prefix and nothing outside the session is removed.
    EXPECT_TRUE(report.failures[0].starts_with("Refused: ")) << report.failures[0];
    EXPECT_EQ(f.root.readFile("/Victim/precious"), "x");
}

// Quarantine a, trash t, quarantine b: during the Trash step the session folder stops taking a new
// manifest and, in one case, an app puts a new item at a's place. b's step then cannot list b and
// puts a back where it can; what cannot go back stays listed, and the report says which is which.
TEST(RemovalExecutorTest, AManifestThatStopsBeingWritableLosesNothingAndTheReportMatchesTheDisk) {
    // Runs once with a's place left free and once with a new file put there during the Trash step.
    for (const bool placeTaken : {false, true}) {
        SCOPED_TRACE(placeTaken ? "a's place taken again" : "a's place free");
        ExecutorFixture f({.traversable = true});
        // The home folder is created and handed to the unprivileged user, so that user can create
        // everything under it.
        f.root.createDirectory(home);
        f.root.setOwner(home, testing::unprivilegedUid, testing::unprivilegedGid);
        const std::string a = home + "/Library/Caches/tool/a", b = home + "/Library/Caches/tool/b";
        const std::string t = home + "/Documents/t.txt";
        testing::runUnprivileged([&] {
            f.root.createFile(a, "contents of a", 0640);
            f.root.createFile(b, "contents of b", 0600);
            f.root.createFile(t, "t");
            RemovalExecutorCollaborators c = f.collaborators();
            std::string session;
            c.trashItem = [&](std::string_view path) {
                // Taken from the only session, which a's step created; this runs when the executor
                // first calls trashItem.
                session = QuarantineStore().listSessions().at(0).url.path();
                // From here on no new manifest can be written in the session, so b's step cannot
                // add b.
                f.root.setMode(session, 0555);
                // Occupies a's original place, so a cannot be put back later.
                if (placeTaken) f.root.createFile(a, "the app's new a");
                return platform::trashItem(path);
            };
            AppRemovalPlanPreview plan;
            plan.app.name = "Tool";
            plan.operations = {op(Type::moveToQuarantine, {a}), op(Type::moveToTrash, {t}), op(Type::moveToQuarantine, {b})};
            const auto report = RemovalExecutor(c).execute(plan);
            // Write access comes back after the run, so the checks and restores below can change
            // the session.
            f.root.setMode(session, 0755);

            // b's step found it could not list b and left b in place.
            EXPECT_EQ(f.root.readFile(b), "contents of b") << "b was never moved";
            EXPECT_EQ(f.root.readFile(home + "/.Trash/t.txt"), "t");
            ASSERT_EQ(report.results.size(), 3u);
            // b's step moved nothing, so its result lists no URLs.
            EXPECT_TRUE(report.results[2].urls.empty());
            ASSERT_FALSE(report.failures.empty());
            // The first failure says the manifest could not be written.
            EXPECT_TRUE(report.failures[0].starts_with("Couldn’t write quarantine manifest: ")) << report.failures[0];
            const auto sessions = QuarantineStore().listSessions();
            if (placeTaken) {
                EXPECT_EQ(f.root.readFile(a), "the app's new a");
                // a could not go back, so its step still reports it as quarantined.
                EXPECT_EQ(report.results[0].urls, (std::vector<URL>{URL::file(a)})) << "a is still in the quarantine";
                // The report names both a's original path and the place in the session where it
                // stays.
                EXPECT_NE(std::find(report.failures.begin(), report.failures.end(),
                                    "Couldn’t put back " + a + "; it stays in " + session + "/Library/Caches/tool/a"),
                          report.failures.end());
                // The old manifest, which lists a, is still valid, so the session stays listed.
                ASSERT_EQ(sessions.size(), 1u) << "the session that holds a stays, listing it";
                ASSERT_EQ(sessions[0].manifest.entries.size(), 1u);
                EXPECT_EQ(sessions[0].manifest.entries[0].originalPath, a);
                const auto restored = QuarantineStore().restore(sessions[0]);
                // The restore finds a's place taken and puts a beside it under a free name.
                EXPECT_EQ(restored.renamed, (std::vector<std::string>{home + "/Library/Caches/tool/a (Quarantine)"}));
                EXPECT_EQ(f.root.readFile(home + "/Library/Caches/tool/a (Quarantine)"), "contents of a");
            } else {
                EXPECT_EQ(f.root.readFile(a), "contents of a");
                EXPECT_EQ(fs::lstat(a)->permissions(), 0640u);
                // a went back, so its step no longer lists it and reports no success.
                EXPECT_TRUE(report.results[0].urls.empty()) << "a is back, no longer quarantined";
                EXPECT_FALSE(report.results[0].succeeded);
                EXPECT_EQ(report.results[0].message, "Put back where it was: " + a);
                // The manifest could not be rewritten: the old one lists a, which is back in place.
                for (const auto& s : sessions) EXPECT_EQ(QuarantineStore().restore(s).restored, 1);
            }
            // Both cases end with no session left: one emptied by the executor, the other by the
            // restore.
            EXPECT_TRUE(QuarantineStore().listSessions().empty());
        });
    }
}

/// The one real child process, listed under "com.example.tool" until it has been reaped.
class ChildApplication final : public platform::ApplicationProcesses {
public:
    // Only this child is ever reported, and only for the bundle id com.example.tool.
    explicit ChildApplication(pid_t child) : child_(child) {}
    std::vector<platform::RunningApplication> runningApplications(std::string_view bundleID) override {
        std::vector<platform::RunningApplication> apps;
        // waitpid with WNOHANG returns 0 while the child has not yet ended, so the child is listed
        // only until it is reaped.
        if (bundleID == "com.example.tool" && ::waitpid(child_, nullptr, WNOHANG) == 0) apps.push_back({.processIdentifier = child_});
        return apps;
    }
    // A plain quit request, which the child ignores.
    bool terminate(const platform::RunningApplication& app) override { return ::kill(app.processIdentifier, SIGTERM) == 0; }
    // SIGKILL, which the child can neither block nor ignore.
    bool forceTerminate(const platform::RunningApplication& app) override { return ::kill(app.processIdentifier, SIGKILL) == 0; }
    bool isRunning(const platform::RunningApplication&) override { return ::waitpid(child_, nullptr, WNOHANG) == 0; }
    // Opening is never expected here; -1 is returned as the process id.
    fs::Result<pid_t> openApplication(const URL&, const std::vector<std::string>&) override { return pid_t{-1}; }

private:
    pid_t child_;
};

TEST(RemovalExecutorTest, AQuitStepForcesAnAppThatIgnoresTheRequest) {
    ExecutorFixture f;
    // The child is born with the request blocked: ignoring it only once the child has run would
    // let an early request end it.
    sigset_t term, previous;
    // SIGTERM stays blocked from before the fork until the child has set it to be ignored.
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &previous), 0);
    // The child inherits the blocked mask, so a SIGTERM sent early stays pending instead of ending
    // it.
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGTERM, SIG_IGN);
        // The child waits forever; only SIGKILL ends it.
        for (;;) ::pause();
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_GE(child, 0);
    ChildApplication apps(child);
    // A test clock, so the grace period passes without real waiting.
    auto clock = std::make_shared<platform::TestClock>();
    RemovalExecutorCollaborators c = f.collaborators();
    // The terminator watches the child through ChildApplication and waits on the test clock.
    c.processTerminator = ProcessTerminator(&apps, clock);
    AppRemovalPlanPreview plan;
    plan.app.name = "Tool";
    plan.app.bundleID = "com.example.tool";
    plan.operations = {op(Type::terminateApp, {"/Applications/Tool.app/"})};
    const auto began = clock->now();
    // drive advances the test clock while execute waits.
    const auto report = testing::drive(*clock, [&] { return RemovalExecutor(c).execute(plan); });
    // Exactly five seconds pass on the test clock before the forced kill.
    EXPECT_EQ(clock->now() - began, 5s) << "the request gets its grace period";
    ASSERT_EQ(report.results.size(), 1u);
    EXPECT_FALSE(report.results[0].succeeded);
    // Ending the app by force still counts as a failed quit.
    EXPECT_EQ(report.results[0].message, "Couldn’t quit app.");
    EXPECT_EQ(report.failures, (std::vector<std::string>{"Couldn’t quit app: Tool"}));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child died from SIGKILL, the forced step, not from the ignored request.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    // Without a bundle id, the step reports the same failure.
    plan.app.bundleID.reset();
    EXPECT_EQ(RemovalExecutor(c).execute(plan).failures, (std::vector<std::string>{"Couldn’t quit app: Tool"}));
}

// A plan killed at any point leaves every item in its place, in the Trash, or in a quarantine
// session whose manifest lists it.
TEST(RemovalExecutorTest, AKilledPlanLosesNothing) {
    // One fixture, and so one temporary root, is shared by all runs; each run uses its own file
    // names.
    ExecutorFixture f;
    // A fixed seed, so each run's kill delay is the same every time the test runs.
    std::mt19937 random(20251214);
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        std::vector<std::string> quarantined, trashed;
        for (int i = 0; i < 12; ++i) {
            const std::string name = std::to_string(run) + "-" + std::to_string(i);
            quarantined.push_back(home + "/Library/Caches/run" + std::to_string(run) + "/q" + name);
            trashed.push_back(home + "/Library/Logs/run" + std::to_string(run) + "/t" + name);
            // Files of some size, so the quarantine moves take long enough for a kill to land
            // between them.
            f.root.createFileOfSize(quarantined.back(), 20000);
            f.root.createFile(trashed.back(), "t");
        }
        // Each run's plan executes in a forked child that shares the temporary root on disk.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child runs the plan and exits without returning into the test.
            f.execute({op(Type::moveToQuarantine, quarantined), op(Type::moveToTrash, trashed)});
            ::_exit(0);
        }
        // Delays of 0 to 40000 microseconds place the kill at different stages of the plan.
        std::uniform_int_distribution<int> delay(0, 40000);
        ::usleep(static_cast<useconds_t>(delay(random)));  // the fault's moment, not a hand-over
        ::kill(child, SIGKILL);
        // The child is reaped before the disk is checked, so nothing changes during the checks.
        ASSERT_EQ(::waitpid(child, nullptr, 0), child);

        std::set<std::string> listed;
        for (const auto& s : QuarantineStore().listSessions()) {
            for (const auto& e : s.manifest.entries) {
                // Only entries whose copy exists count; an entry whose copy is gone would not save
                // the item.
                if (fs::exists(e.quarantinePath, false)) listed.insert(e.originalPath);
            }
        }
        for (const auto& path : quarantined) {
            // Each quarantined item must be at its original path or listed by a session that still
            // holds it.
            EXPECT_TRUE(fs::exists(path, false) || listed.contains(path)) << path << " is lost";
        }
        for (const auto& path : trashed) {
            // Each trashed item must be at its original path or in the Trash under its own name.
            EXPECT_TRUE(fs::exists(path, false) || fs::exists(home + "/.Trash/" + std::string(fs::lastPathComponent(path)), false))
                << path << " is lost";
        }
    }
}

}  // namespace
}  // namespace pelko::removalExecutorTest
