// Moves that cannot simply rename: across volumes (a process killed at each step leaves the item
// whole, and the next move into the folder clears what it left) and where the file system refuses
// RENAME_NOREPLACE (an item that appears at the destination meanwhile is never replaced).
#include "platform/fs/DirectoryEnumerator.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Leftovers.hpp"
#include "platform/fs/MoveSteps.hpp"
#include "platform/fs/Path.hpp"
#include "testing/MacRoot.hpp"
#include "testing/TemporaryVolume.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace pelko::fs::moveAcrossVolumesTest {
namespace {

using testing::MacRoot;

const std::string volume = "/Volumes/Other";

/// A file or a small tree, with the contents that make it whole.
struct Shape {
    const char* name;
    bool isFolder;
};
constexpr Shape shapes[] = {{"file", false}, {"tree", true}};

void make(const MacRoot& root, const std::string& path, const Shape& shape) {
    if (!shape.isFolder) {
        root.createFile(path, "all of " + path, 0640);
        return;
    }
    root.createFile(path + "/a", "a of " + path, 0600);
    root.createFile(path + "/sub/b", "b of " + path);
    root.createFile(path + "/sub/deeper/c", "c of " + path);
    root.createSymlink(path + "/sub/link", "../a");
    root.setMode(path + "/sub", 0750);
}

/// Whether the item at `path` is all that make() made for `original`.
bool isWhole(const std::string& path, const std::string& original, const Shape& shape) {
    if (!shape.isFolder) return readFile(path).valueOr("") == "all of " + original;
    auto link = readlink(path + "/sub/link");
    auto sub = lstat(path + "/sub");
    return readFile(path + "/a").valueOr("") == "a of " + original &&
           readFile(path + "/sub/b").valueOr("") == "b of " + original &&
           readFile(path + "/sub/deeper/c").valueOr("") == "c of " + original && link && *link == "../a" && sub &&
           sub->permissions() == 0750u;
}

/// Paths below `folder` (itself included) whose name marks a move's leftover.
std::vector<std::string> leftovers(const std::string& folder) {
    std::vector<std::string> found;
    DirectoryEnumerator walk(folder, {.recursive = true, .skipsHiddenFiles = false, .skipsPackageDescendants = false,
                                      .errorHandler = {}});
    while (const auto* entry = walk.next()) {
        if (isMoveLeftover(entry->name)) found.push_back(entry->path);
    }
    return found;
}

/// A Mac root with a second volume at /Volumes/Other, and a folder on the first to move into.
struct TwoVolumes {
    MacRoot root;
    testing::TemporaryVolume other{volume};
    const std::string here = "/Users/tester/Moved";

    TwoVolumes() { root.createDirectory(here); }

