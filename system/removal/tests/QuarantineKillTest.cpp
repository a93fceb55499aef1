// Removal, manual quarantine and restore, each killed (SIGKILL) in a real child process at moments
// spread over its run: afterwards every item is in its place, in the Trash, or in a session whose
// manifest lists it; restoring every session then brings each item back with its mode and leaves
// no session and no file behind in the quarantine.
#include "platform/fs/Leftovers.hpp"
#include "platform/fs/DirectoryEnumerator.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "system/removal/ManualQuarantineMover.hpp"
#include "system/removal/QuarantineStore.hpp"
#include "system/removal/RemovalExecutor.hpp"
#include "testing/MacRoot.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <set>

namespace pelko::quarantineKillTest {
namespace {

using Clock = std::chrono::steady_clock;

const std::string home = "/Users/tester";

/// One item of a round as it was before anything ran.
struct Item {
    std::string path;
    bool isFolder = false;
    std::uint32_t mode = 0;
    std::string contents;  ///< of the file, or of the file inside the folder
};

enum class Kind { removal, manualQuarantine, restore };

const char* name(Kind kind) {
    switch (kind) {
        case Kind::removal: return "removal";
        case Kind::manualQuarantine: return "manual quarantine";
        case Kind::restore: return "restore";
    }
    return "";
}

struct Round {
    std::vector<Item> items;           ///< quarantined
    std::vector<std::string> trashed;  ///< moved to the Trash by a removal
};

/// Files, folders (one kind whose mode its owner cannot write), and items outside the home.
Round makeRound(testing::MacRoot& root, int n) {
    Round r;
    const std::string tag = std::to_string(n);
    const auto file = [&](const std::string& path, std::uint32_t mode) {
        root.createFile(path, "contents of " + path, mode);
        r.items.push_back({path, false, mode, "contents of " + path});
    };
    const auto folder = [&](const std::string& path, std::uint32_t mode) {
        root.createFile(path + "/inner", "inside " + path, 0600);
        root.setMode(path, mode);
        r.items.push_back({path, true, mode, "inside " + path});
    };
    for (int i = 0; i < 2; ++i) file(home + "/Library/Caches/app" + tag + "/f" + std::to_string(i), 0640);
    for (int i = 0; i < 2; ++i) folder(home + "/Documents/r" + tag + "/folder" + std::to_string(i), 0755);
    for (int i = 0; i < 2; ++i) folder(home + "/Library/Application Support/app" + tag + "/ro" + std::to_string(i), 0555);
    for (int i = 0; i < 2; ++i) file("/opt/vendor" + tag + "/x" + std::to_string(i), 0644);
    for (int i = 0; i < 2; ++i) {
        r.trashed.push_back(home + "/Library/Logs/app" + tag + "/t" + std::to_string(i) + "-" + tag);
        root.createFile(r.trashed.back(), "t");
    }
    return r;
}

std::vector<URL> urls(const std::vector<Item>& items) {
    std::vector<URL> out;
    for (const auto& item : items) out.push_back(item.isFolder ? URL::folder(item.path) : URL::file(item.path));
    return out;
}

RemovalOperationPreview operation(RemovalOperationType type, std::vector<URL> targets) {
    return RemovalOperationPreview(type, std::move(targets), true, false, std::nullopt);
}

void runRemoval(const Round& r) {
    RemovalExecutorCollaborators c;
    c.protectedMutationGuard = ProtectedItemsMutationGuard(ProtectionEvaluator{{}});
    c.helperStatus = [] { return platform::AppServiceStatus::enabled; };
    c.postSuppression = [](const auto&, const auto&, double) {};
    const auto all = urls(r.items);
    const auto middle = all.begin() + static_cast<std::ptrdiff_t>(all.size() / 2);
    std::vector<URL> trash;
    for (const auto& path : r.trashed) trash.push_back(URL::file(path));
    AppRemovalPlanPreview plan;
    plan.app.name = "Tool";
    plan.mode = AppCleanupMode::aggressive;
    plan.operations = {operation(RemovalOperationType::moveToQuarantine, {all.begin(), middle}),
                       operation(RemovalOperationType::moveToTrash, trash),
                       operation(RemovalOperationType::moveToQuarantine, {middle, all.end()})};
    (void)RemovalExecutor(c).execute(plan);
}

void runManualQuarantine(const Round& r) {
    (void)ManualQuarantineMover(ProtectedItemsMutationGuard(ProtectionEvaluator{{}}))
        .moveToQuarantine(urls(r.items), "Manual Selection", AppCleanupMode::removeApp, QuarantineSource::manual);
}

void restoreEverySession() {
    for (const auto& session : QuarantineStore().listSessions()) (void)QuarantineStore().restore(session);
}

/// Runs `work` in a child process and kills it after `delay` (or lets it finish when none);
/// returns how long the child lived.
Clock::duration runKilled(const std::function<void()>& work, std::optional<Clock::duration> delay) {
    const auto began = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        work();
        ::_exit(0);
    }
    EXPECT_GE(child, 0);
    if (delay) {
        // The fault's moment, not a hand-over: nothing waits for the child to reach a point.
        ::usleep(static_cast<useconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(*delay).count()));
        ::kill(child, SIGKILL);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return Clock::now() - began;
}

/// Every item is at its place or listed by a session that holds it; trashed items are in the
/// place or the Trash.
void expectNothingLost(const Round& r) {
    std::set<std::string> held;
    for (const auto& s : QuarantineStore().listSessions()) {
        for (const auto& e : s.manifest.entries) {
            if (fs::exists(e.quarantinePath, false)) held.insert(e.originalPath);
        }
    }
    for (const auto& item : r.items) {
        EXPECT_TRUE(fs::exists(item.path, false) || held.contains(item.path)) << item.path << " is lost";
    }
    for (const auto& path : r.trashed) {
        EXPECT_TRUE(fs::exists(path, false) || fs::exists(home + "/.Trash/" + std::string(fs::lastPathComponent(path)), false))
            << path << " is lost";
    }
}

/// After every session was restored: each item back as it was, and an empty quarantine.
void expectAllBack(const Round& r) {
    for (const auto& item : r.items) {
        auto status = fs::lstat(item.path);
        ASSERT_TRUE(status.ok()) << item.path << " did not come back";
        EXPECT_EQ(status->permissions(), item.mode) << item.path;
        const auto contents = fs::readFile(item.isFolder ? item.path + "/inner" : item.path);
        EXPECT_EQ(contents.valueOr("(unreadable)"), item.contents) << item.path;
    }
    EXPECT_TRUE(QuarantineStore().listSessions().empty()) << "a session is left with nothing to restore";
    const std::string base = QuarantineManager().baseURL().path();
    if (!fs::exists(base)) return;
    fs::DirectoryEnumerator walk(base, fs::DirectoryEnumeratorOptions{.recursive = true,
                                                                      .skipsHiddenFiles = false,
                                                                      .skipsPackageDescendants = false,
                                                                      .errorHandler = {}});
    while (const auto* entry = walk.next()) {
        if (entry->isDirectory()) continue;
        // A writer killed in its first manifest write leaves a folder with no manifest and no item,
        // only the unfinished write: debris, nothing of the user's.
        const std::string folder = fs::deletingLastPathComponent(entry->path);
        const bool debris = fs::isAtomicWriteLeftover(fs::lastPathComponent(entry->path), "manifest.json") &&
                            !fs::exists(folder + "/manifest.json");
        EXPECT_TRUE(debris) << entry->path << " is left in the quarantine, listed nowhere";
    }
}

TEST(QuarantineKillTest, KilledAtAnyMomentNothingIsLostAndRestoringBringsEverythingBack) {
    testing::MacRoot root;
    constexpr int roundsPerKind = 11;
    int round = 0;
    for (const Kind kind : {Kind::removal, Kind::manualQuarantine, Kind::restore}) {
        const auto work = [kind](const Round& r) -> std::function<void()> {
            switch (kind) {
                case Kind::removal: return [r] { runRemoval(r); };
                case Kind::manualQuarantine: return [r] { runManualQuarantine(r); };
                case Kind::restore: return restoreEverySession;
            }
            return {};
        };
        const auto prepare = [&](const Round& r) {
            if (kind == Kind::restore) runManualQuarantine(r);
        };
        // One whole run tells how long the work takes here; the kills are spread over that time.
        const Round whole = makeRound(root, round++);
        prepare(whole);
        const auto duration = runKilled(work(whole), std::nullopt);
        restoreEverySession();
        for (int i = 0; i < roundsPerKind; ++i) {
            SCOPED_TRACE(std::string(name(kind)) + ", kill " + std::to_string(i));
            const Round r = makeRound(root, round++);
            prepare(r);
            (void)runKilled(work(r), duration * (2 * i + 1) / (2 * roundsPerKind));
            expectNothingLost(r);
            restoreEverySession();
            expectAllBack(r);
        }
    }
}

}  // namespace
}  // namespace pelko::quarantineKillTest
