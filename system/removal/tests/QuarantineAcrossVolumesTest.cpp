// Moves into the quarantine and restores across volumes (the home's Caches on a volume of its
// own), each killed (SIGKILL) in a child process at every step of its move: after a second run (a
// move into the quarantine again, or a restore) every item is whole at exactly one place, its
// original path or a session that lists it, no move's leftover is anywhere, and no "(Quarantine)"
// copy appears; restoring every session then brings each item back whole. A folder changed deep
// inside once its copy was placed keeps its original when such a move is finished.
#include "platform/fs/DirectoryEnumerator.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Leftovers.hpp"
#include "platform/fs/MoveSteps.hpp"
#include "platform/fs/Path.hpp"
#include "system/removal/ManualQuarantineMover.hpp"
#include "system/removal/QuarantineStore.hpp"
#include "system/removal/RemovalExecutor.hpp"
#include "testing/MacRoot.hpp"
#include "testing/TemporaryVolume.hpp"
#include "testing/Unprivileged.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>

namespace pelko::quarantineAcrossVolumesTest {
namespace {

const std::string home = "/Users/tester";
const std::string caches = home + "/Library/Caches";

struct Shape {
    const char* name;
    bool isFolder;
    std::uint32_t mode;  ///< of the item itself: a folder its owner may not write is marked before a restore
};
constexpr Shape shapes[] = {{"file", false, 0640}, {"tree", true, 0755}, {"read-only tree", true, 0555}};

void make(const testing::MacRoot& root, const std::string& path, const Shape& shape) {
    if (!shape.isFolder) {
        root.createFile(path, "all of " + path, shape.mode);
        return;
    }
    root.createFile(path + "/a", "a of " + path, 0600);
    root.createFile(path + "/sub/b", "b of " + path);
    root.createFile(path + "/sub/deeper/c", "c of " + path);
    root.setMode(path, shape.mode);
}

/// Whether the item at `path` holds all that make() put at `original`.
bool isWhole(const std::string& path, const std::string& original, const Shape& shape) {
    if (!shape.isFolder) return fs::readFile(path).valueOr("") == "all of " + original;
    return fs::readFile(path + "/a").valueOr("") == "a of " + original &&
           fs::readFile(path + "/sub/b").valueOr("") == "b of " + original &&
           fs::readFile(path + "/sub/deeper/c").valueOr("") == "c of " + original;
}

enum class Work { removal, manualQuarantine, restore };

struct Kind {
    const char* name;
    Work work;
    Work secondRun;  ///< a move into the quarantine is finished by either kind of run that follows
};
constexpr Kind kinds[] = {{"removal", Work::removal, Work::restore},
                          {"manual quarantine", Work::manualQuarantine, Work::manualQuarantine},
                          {"restore", Work::restore, Work::restore}};

void quarantineByRemoval(const URL& item) {
    RemovalExecutorCollaborators c;
    c.protectedMutationGuard = ProtectedItemsMutationGuard(ProtectionEvaluator{{}});
    c.helperStatus = [] { return platform::AppServiceStatus::enabled; };
    c.postSuppression = [](const auto&, const auto&, double) {};
    AppRemovalPlanPreview plan;
    plan.app.name = "Tool";
    plan.mode = AppCleanupMode::aggressive;
    plan.operations = {RemovalOperationPreview(RemovalOperationType::moveToQuarantine, {item}, true, false, std::nullopt)};
    (void)RemovalExecutor(c).execute(plan);
}

void quarantineByHand(const URL& item) {
    (void)ManualQuarantineMover(ProtectedItemsMutationGuard(ProtectionEvaluator{{}}))
        .moveToQuarantine({item}, "Manual Selection", AppCleanupMode::removeApp, QuarantineSource::manual);
}

void restoreEverySession() {
    for (const auto& session : QuarantineStore().listSessions()) (void)QuarantineStore().restore(session);
}

void run(Work work, const URL& item) {
    switch (work) {
        case Work::removal: return quarantineByRemoval(item);
        case Work::manualQuarantine: return quarantineByHand(item);
        case Work::restore: return restoreEverySession();
    }
}

fs::MoveStep stepToKill = fs::MoveStep::copying;

/// Runs the work in a child process killed at the first time a move reaches `stepToKill`; returns
/// the signal that ended the child (0 when the work ended without reaching the step).
int runKilledAtStep(Work work, const URL& item) {
    const pid_t child = ::fork();
    if (child == 0) {
        fs::setMoveTestHooks({.observer = [](fs::MoveStep step) {
                                  if (step == stepToKill) ::raise(SIGKILL);
                              },
                              .withoutRenameNoReplace = false});
        run(work, item);
        ::_exit(0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

/// Every path under "/" whose name is a move's leftover or a restore's renamed copy.
std::vector<std::string> strayPaths() {
    std::vector<std::string> found;
    fs::DirectoryEnumerator walk("/", {.recursive = true, .skipsHiddenFiles = false, .skipsPackageDescendants = false,
                                       .errorHandler = {}});
    while (const auto* entry = walk.next()) {
        if (fs::isMoveLeftover(entry->name) || entry->name.find("(Quarantine") != std::string_view::npos) {
            found.push_back(entry->path);
        }
    }
    return found;
}

/// The places where the item is: its original path, and each session entry of it whose item is
/// there; each must hold all of it.
std::vector<std::string> placesOf(const std::string& original, const Shape& shape) {
    std::vector<std::string> places;
    if (fs::exists(original, false)) places.push_back(original);
    for (const auto& session : QuarantineStore().listSessions()) {
        for (const auto& entry : session.manifest.entries) {
            if (entry.originalPath == original && fs::exists(entry.quarantinePath, false)) {
                places.push_back(entry.quarantinePath);
            }
        }
    }
    for (const auto& place : places) EXPECT_TRUE(isWhole(place, original, shape)) << place << " holds only part of it";
    return places;
}

struct Step {
    const char* name;
    fs::MoveStep step;
};
constexpr Step steps[] = {
    {"copying", fs::MoveStep::copying}, {"copied", fs::MoveStep::copied},     {"placing", fs::MoveStep::placing},
    {"placed", fs::MoveStep::placed},   {"setAside", fs::MoveStep::setAside}, {"removingSource", fs::MoveStep::removingSource},
};

TEST(QuarantineAcrossVolumesTest, KilledAtEveryStepOfItsMoveASecondRunLeavesEachItemWholeInOnePlace) {
    testing::MacRoot root;
    // With room on the Caches' volume, and with none left (an item moved into the quarantine is
    // then set aside under a name of its own; nothing is put back onto a full volume).
    for (const bool full : {false, true}) {
        const testing::TemporaryVolume cachesVolume(caches, full ? "ext4" : "tmpfs");
        if (!cachesVolume.mounted()) GTEST_SKIP() << cachesVolume.failure();
        int round = 0;
        for (const auto& kind : kinds) {
            if (full && kind.work == Work::restore) continue;
            for (const auto& shape : shapes) {
                for (const auto& [stepName, step] : steps) {
                    SCOPED_TRACE(std::string(kind.name) + " of a " + shape.name + ", killed at " + stepName +
                                 (full ? " on a full volume" : ""));
                    const std::string path = caches + "/item" + std::to_string(round++) + (shape.isFolder ? "" : ".bin");
                    const URL item = shape.isFolder ? URL::folder(path) : URL::file(path);
                    make(root, path, shape);
                    if (kind.work == Work::restore) quarantineByHand(item);
                    if (full) {
                        ASSERT_TRUE(cachesVolume.fill(caches + "/filled")) << "the volume is not full";
                    }

                    stepToKill = step;
                    ASSERT_EQ(runKilledAtStep(kind.work, item), SIGKILL) << "the move never reached the step";
                    run(kind.secondRun, item);
                    EXPECT_EQ(placesOf(path, shape).size(), 1u);
                    EXPECT_EQ(strayPaths(), std::vector<std::string>{});
                    if (full) {
                        ASSERT_TRUE(fs::removeAll(caches + "/filled").ok());
                    }

                        restoreEverySession();
                    EXPECT_EQ(placesOf(path, shape), std::vector<std::string>{path});
                    EXPECT_EQ(fs::lstat(path).valueOr({}).permissions(), shape.mode);
                    EXPECT_TRUE(QuarantineStore().listSessions().empty());
                    EXPECT_EQ(strayPaths(), std::vector<std::string>{});
                }
            }
        }
    }
}

/// A change deep inside a folder, made once its copy was placed and its move ended by a kill.
struct DeepChange {
    const char* name;
    std::function<void(const testing::MacRoot&, const std::string& folder)> make;
    std::function<bool(const std::string& folder)> holds;  ///< whether the folder holds what the change left
};

const DeepChange deepChanges[] = {
    {"a deep file rewritten at another size",
     [](const testing::MacRoot& root, const std::string& folder) {
         root.createFile(folder + "/sub/deeper/c", "newer and longer data");
     },
     [](const std::string& folder) { return fs::readFile(folder + "/sub/deeper/c").valueOr("") == "newer and longer data"; }},
    {"a deep file rewritten at its size, modified later",
     [](const testing::MacRoot& root, const std::string& folder) {
         const std::string file = folder + "/sub/deeper/c";
         const auto copied = fs::lstat(file).valueOr({}).modificationDate;
         root.createFile(file, "C of " + folder);
         root.setModificationDate(file, copied + std::chrono::seconds(1));
     },
     [](const std::string& folder) { return fs::readFile(folder + "/sub/deeper/c").valueOr("") == "C of " + folder; }},
    {"a file added deep",
     [](const testing::MacRoot& root, const std::string& folder) { root.createFile(folder + "/sub/deeper/added", "new"); },
     [](const std::string& folder) { return fs::readFile(folder + "/sub/deeper/added").valueOr("") == "new"; }},
    {"a deep file removed",
     [](const testing::MacRoot&, const std::string& folder) { (void)fs::remove(folder + "/sub/deeper/c"); },
     [](const std::string& folder) { return !fs::exists(folder + "/sub/deeper/c", false); }},
};

TEST(QuarantineAcrossVolumesTest, AFolderChangedDeepInsideOnceItsCopyIsPlacedStaysWhereItIsWhenTheMoveIsFinished) {
    testing::MacRoot root;
    const testing::TemporaryVolume cachesVolume(caches);
    if (!cachesVolume.mounted()) GTEST_SKIP() << cachesVolume.failure();
    const Shape& tree = shapes[1];
    int round = 0;
    for (const Work work : {Work::removal, Work::manualQuarantine}) {
        for (const auto& change : deepChanges) {
            SCOPED_TRACE(std::string(work == Work::removal ? "removal" : "manual quarantine") + ", " + change.name);
            const std::string path = caches + "/changed" + std::to_string(round++);
            make(root, path, tree);
            stepToKill = fs::MoveStep::placed;
            ASSERT_EQ(runKilledAtStep(work, URL::folder(path)), SIGKILL) << "the move never reached the step";
            change.make(root, path);

            QuarantineStore().finishInterruptedMoves();
            EXPECT_TRUE(change.holds(path)) << "the original with its newer data is gone";
            EXPECT_EQ(fs::readFile(path + "/a").valueOr(""), "a of " + path);
            std::vector<std::string> copies;
            for (const auto& session : QuarantineStore().listSessions()) {
                for (const auto& entry : session.manifest.entries) {
                    if (entry.originalPath == path && fs::exists(entry.quarantinePath, false)) {
                        copies.push_back(entry.quarantinePath);
                    }
                }
            }
            ASSERT_EQ(copies.size(), 1u) << "the copy left the quarantine";
            EXPECT_TRUE(isWhole(copies.front(), path, tree)) << "the copy is not what was copied";
        }
    }
}

TEST(QuarantineAcrossVolumesTest, AModuleCacheOfReadOnlyFoldersLeavesNoBytesBehindWhenQuarantinedOrRestored) {
    testing::MacRoot root({.traversable = true});
    const testing::TemporaryVolume cachesVolume(caches);
    if (!cachesVolume.mounted()) GTEST_SKIP() << cachesVolume.failure();
    const std::string cache = caches + "/modcache";
    root.createFile(cache + "/mod@v1/go.mod", "module");
    root.createFile(cache + "/mod@v1/sub/file.go", "package");
    for (const auto& path : {home, home + "/Library", caches, cache, cache + "/mod@v1", cache + "/mod@v1/go.mod",
                             cache + "/mod@v1/sub", cache + "/mod@v1/sub/file.go"}) {
        root.setOwner(path, testing::unprivilegedUid, testing::unprivilegedGid);
    }
    for (const auto& folder : {cache + "/mod@v1/sub", cache + "/mod@v1"}) root.setMode(folder, 0555);
    testing::runUnprivileged([&] {
        quarantineByHand(URL::folder(cache));
        EXPECT_FALSE(fs::exists(cache, false)) << "the bytes stay in the Caches";
        ASSERT_EQ(QuarantineStore().listSessions().size(), 1u);
        EXPECT_EQ(strayPaths(), std::vector<std::string>{});

        restoreEverySession();
        EXPECT_EQ(fs::readFile(cache + "/mod@v1/sub/file.go").valueOr(""), "package");
        EXPECT_TRUE(QuarantineStore().listSessions().empty());
        EXPECT_EQ(strayPaths(), std::vector<std::string>{});
    });
    EXPECT_EQ(fs::lstat(cache + "/mod@v1").valueOr({}).permissions(), 0555u);
}

}  // namespace
}  // namespace pelko::quarantineAcrossVolumesTest