    void expectNoLeftovers() const {
        EXPECT_EQ(leftovers(here), std::vector<std::string>{});
        EXPECT_EQ(leftovers(volume), std::vector<std::string>{});
    }
};

/// Runs `work` in a child process; returns the signal that ended it (0 when it exited).
int runInChild(const std::function<void()>& work) {
    const pid_t child = ::fork();
    if (child == 0) {
        work();
        ::_exit(0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

MoveStep stepToKill = MoveStep::copying;

void killAtStep(MoveStep step) {
    if (step == stepToKill) ::raise(SIGKILL);
}

struct Step {
    const char* name;
    MoveStep step;
};
constexpr Step crossVolumeSteps[] = {
    {"copying", MoveStep::copying}, {"copied", MoveStep::copied},   {"placing", MoveStep::placing},
    {"placed", MoveStep::placed},   {"removingSource", MoveStep::removingSource},
};

TEST(MoveAcrossVolumesTest, KilledAtAnyStepTheItemIsWholeAndTheNextMovesClearWhatItLeft) {
    TwoVolumes v;
    if (!v.other.mounted()) GTEST_SKIP() << v.other.failure();
    const auto& [root, other, here] = v;
    int round = 0;
    for (const auto& shape : shapes) {
        for (const auto& [stepName, step] : crossVolumeSteps) {
            SCOPED_TRACE(std::string(shape.name) + " killed at " + stepName);
            const std::string name = std::string(shape.name) + std::to_string(round++);
            const std::string from = volume + "/" + name, to = here + "/" + name;
            make(root, from, shape);
            stepToKill = step;
            ASSERT_EQ(runInChild([&] {
                          setMoveTestHooks({.observer = killAtStep, .withoutRenameNoReplace = false});
                          (void)move(from, to);
                      }),
                      SIGKILL);
            // Never a part of it under its own name; once its copy is in place the source may stay
            // whole beside it, as nothing records which of the two is meant.
            const bool atSource = exists(from, false), atDestination = exists(to, false);
            EXPECT_TRUE(atSource || atDestination) << "the item is gone";
            EXPECT_TRUE(!atSource || isWhole(from, from, shape)) << "a part is left at the source";
            EXPECT_TRUE(!atDestination || isWhole(to, from, shape)) << "a part is at the destination";
            // The next moves into each folder take what is left there.
            root.createFile(volume + "/next-in", "x");
            ASSERT_TRUE(move(volume + "/next-in", here + "/next-in").ok());
            ASSERT_TRUE(move(here + "/next-in", volume + "/next-in").ok());
            ASSERT_TRUE(remove(volume + "/next-in").ok());
            v.expectNoLeftovers();
        }
    }
}

TEST(MoveAcrossVolumesTest, AMoveUnderWayKeepsItsCopyWhileAnotherMoveClearsLeftovers) {
    TwoVolumes v;
    if (!v.other.mounted()) GTEST_SKIP() << v.other.failure();
    const auto& [root, other, here] = v;
    make(root, volume + "/slow", shapes[1]);
    root.createFile(volume + "/quick", "q");
    // The first move stops with its copy whole but not yet in place, as if slow.
    const pid_t child = ::fork();
    if (child == 0) {
        setMoveTestHooks({.observer = [](MoveStep step) {
                              if (step == MoveStep::copied) ::raise(SIGSTOP);
                          },
                          .withoutRenameNoReplace = false});
        ::_exit(move(volume + "/slow", here + "/slow").ok() ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    EXPECT_EQ(leftovers(here).size(), 1u);
    ASSERT_TRUE(move(volume + "/quick", here + "/quick").ok());
    EXPECT_EQ(leftovers(here).size(), 1u) << "the sweep took a copy still under way";
    ::kill(child, SIGCONT);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(isWhole(here + "/slow", volume + "/slow", shapes[1]));
    EXPECT_FALSE(exists(volume + "/slow", false));
    v.expectNoLeftovers();
}

TEST(MoveAcrossVolumesTest, TheCopyIsPutInPlaceOnlyWithTheCallersConsent) {
    TwoVolumes v;
    if (!v.other.mounted()) GTEST_SKIP() << v.other.failure();
    make(v.root, volume + "/item", shapes[1]);
    const std::string to = v.here + "/item";
    std::optional<MovedCopy> seen;
    auto refused = move(volume + "/item", to, {.replaceExisting = false, .beforePlacing = [&](const MovedCopy& moved) {
                                                   seen = moved;
                                                   return Result<void>(platform::Error::posix(EIO));
                                               }});
    EXPECT_EQ(refused.errorCode(), EIO);
    EXPECT_TRUE(isWhole(volume + "/item", volume + "/item", shapes[1]));
    EXPECT_FALSE(exists(to, false));
    v.expectNoLeftovers();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->source.inode, lstat(volume + "/item")->inode);

    // Agreed: the copy the caller saw is the item that stands at the destination.
    ASSERT_TRUE(move(volume + "/item", to, {.replaceExisting = false, .beforePlacing = [&](const MovedCopy& moved) {
                                               seen = moved;
                                               return Result<void>();
                                           }})
                    .ok());
    EXPECT_EQ(seen->copy.inode, lstat(to)->inode);
    EXPECT_EQ(seen->copy.device, lstat(to)->device);
    EXPECT_TRUE(isWhole(to, volume + "/item", shapes[1]));
    EXPECT_FALSE(exists(volume + "/item", false));
}

std::string rivalPath;
bool rivalPlaced = false;

/// Another process putting an item at a path, never replacing one, while a move is under way.
void rivalPutsALink(MoveStep step) {
    if (step == MoveStep::destinationClaimed) rivalPlaced = createSymlink(rivalPath, "rival").ok();
}

TEST(MoveWithoutRenameNoReplaceTest, AnItemAppearingAtTheDestinationIsNeverReplaced) {
    MacRoot root;
    root.createDirectory("/dst");
    struct Case {
        const char* name;
        Shape shape;
        const char* occupant;  ///< what is at the destination first: "", "file", "empty folder", "folder"
    };
    const Case cases[] = {
        {"file to a free name", shapes[0], ""},         {"tree to a free name", shapes[1], ""},
        {"file onto a file", shapes[0], "file"},       {"tree onto an empty folder", shapes[1], "empty folder"},
        {"tree onto a folder", shapes[1], "folder"},   {"file onto an empty folder", shapes[0], "empty folder"},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string from = "/src/" + std::to_string(round), to = "/dst/" + std::to_string(round++);
        make(root, from, c.shape);
        const std::string occupant = c.occupant;
        if (occupant == "file") root.createFile(to, "occupant");
        if (occupant == "empty folder") root.createDirectory(to);
        if (occupant == "folder") root.createFile(to + "/inside", "occupant");
        setMoveTestHooks({.observer = nullptr, .withoutRenameNoReplace = true});
        auto moved = move(from, to);
        setMoveTestHooks({});
        if (occupant.empty()) {
            ASSERT_TRUE(moved.ok()) << moved.error().description;
            EXPECT_TRUE(isWhole(to, from, c.shape));
            EXPECT_FALSE(exists(from, false));
            continue;
        }
        EXPECT_EQ(moved.errorCode(), EEXIST);
        EXPECT_TRUE(isWhole(from, from, c.shape));
        const auto kept = occupant == "file"           ? readFile(to).valueOr("") == "occupant"
                          : occupant == "empty folder" ? listDirectory(to).valueOr({"?"}).empty()
                                                       : readFile(to + "/inside").valueOr("") == "occupant";
        EXPECT_TRUE(kept) << "the item at the destination changed";
    }

    // A rival that puts an item at the destination (or, for a folder, into what holds its name)
    // while the move is under way either finds the name taken, or keeps its item and the move fails.
    struct Rival {
        const char* name;
        Shape shape;
        const char* inside;  ///< where below the destination the rival puts its item
    };
    const Rival rivals[] = {{"file, rival at its name", shapes[0], ""},
                            {"tree, rival at its name", shapes[1], ""},
                            {"tree, rival inside its name", shapes[1], "/rival"}};
    for (const auto& r : rivals) {
        SCOPED_TRACE(r.name);
        const std::string from = "/src/raced" + std::to_string(round), to = "/dst/raced" + std::to_string(round++);
        make(root, from, r.shape);
        rivalPath = to + r.inside;
        rivalPlaced = false;
        setMoveTestHooks({.observer = rivalPutsALink, .withoutRenameNoReplace = true});
        auto moved = move(from, to);
        setMoveTestHooks({});
        if (rivalPlaced) {
            EXPECT_EQ(readlink(rivalPath).valueOr(""), "rival") << "the rival's item was replaced";
            EXPECT_FALSE(moved.ok());
            EXPECT_TRUE(isWhole(from, from, r.shape));
        } else {
            ASSERT_TRUE(moved.ok()) << moved.error().description;
            EXPECT_TRUE(isWhole(to, from, r.shape));
            EXPECT_FALSE(exists(from, false));
        }
    }
}

}  // namespace
}  // namespace pelko::fs::moveAcrossVolumesTest
