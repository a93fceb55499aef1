// Moves that cannot simply rename: across volumes (a process killed at each step leaves the item
// whole, and the next move into the folder clears what it left) and where the file system refuses
// RENAME_NOREPLACE (an item that appears at the destination meanwhile is never replaced). A copy
// keeps what the item is (owners, set-ID bits only with their owner, holes, user attributes) and
// what is written to it meanwhile; a move frees what it moved, or fails with nothing left behind;
// a sweep takes only what a move of its own user made.
#include "platform/fs/DirectoryEnumerator.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Leftovers.hpp"
#include "platform/fs/MoveSteps.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/TreeWalker.hpp"
#include "testing/MacRoot.hpp"
#include "testing/TemporaryVolume.hpp"
#include "testing/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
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
    testing::TemporaryVolume other;
    const std::string here = "/Users/tester/Moved";

    explicit TwoVolumes(testing::MacRootOptions options = {}, std::string_view fileSystem = "tmpfs")
        : root(std::move(options)), other(volume, fileSystem) {
        root.createDirectory(here);
    }

    /// No move's leftover in either folder, nor a record of one left in root's record of leftovers.
    void expectNoLeftovers() const {
        EXPECT_EQ(leftovers(here), std::vector<std::string>{});
        EXPECT_EQ(leftovers(volume), std::vector<std::string>{});
        EXPECT_EQ(listDirectory("/Users/tester/Library/Application Support/io.munvo.pelko.moves").valueOr({}),
                  std::vector<std::string>{});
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
    {"recordMade", MoveStep::recordMade},
    {"temporaryMade", MoveStep::temporaryMade},
    {"temporaryFoundEmpty", MoveStep::temporaryFoundEmpty},
    {"copying", MoveStep::copying},
    {"copied", MoveStep::copied},
    {"placing", MoveStep::placing},
    {"placed", MoveStep::placed},
    {"settingAside", MoveStep::settingAside},
    {"renamedAside", MoveStep::renamedAside},
    {"setAside", MoveStep::setAside},
    {"removingSource", MoveStep::removingSource},
};

TEST(MoveAcrossVolumesTest, KilledAtAnyStepTheItemIsWholeAndTheNextMovesClearWhatItLeft) {
    // From a volume with room, and from a full one, where the source is set aside under a name of its own.
    for (const bool full : {false, true}) {
        TwoVolumes v({}, full ? "ext4" : "tmpfs");
        if (!v.other.mounted()) GTEST_SKIP() << v.other.failure();
        const auto& [root, other, here] = v;
        int round = 0;
        for (const auto& shape : shapes) {
            for (const auto& [stepName, step] : crossVolumeSteps) {
                SCOPED_TRACE(std::string(shape.name) + " killed at " + stepName + (full ? " on a full volume" : ""));
                const std::string name = std::string(shape.name) + std::to_string(round++);
                const std::string from = volume + "/" + name, to = here + "/" + name;
                make(root, from, shape);
                if (full) {
                    ASSERT_TRUE(other.fill(volume + "/filled")) << "the volume is not full";
                }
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
                if (full) {
                    ASSERT_TRUE(removeAll(volume + "/filled").ok());
                }
                // The next moves into each folder take what is left there.
                root.createFile(volume + "/next-in", "x");
                ASSERT_TRUE(move(volume + "/next-in", here + "/next-in").ok());
                ASSERT_TRUE(move(here + "/next-in", volume + "/next-in").ok());
                ASSERT_TRUE(remove(volume + "/next-in").ok());
                v.expectNoLeftovers();
            }
        }
    }
}

/// Where a sweep runs when the move being observed has just made a record, still empty.
std::string sweptAtRecordMade;

void sweepAtRecordMadeThenKillAtTemporaryMade(MoveStep step) {
    if (step == MoveStep::recordMade && !sweptAtRecordMade.empty()) {
        removeStaleMoveLeftovers(std::exchange(sweptAtRecordMade, std::string()));
    }
    if (step == MoveStep::temporaryMade) ::raise(SIGKILL);
}

TEST(MoveAcrossVolumesTest, ARecordASweepFindsEmptyGoesAndTheMoveThatMadeItRecordsItsLeftoverAgain) {
    // Another move's sweep of the destination takes the record this move has only just made, found
    // empty; this move, ended once its hidden folder is made, still leaves that folder to a sweep.
    TwoVolumes v;
    if (!v.other.mounted()) GTEST_SKIP() << v.other.failure();
    v.root.createFile(volume + "/killed", "x");
    ASSERT_EQ(runInChild([&] {
                  sweptAtRecordMade = v.here;
                  setMoveTestHooks({.observer = sweepAtRecordMadeThenKillAtTemporaryMade, .withoutRenameNoReplace = false});
                  (void)move(volume + "/killed", v.here + "/killed");
              }),
              SIGKILL);
    ASSERT_NE(leftovers(v.here), std::vector<std::string>{}) << "the move ended before making its hidden folder";
    v.root.createFile(volume + "/next", "x");
    ASSERT_TRUE(move(volume + "/next", v.here + "/next").ok());
    v.expectNoLeftovers();
    EXPECT_EQ(readFile(volume + "/killed").valueOr(""), "x");
}

TEST(MoveAcrossVolumesTest, TheCopyIsMadeDurableAtOnceNotFileByFile) {
    TwoVolumes v({}, "ext4");
    if (!v.other.mounted()) GTEST_SKIP() << v.other.failure();
    if (v.other.flushCount() < 0) GTEST_SKIP() << "the disk does not count its flushes";
    for (int folder = 0; folder < 10; ++folder) {
        for (int file = 0; file < 10; ++file) {
            v.root.createFile(v.here + "/Tree/" + std::to_string(folder) + "/" + std::to_string(file), "x");
        }
    }
    const long long before = v.other.flushCount();
    ASSERT_TRUE(move(v.here + "/Tree", volume + "/Tree").ok());
    // A few for the whole copy and its place (and the journal's own now and then), not one for
    // each of its 111 files and folders.
    EXPECT_LT(v.other.flushCount() - before, 20);
    EXPECT_EQ(readFile(volume + "/Tree/9/9").valueOr(""), "x");
}

TEST(MoveAcrossVolumesTest, AMoveOffAFullVolumeFreesIt) {
    TwoVolumes v({}, "ext4");
    if (!v.other.mounted()) GTEST_SKIP() << v.other.failure();
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const std::string from = volume + "/" + shape.name, to = v.here + "/" + shape.name;
        make(v.root, from, shape);
        ASSERT_TRUE(v.other.fill(volume + "/filled")) << "the volume is not full";
        auto moved = move(from, to);
        ASSERT_TRUE(moved.ok()) << moved.error().description;
        EXPECT_TRUE(isWhole(to, from, shape));
        EXPECT_FALSE(exists(from, false));
        EXPECT_TRUE(createDirectory(volume + "/room").ok()) << "nothing was freed";
        v.expectNoLeftovers();
        ASSERT_TRUE(removeAll(volume + "/filled").ok());
        ASSERT_TRUE(removeAll(volume + "/room").ok());
    }
}

TEST(MoveAcrossVolumesTest, WhatARemovalCutShortLeavesBesideTheSourceGoesWithTheNextMoveOutOfItsFolder) {
    // Set aside into a folder beside it, and on a full volume under a name of its own.
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "full volume" : "volume with room");
        TwoVolumes v({}, full ? "ext4" : "tmpfs");
        if (!v.other.mounted()) GTEST_SKIP() << v.other.failure();
        make(v.root, volume + "/tree", shapes[1]);
        if (full) {
            ASSERT_TRUE(v.other.fill(volume + "/filled")) << "the volume is not full";
        }
        stepToKill = MoveStep::removingSource;
        ASSERT_EQ(runInChild([&] {
                      setMoveTestHooks({.observer = killAtStep, .withoutRenameNoReplace = false});
                      (void)move(volume + "/tree", v.here + "/tree");
                  }),
                  SIGKILL);
        EXPECT_TRUE(isWhole(v.here + "/tree", volume + "/tree", shapes[1]));
        EXPECT_EQ(leftovers(volume).size(), 1u);
        if (full) {
            ASSERT_TRUE(removeAll(volume + "/filled").ok());
        }
        v.root.createFile(volume + "/next", "n");
        ASSERT_TRUE(move(volume + "/next", v.here + "/next").ok());
        v.expectNoLeftovers();
    }
}

/// A caller that checked an item by its name and then removes it setting it aside removes that
/// item, or nothing where another was put under the name since (a folder others may write).
TEST(MoveAcrossVolumesTest, ARemovalSettingAsideTakesOnlyTheItemItsCallerChecked) {
    for (const auto& shape : shapes) {
        for (const bool swapped : {false, true}) {
            SCOPED_TRACE(std::string(shape.name) + (swapped ? ", another put in its place" : ", still in place"));
            MacRoot root;
            const std::string item = "/Shared/item", kept = "/Shared/kept", other = "/Shared/other";
            make(root, item, shape);
            make(root, other, shape);
            const auto checked = lstat(item);
            ASSERT_TRUE(checked.ok());
            const auto isChecked = [&](const FileStatus& s) {
                return s.device == checked->device && s.inode == checked->inode;
            };
            if (swapped) {
                ASSERT_TRUE(move(item, kept).ok());
                ASSERT_TRUE(move(other, item).ok());
            }
            const auto removed = removeSettingAside(item, isChecked);
            if (!swapped) {
                EXPECT_TRUE(removed.ok()) << removed.error().localizedDescription();
                EXPECT_FALSE(exists(item, false));
            } else {
                ASSERT_FALSE(removed.ok());
                EXPECT_EQ(removed.error().code, EBUSY);
                EXPECT_TRUE(isWhole(item, other, shape));
                EXPECT_TRUE(isWhole(kept, item, shape));
            }
            EXPECT_EQ(leftovers("/Shared"), std::vector<std::string>{});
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


constexpr uid_t user = testing::unprivilegedUid;
constexpr gid_t group = testing::unprivilegedGid;

std::string attribute(const std::string& macPath, const char* name) {
    char value[256];
    const ssize_t n = ::lgetxattr(hostPath(macPath).c_str(), name, value, sizeof value);
    return n < 0 ? std::string("(none)") : std::string(value, static_cast<std::size_t>(n));
}

void setAttribute(const std::string& macPath, const char* name, std::string_view value) {
    ASSERT_EQ(::lsetxattr(hostPath(macPath).c_str(), name, value.data(), value.size(), 0), 0) << macPath;
}

TEST(MoveAcrossVolumesTest, RootsWholeCopyInAUsersFolderIsTheUsersToRemoveShouldRootsMoveEndThere) {
    TwoVolumes v({.traversable = true});
    if (!v.other.mounted()) GTEST_SKIP() << v.other.failure();
    const auto& root = v.root;
    // A user's Trash, and the user's items that root moves into it (as the helper's trash does).
    const std::string trash = v.here + "/Trash";
    root.createDirectory(trash);
    root.setOwner(trash, user, group);
    root.setMode(trash, 0700);
    int round = 0;
    for (const auto& shape : shapes) {
        for (const MoveStep step : {MoveStep::copied, MoveStep::placing}) {
            SCOPED_TRACE(std::string(shape.name) + (step == MoveStep::copied ? " killed once copied" : " killed as it is placed"));
            const std::string from = volume + "/item" + std::to_string(round++);
            make(root, from, shape);
            for (const auto& path : shape.isFolder ? std::vector<std::string>{from, from + "/a", from + "/sub", from + "/sub/b",
                                                                                from + "/sub/deeper", from + "/sub/deeper/c",
                                                                                from + "/sub/link"}
                                                   : std::vector<std::string>{from}) {
                root.setOwner(path, user, group);
            }
            stepToKill = step;
            ASSERT_EQ(runInChild([&] {
                          setMoveTestHooks({.observer = killAtStep, .withoutRenameNoReplace = false});
                          (void)move(from, trash + "/" + std::string(lastPathComponent(from)));
                      }),
                      SIGKILL);
            EXPECT_TRUE(isWhole(from, from, shape));
            ASSERT_FALSE(listDirectory(trash).valueOr({}).empty());
            // The user empties the Trash.
            testing::runUnprivileged([&] {
                for (const auto& name : listDirectory(trash).valueOr({})) {
                    EXPECT_TRUE(removeAll(trash + "/" + name).ok()) << name;
                }
                EXPECT_EQ(listDirectory(trash).valueOr({"?"}), std::vector<std::string>{});
            });
        }
    }
}

TEST(MoveAcrossVolumesTest, RootsCopyKeepsOwnersAndACopyWithoutItsOwnerCarriesNoSetIdBit) {
    TwoVolumes v({.traversable = true});
    if (!v.other.mounted()) GTEST_SKIP() << v.other.failure();
    const auto& root = v.root;
    // Root moves a user's set-user-ID program and set-group-ID folder (as a restore or a Trash on
    // another volume does).
    root.createFile(volume + "/prog", "#!");
    root.createFile(volume + "/dir/inner", "x");
    root.createSymlink(volume + "/dir/link", "inner");
    for (const char* item : {"/prog", "/dir", "/dir/inner", "/dir/link"}) root.setOwner(volume + item, user, group);
    root.setMode(volume + "/prog", 04755);
    root.setMode(volume + "/dir", 02775);
    ASSERT_TRUE(move(volume + "/prog", v.here + "/prog").ok());
    ASSERT_TRUE(move(volume + "/dir", v.here + "/dir").ok());

    // A user moves root's set-ID program out of a folder the user may write, and its own.
    root.createDirectory(volume + "/drop", 0777);
    root.setMode(volume + "/drop", 0777);
    root.createFile(volume + "/drop/roots", "#!");
    root.setMode(volume + "/drop/roots", 06755);
    root.createFile(volume + "/drop/users", "#!");
    root.setOwner(volume + "/drop/users", user, group);
    root.setMode(volume + "/drop/users", 06755);
    root.createDirectory(v.here + "/mine");
    root.setOwner(v.here + "/mine", user, group);
    testing::runUnprivileged([&] {
        ASSERT_TRUE(move(volume + "/drop/roots", v.here + "/mine/roots").ok());
        ASSERT_TRUE(move(volume + "/drop/users", v.here + "/mine/users").ok());
    });

    struct Case {
        std::string path;
        uid_t uid;
        gid_t gid;
        std::uint32_t mode;  ///< permission bits, 0 for a link
    };
    const Case cases[] = {
        {v.here + "/prog", user, group, 04755},
        {v.here + "/dir", user, group, 02775},
        {v.here + "/dir/inner", user, group, 0644},
        {v.here + "/dir/link", user, group, 0},
        {v.here + "/mine/roots", user, group, 0755},
        {v.here + "/mine/users", user, group, 06755},
    };
    for (const auto& c : cases) {
        const auto status = lstat(c.path);
        ASSERT_TRUE(status.ok()) << c.path;
        EXPECT_EQ(status->uid, c.uid) << c.path;
        EXPECT_EQ(status->gid, c.gid) << c.path;
        if (c.mode != 0) {
            EXPECT_EQ(status->permissions(), c.mode) << c.path;
        }
    }
    v.expectNoLeftovers();
}

std::string appendPath;
int appendsLeft = 0;
MoveStep appendAt = MoveStep::copied;

/// A writer adding a line to the file being moved at one step of its move.
void appendAtStep(MoveStep step) {
    if (step != appendAt || appendsLeft == 0) return;
    --appendsLeft;
    const int fd = ::open(hostPath(appendPath).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!::write(fd, "more\n", 5);
    ::close(fd);
}

TEST(MoveAcrossVolumesTest, WhatIsWrittenToAFileWhileItMovesIsNeverLost) {
    TwoVolumes v;
    if (!v.other.mounted()) GTEST_SKIP() << v.other.failure();
    std::string log;
    for (int i = 0; i < 2000; ++i) log += "line " + std::to_string(i) + "\n";
    struct Case {
        const char* what;
        MoveStep step;
        int appends;
        bool moved;  ///< copied again until it held still, or given up with the source whole
        /// The file written to inside the moved folder; empty when the moved item is the file itself.
        std::string inside = "";
        bool added = false;  ///< the file is made by the first write
    };
    const Case cases[] = {
        {"written once after its copy", MoveStep::copied, 1, true},
        {"written once as its copy is placed", MoveStep::placed, 1, true},
        {"written on after every copy", MoveStep::copied, 100, false},
        {"written on as every copy is placed", MoveStep::placed, 100, false},
        {"a folder's log written once after its copy", MoveStep::copied, 1, true, "app.log"},
        {"a log deep in a folder written once as its copy is placed", MoveStep::placed, 1, true, "a/b/app.log"},
        {"a folder's log written on after every copy", MoveStep::copied, 100, false, "a/b/app.log"},
        {"a log added to a folder after its copy", MoveStep::copied, 1, true, "a/new.log", true},
        {"a log added to a folder as its copy is placed", MoveStep::placed, 1, true, "a/new.log", true},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string from = volume + "/log" + std::to_string(round), to = v.here + "/log" + std::to_string(round++);
        const std::string written = c.inside.empty() ? "" : "/" + c.inside;
        if (c.inside.empty()) {
            v.root.createFile(from, log);
        } else {
            v.root.createFile(from + "/a/b/app.log", log);
            v.root.createFile(from + "/app.log", log);
        }
        appendPath = from + written;
        appendsLeft = c.appends;
        appendAt = c.step;
        setMoveTestHooks({.observer = appendAtStep, .withoutRenameNoReplace = false});
        auto moved = move(from, to);
        setMoveTestHooks({});
        const int appended = c.appends - appendsLeft;
        std::string expected = c.added ? "" : log;
        for (int i = 0; i < appended; ++i) expected += "more\n";
        if (c.moved) {
            ASSERT_TRUE(moved.ok()) << moved.error().description;
            const auto held = readFile(to + written).valueOr("");
            EXPECT_TRUE(held == expected) << "the copy holds " << held.size() << " bytes of " << expected.size();
            EXPECT_FALSE(exists(from, false));
        } else {
            EXPECT_EQ(moved.errorCode(), EBUSY);
            EXPECT_EQ(appended, 3) << "copied three times before giving up";
            const auto held = readFile(from + written).valueOr("");
            EXPECT_TRUE(held == expected) << "the source holds " << held.size() << " bytes of " << expected.size();
            EXPECT_FALSE(exists(to, false));
        }
        v.expectNoLeftovers();
    }
}

TEST(MoveAcrossVolumesTest, AReadOnlyFolderWrittenToWhileItMovesKeepsItsMode) {
    TwoVolumes v({.traversable = true});
    if (!v.other.mounted()) GTEST_SKIP() << v.other.failure();
    const auto& root = v.root;
    for (const auto& folder : {volume + "/u", v.here + "/u"}) {
        root.createDirectory(folder);
        root.setOwner(folder, user, group);
    }
    struct Case {
        const char* what;
        int appends;
        bool moved;
    };
    const Case cases[] = {{"written to once", 1, true}, {"written to at every try", 100, false}};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string from = volume + "/u/ro" + std::to_string(round), to = v.here + "/u/ro" + std::to_string(round++);
        root.createFile(from + "/app.log", "log\n");
        root.setOwner(from + "/app.log", user, group);
        root.setOwner(from, user, group);
        root.setMode(from, 0555);
        appendPath = from + "/app.log";
        appendsLeft = c.appends;
        appendAt = MoveStep::placed;
        testing::runUnprivileged([&] {
            setMoveTestHooks({.observer = appendAtStep, .withoutRenameNoReplace = false});
            auto moved = move(from, to);
            setMoveTestHooks({});
            if (c.moved) {
                ASSERT_TRUE(moved.ok()) << moved.error().description;
                EXPECT_EQ(lstat(to)->permissions(), 0555u);
            } else {
                EXPECT_EQ(moved.errorCode(), EBUSY);
                EXPECT_EQ(lstat(from)->permissions(), 0555u);
            }
        });
        v.expectNoLeftovers();
    }
}

std::string logFolder;
int logWritesLeft = 0;

/// A program that writes to every log of its folder just before a move sets the log aside, and makes
/// its log again by name once it is gone.
void programKeepingItsLog(MoveStep step) {
    if (step == MoveStep::placed && logWritesLeft > 0) {
        --logWritesLeft;
        for (const auto& name : listDirectory(logFolder).valueOr({})) {
            if (isHiddenName(name)) continue;
            const int fd = ::open(hostPath(logFolder + "/" + name).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            (void)!::write(fd, "more\n", 5);
            ::close(fd);
        }
    }
    if (step == MoveStep::setAside && !exists(logFolder + "/log.txt", false)) {
        (void)writeFile(logFolder + "/log.txt", "new\n", {.atomic = false, .mode = 0644});
    }
}

TEST(MoveAcrossVolumesTest, ALogWrittenAndMadeAgainAsItIsSetAsideEndsWholeAtTheDestinationOrVisibleBesideItsPlace) {
    TwoVolumes v;
    if (!v.other.mounted()) GTEST_SKIP() << v.other.failure();
    struct Case {
        const char* what;
        int writes;
        bool moved;  ///< copied again until it held still; else given up under a free name
    };
    const Case cases[] = {{"written once", 1, true}, {"written at every try", 100, false}};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        logFolder = volume + "/logs" + std::to_string(round);
        const std::string to = v.here + "/log" + std::to_string(round++) + ".txt";
        v.root.createFile(logFolder + "/log.txt", "log\n");
        logWritesLeft = c.writes;
        setMoveTestHooks({.observer = programKeepingItsLog, .withoutRenameNoReplace = false});
        auto moved = move(logFolder + "/log.txt", to);
        setMoveTestHooks({});
        if (c.moved) {
            ASSERT_TRUE(moved.ok()) << moved.error().description;
            EXPECT_EQ(readFile(to).valueOr(""), "log\nmore\n");
            EXPECT_EQ(listDirectory(logFolder).valueOr({}), std::vector<std::string>{"log.txt"});
            EXPECT_EQ(readFile(logFolder + "/log.txt").valueOr(""), "new\n");
        } else {
            EXPECT_EQ(moved.errorCode(), EBUSY);
            EXPECT_NE(moved.error().description.find(logFolder + "/log 2.txt"), std::string::npos) << moved.error().description;
            EXPECT_FALSE(exists(to, false)) << "a copy is placed though the move failed";
            EXPECT_EQ(listDirectory(logFolder).valueOr({}), (std::vector<std::string>{"log 2.txt", "log.txt"}));
            EXPECT_EQ(readFile(logFolder + "/log 2.txt").valueOr(""), "log\nmore\nmore\nmore\n");
        }
        v.expectNoLeftovers();
    }
}

TEST(MoveAcrossVolumesTest, NamesOfOneFileInATreeStayNamesOfOneCopyWrittenToThroughAnyOfThem) {
    TwoVolumes v;
    if (!v.other.mounted()) GTEST_SKIP() << v.other.failure();
    const auto& root = v.root;
    const auto expectOneItem = [](const std::vector<std::string>& names) {
        const auto first = lstat(names.front());
        ASSERT_TRUE(first.ok());
        EXPECT_EQ(first->linkCount, names.size());
        for (const auto& name : names) EXPECT_EQ(lstat(name).valueOr({}).inode, first->inode) << name;
    };
    // A line written through one name once the other's copy is made shows through both: copied again.
    root.createFile(volume + "/Log/first", "log\n");
    root.createDirectory(volume + "/Log/sub");
    ASSERT_TRUE(createHardLink(volume + "/Log/sub/second", volume + "/Log/first").ok());
    appendPath = volume + "/Log/first";
    appendsLeft = 1;
    appendAt = MoveStep::copying;
    setMoveTestHooks({.observer = appendAtStep, .withoutRenameNoReplace = false});
    auto moved = move(volume + "/Log", v.here + "/Log");
    setMoveTestHooks({});
    ASSERT_TRUE(moved.ok()) << moved.error().description;
    EXPECT_EQ(appendsLeft, 0);
    for (const char* name : {"/Log/first", "/Log/sub/second"}) EXPECT_EQ(readFile(v.here + name).valueOr(""), "log\nmore\n") << name;
    expectOneItem({v.here + "/Log/first", v.here + "/Log/sub/second"});
    // Ten names of an 8 MiB file: as ten copies, more than the 64 MiB volume holds.
    std::vector<std::string> names{"/Linked/0"};
    root.createFileOfSize(v.here + names[0], 8 << 20);
    for (int n = 1; n < 10; ++n) {
        names.push_back("/Linked/sub/" + std::to_string(n));
        if (n == 1) root.createDirectory(v.here + "/Linked/sub");
        ASSERT_TRUE(createHardLink(v.here + names.back(), v.here + names[0]).ok());
    }
    moved = move(v.here + "/Linked", volume + "/Linked");
    ASSERT_TRUE(moved.ok()) << moved.error().description;
    std::vector<std::string> copies;
    for (const auto& name : names) copies.push_back(volume + name);
    expectOneItem(copies);
    EXPECT_EQ(lstat(copies.front()).valueOr({}).size, 8u << 20);
    EXPECT_FALSE(exists(v.here + "/Linked", false));

    v.expectNoLeftovers();
}

TEST(MoveAcrossVolumesTest, NamesOfOneFileDeeperThanAPathMayBeLongStayNamesOfOneCopy) {
    TwoVolumes v;
    if (!v.other.mounted()) GTEST_SKIP() << v.other.failure();
    // One file under two names, put about 4.4 KiB of path deep by moving their folder into a new
    // one of a long name, twenty times over: no path used is longer than two names.
    const std::string top = volume + "/Deep", spare = volume + "/Deep.next", longName(220, 'n');
    v.root.createFile(top + "/first", "one file");
    ASSERT_TRUE(createHardLink(top + "/second", top + "/first").ok());
    for (int level = 0; level < 20; ++level) {
        v.root.createDirectory(spare);
        ASSERT_TRUE(move(top, spare + "/" + longName).ok());
        ASSERT_TRUE(move(spare, top).ok());
    }
    auto moved = move(top, v.here + "/Deep");
    ASSERT_TRUE(moved.ok()) << moved.error().description;
    EXPECT_FALSE(exists(top, false));
    std::vector<FileStatus> files;
    auto walker = TreeWalker::open(v.here + "/Deep");
    ASSERT_TRUE(walker.ok());
    while (const auto* entry = walker->read()) {
        if (entry->info == TreeWalkInfo::file) files.push_back(entry->status);
    }
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].inode, files[1].inode);
    EXPECT_EQ(files[0].linkCount, 2u);
    EXPECT_EQ(files[0].size, std::string("one file").size());
    v.expectNoLeftovers();
}

std::function<void()> changeAsPlaced;

/// Makes a change to the source once, in the moment between its check and its setting aside.
void changeOnceAsPlaced(MoveStep step) {
    if (step == MoveStep::placed && changeAsPlaced) std::exchange(changeAsPlaced, nullptr)();
}

TEST(MoveAcrossVolumesTest, AChangeOfModeAttributesOrContentJustBeforeTheSourceIsSetAsideIsNeverLost) {
    TwoVolumes v;
    if (!v.other.mounted()) GTEST_SKIP() << v.other.failure();
    const auto& root = v.root;
    /// Writes text of the same size over a file and gives it back its modification date.
    const auto rewriteKeepingSizeAndDate = [](const std::string& path, const std::string& text) {
        const auto before = lstat(path);
        ASSERT_TRUE(before.ok());
        ASSERT_EQ(before->size, text.size());
        const int fd = ::open(hostPath(path).c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
        ::close(fd);
        ASSERT_TRUE(setModificationDate(path, before->modificationDate).ok());
    };
    struct Case {
        const char* what;
        Shape shape;
        std::function<void(const std::string&)> change;  ///< of the item at that path
        std::function<bool(const std::string&)> kept;    ///< whether the copy at that path holds it
    };
    const Case cases[] = {
        {"the mode of a file", shapes[0], [](const std::string& item) { ASSERT_TRUE(setPermissions(item, 0600).ok()); },
         [](const std::string& copy) { return lstat(copy)->permissions() == 0600u; }},
        {"the mode of a folder", shapes[1], [](const std::string& item) { ASSERT_TRUE(setPermissions(item, 0700).ok()); },
         [](const std::string& copy) { return lstat(copy)->permissions() == 0700u; }},
        {"a user attribute of a file", shapes[0], [](const std::string& item) { setAttribute(item, "user.tags", "Blue"); },
         [](const std::string& copy) { return attribute(copy, "user.tags") == "Blue"; }},
        {"a user attribute of a folder", shapes[1], [](const std::string& item) { setAttribute(item, "user.tags", "Blue"); },
         [](const std::string& copy) { return attribute(copy, "user.tags") == "Blue"; }},
        {"the mode of a file in a folder", shapes[1],
         [](const std::string& item) { ASSERT_TRUE(setPermissions(item + "/a", 0400).ok()); },
         [](const std::string& copy) { return lstat(copy + "/a")->permissions() == 0400u; }},
        {"the owner of a file", shapes[0], [](const std::string& item) { ASSERT_TRUE(setOwner(item, user, group).ok()); },
         [](const std::string& copy) { return lstat(copy)->uid == user && lstat(copy)->gid == group; }},
        {"the owner of a folder", shapes[1], [](const std::string& item) { ASSERT_TRUE(setOwner(item, user, group).ok()); },
         [](const std::string& copy) { return lstat(copy)->uid == user && lstat(copy)->gid == group; }},
        {"a file in a folder rewritten keeping its size and date", shapes[1],
         [&](const std::string& item) { rewriteKeepingSizeAndDate(item + "/sub/b", std::string(lstat(item + "/sub/b")->size, 'B')); },
         [](const std::string& copy) { return readFile(copy + "/sub/b").valueOr("").find_first_not_of('B') == std::string::npos; }},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string from = volume + "/item" + std::to_string(round), to = v.here + "/item" + std::to_string(round++);
        make(root, from, c.shape);
        changeAsPlaced = [&] { c.change(from); };
        setMoveTestHooks({.observer = changeOnceAsPlaced, .withoutRenameNoReplace = false});
        auto moved = move(from, to);
        setMoveTestHooks({});
        ASSERT_TRUE(moved.ok()) << moved.error().description;
        EXPECT_FALSE(changeAsPlaced) << "the change was never made";
        EXPECT_TRUE(c.kept(to)) << "the change is lost";
        EXPECT_FALSE(exists(from, false));
        v.expectNoLeftovers();
    }
}

TEST(MoveAcrossVolumesTest, AMoveFreesItsSourceOrFailsWithNothingLeftBehind) {
    TwoVolumes v({.traversable = true});
    if (!v.other.mounted()) GTEST_SKIP() << v.other.failure();
    const auto& root = v.root;
    const std::string from = volume + "/u", to = v.here + "/u";
    const auto own = [&](std::initializer_list<std::string> paths) {
        for (const auto& path : paths) root.setOwner(from + path, user, group);
    };
    root.createDirectory(to);
    root.setOwner(to, user, group);
    // A module cache: read-only folders inside the user's tree.
    root.createFile(from + "/cache/mod/a/file", "a");
    root.createFile(from + "/cache/mod/b/file", "b");
    // A folder that is itself read-only, an item in a folder its owner cannot write, and a tree
    // that holds a folder of root's the user cannot empty.
    root.createFile(from + "/readOnly/file", "r");
    root.createFile(from + "/locked/item", "i");
    root.createFile(from + "/mixed/theirs/file", "t");
    own({"", "/cache", "/cache/mod", "/cache/mod/a", "/cache/mod/a/file", "/cache/mod/b", "/cache/mod/b/file", "/readOnly",
         "/readOnly/file", "/locked", "/locked/item", "/mixed"});
    for (const char* folder : {"/cache/mod/a", "/cache/mod/b", "/cache/mod", "/readOnly", "/locked"}) root.setMode(from + folder, 0555);
    root.setMode(from + "/mixed/theirs", 0755);

    testing::runUnprivileged([&] {
        ASSERT_TRUE(move(from + "/cache", to + "/cache").ok());
        EXPECT_FALSE(exists(from + "/cache", false)) << "the bytes stay behind";
        EXPECT_EQ(readFile(to + "/cache/mod/b/file").valueOr(""), "b");

        ASSERT_TRUE(move(from + "/readOnly", to + "/readOnly").ok());
        EXPECT_FALSE(exists(from + "/readOnly", false));
        EXPECT_EQ(readFile(to + "/readOnly/file").valueOr(""), "r");

        EXPECT_EQ(move(from + "/locked/item", to + "/item").errorCode(), EACCES);
        EXPECT_EQ(readFile(from + "/locked/item").valueOr(""), "i");
        EXPECT_FALSE(exists(to + "/item", false)) << "both in place";

        EXPECT_EQ(move(from + "/mixed", to + "/mixed").errorCode(), EACCES);
        EXPECT_EQ(readFile(from + "/mixed/theirs/file").valueOr(""), "t");
        EXPECT_FALSE(exists(to + "/mixed", false));
    });
    for (const auto& [path, mode] : std::vector<std::pair<std::string, std::uint32_t>>{
             {to + "/cache/mod", 0555}, {to + "/cache/mod/a", 0555}, {to + "/readOnly", 0555}, {to + "/cache", 0755}}) {
        EXPECT_EQ(lstat(path)->permissions(), mode) << path;
    }
    v.expectNoLeftovers();
}

TEST(MoveAcrossVolumesTest, HolesAndUserAttributesAreKeptSocketsLeftOutAndDevicesRefused) {
    TwoVolumes v;
    if (!v.other.mounted()) GTEST_SKIP() << v.other.failure();
    const auto& root = v.root;
    // 256 MiB holding 8 KiB: it fits on the 64 MiB volume only with its holes.
    constexpr off_t apparent = 256 << 20, dataAt = 100 << 20;
    const std::string sparse = v.here + "/sparse";
    {
        const int fd = ::open(hostPath(sparse).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const std::string data(8192, 'x');
        ASSERT_EQ(::pwrite(fd, data.data(), data.size(), dataAt), static_cast<ssize_t>(data.size()));
        ASSERT_EQ(::ftruncate(fd, apparent), 0);
        ::close(fd);
    }
    setAttribute(sparse, "user.tags", "Red");
    auto moved = move(sparse, volume + "/sparse");
    ASSERT_TRUE(moved.ok()) << moved.error().description;
    const auto copy = lstat(volume + "/sparse");
    ASSERT_TRUE(copy.ok());
    EXPECT_EQ(copy->size, static_cast<std::uint64_t>(apparent));
    EXPECT_LT(copy->allocatedSize, 1u << 20);
    {
        const int fd = ::open(hostPath(volume + "/sparse").c_str(), O_RDONLY | O_CLOEXEC);
        char around[4];
        ASSERT_EQ(::pread(fd, around, 2, dataAt - 1), 2);
        ASSERT_EQ(::pread(fd, around + 2, 2, dataAt + 8191), 2);
        ::close(fd);
        EXPECT_EQ(std::string(around, 4), std::string("\0xx\0", 4));
    }
    EXPECT_EQ(attribute(volume + "/sparse", "user.tags"), "Red");

    // An app folder holding the socket of a process that listens: the move goes on without it.
    root.createFile(v.here + "/App/data", "d");
    root.createDirectory(v.here + "/App/run");
    setAttribute(v.here + "/App", "user.folder", "blue");
    setAttribute(v.here + "/App/data", "user.fork", std::string("\0\1binary", 8));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = hostPath(v.here + "/App/run/ipc.sock");
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(listener);
    moved = move(v.here + "/App", volume + "/App");
    ASSERT_TRUE(moved.ok()) << moved.error().description;
    EXPECT_FALSE(exists(v.here + "/App", false));
    EXPECT_TRUE(isDirectory(volume + "/App/run"));
    EXPECT_FALSE(exists(volume + "/App/run/ipc.sock", false));
    EXPECT_EQ(attribute(volume + "/App", "user.folder"), "blue");
    EXPECT_EQ(attribute(volume + "/App/data", "user.fork"), std::string("\0\1binary", 8));

    // A device node fails the move, the source whole.
    root.createFile(v.here + "/Devices/file", "f");
    ASSERT_EQ(::mknod(hostPath(v.here + "/Devices/null").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    EXPECT_EQ(move(v.here + "/Devices", volume + "/Devices").errorCode(), ENOTSUP);
    EXPECT_EQ(readFile(v.here + "/Devices/file").valueOr(""), "f");
    EXPECT_TRUE(exists(v.here + "/Devices/null", false));
    EXPECT_FALSE(exists(volume + "/Devices", false));
    v.expectNoLeftovers();
}

/// Sets an item's immutable and append-only flags (as chattr does); 0 clears them.
void setFlags(const std::string& macPath, int flags) {
    const int fd = ::open(hostPath(macPath).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << macPath;
    EXPECT_EQ(::ioctl(fd, FS_IOC_SETFLAGS, &flags), 0) << macPath;
    ::close(fd);
}

/// A log written to once its copy is placed, whose folder then takes no new name once the log is
/// set aside: it changed, and cannot go back.
void logThatCannotGoBack(MoveStep step) {
    if (step == MoveStep::placed) {
        const int fd = ::open(hostPath(logFolder + "/log.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        (void)!::write(fd, "more\n", 5);
        ::close(fd);
    }
    if (step == MoveStep::setAside) setFlags(logFolder, FS_IMMUTABLE_FL);
}

TEST(MoveAcrossVolumesTest, AnItemThatChangedAsItWasSetAsideAndCannotGoBackIsWhereTheFailureSays) {
    TwoVolumes v;
    if (!v.other.mounted()) GTEST_SKIP() << v.other.failure();
    logFolder = volume + "/stuck";
    v.root.createFile(logFolder + "/log.txt", "log\n");
    const std::string to = v.here + "/log.txt";
    setMoveTestHooks({.observer = logThatCannotGoBack, .withoutRenameNoReplace = false});
    auto moved = move(logFolder + "/log.txt", to);
    setMoveTestHooks({});
    setFlags(logFolder, 0);
    // Never tried again over it: the failure names where the newest log is.
    EXPECT_EQ(moved.errorCode(), EBUSY);
    const std::string& said = moved.error().description;
    const auto start = said.find("kept at “");
    ASSERT_NE(start, std::string::npos) << said;
    const auto from = start + std::string_view("kept at “").size();
    const std::string kept = said.substr(from, said.find("”", from) - from);
    EXPECT_EQ(readFile(kept).valueOr(""), "log\nmore\n") << said;
    EXPECT_FALSE(exists(to, false)) << "a copy is placed though the move failed";
    const auto names = listDirectory(logFolder).valueOr({});
    ASSERT_EQ(names.size(), 1u);
    ASSERT_TRUE(removeAll(logFolder + "/" + names.front()).ok());
    v.expectNoLeftovers();
}

TEST(MoveAcrossVolumesTest, ASourceFlaggedToStayFailsTheMoveBeforeItsCopyIsPlaced) {
    TwoVolumes v;
    if (!v.other.mounted()) GTEST_SKIP() << v.other.failure();
    struct Case {
        const char* what;
        Shape shape;
        const char* flagged;  ///< below the item, or ".." for the folder that holds it
        int flags;
    };
    const Case cases[] = {
        {"an immutable file", shapes[0], "", FS_IMMUTABLE_FL},
        {"an append-only file", shapes[0], "", FS_APPEND_FL},
        {"a tree holding an immutable file", shapes[1], "/sub/b", FS_IMMUTABLE_FL},
        {"a tree holding an append-only folder", shapes[1], "/sub/deeper", FS_APPEND_FL},
        {"an immutable tree", shapes[1], "", FS_IMMUTABLE_FL},
        {"a file in an append-only folder", shapes[0], "/..", FS_APPEND_FL},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "app" + std::to_string(round++);
        const std::string from = volume + "/" + name + "/" + name, to = v.here + "/" + name;
        make(v.root, from, c.shape);
        const std::string flagged = fs::standardizePath(from + c.flagged);
        setFlags(flagged, c.flags);
        auto moved = move(from, to);
        setFlags(flagged, 0);
        EXPECT_EQ(moved.errorCode(), EPERM);
        EXPECT_NE(moved.error().description.find(lastPathComponent(flagged)), std::string::npos) << moved.error().description;
        EXPECT_TRUE(isWhole(from, from, c.shape));
        EXPECT_FALSE(exists(to, false));
        v.expectNoLeftovers();
    }
}

std::string flaggedWhileRemoving;

/// Flags what is left of a source, set aside, once its removal has begun.
void flagTheRestOnceRemovalBegins(MoveStep step) {
    if (step != MoveStep::removingSource || flaggedWhileRemoving.empty()) return;
    const auto found = leftovers(volume);
    if (found.size() == 1) setFlags(found.front() + flaggedWhileRemoving, FS_IMMUTABLE_FL);
}

TEST(MoveAcrossVolumesTest, ASourceThatCannotBeRemovedOnceBegunLeavesItsCopyPlacedAndSaysWhatIsLeftWhere) {
    TwoVolumes v;
    if (!v.other.mounted()) GTEST_SKIP() << v.other.failure();
    // Only a folder's removal takes more than one step.
    const auto& shape = shapes[1];
    const std::string from = volume + "/app", to = v.here + "/app";
    make(v.root, from, shape);
    flaggedWhileRemoving = "/app";
    setMoveTestHooks({.observer = flagTheRestOnceRemovalBegins, .withoutRenameNoReplace = false});
    auto moved = move(from, to);
    setMoveTestHooks({});
    const auto left = leftovers(volume);
    ASSERT_EQ(left.size(), 1u);
    setFlags(left.front() + flaggedWhileRemoving, 0);
    EXPECT_EQ(moved.errorCode(), EPERM);
    const auto& said = moved.error().description;
    EXPECT_NE(said.find(to), std::string::npos) << said;
    EXPECT_NE(said.find(left.front()), std::string::npos) << said;
    EXPECT_TRUE(isWhole(to, from, shape));
    EXPECT_FALSE(exists(from, false));
}

/// An access list as the kernel stores it: version 2, then each entry's tag, rights and id.
struct ListEntry {
    std::uint16_t tag;  ///< 0x01 owner, 0x02 a user, 0x04 the group, 0x10 the mask, 0x20 others
    std::uint16_t rights;
    std::uint32_t id = 0xffffffffu;
};
std::string accessList(std::initializer_list<ListEntry> entries) {
    std::string list("\x02\0\0\0", 4);
    for (const auto& entry : entries) {
        const auto at = list.size();
        list.resize(at + 8);
        std::memcpy(list.data() + at, &entry.tag, 2);
        std::memcpy(list.data() + at + 2, &entry.rights, 2);
        std::memcpy(list.data() + at + 4, &entry.id, 4);
    }
    return list;
}
constexpr char accessAttribute[] = "system.posix_acl_access";
constexpr char defaultAttribute[] = "system.posix_acl_default";

/// Read and write for the owner and one other user, nothing for the group or others (mode 0660).
const std::string sharedWithOneUser = accessList({{0x01, 6}, {0x02, 6, testing::unprivilegedUid}, {0x04, 0}, {0x10, 6}, {0x20, 0}});
/// Reading for one other user, handed down to what a folder holds.
const std::string readableByOneUser = accessList({{0x01, 7}, {0x02, 4, testing::unprivilegedUid}, {0x04, 5}, {0x10, 5}, {0x20, 5}});

TEST(MoveAcrossVolumesTest, ACopyHasExactlyItsSourcesAccessLists) {
    TwoVolumes v;
    if (!v.other.mounted()) GTEST_SKIP() << v.other.failure();
    const auto& root = v.root;
    // A file its list shares with one user and not with its group, a folder with a list and a
    // default list holding such a file, and a file without a list moved into a folder whose
    // default list would give it one.
    root.createFile(volume + "/shared.txt", "s", 0660);
    setAttribute(volume + "/shared.txt", accessAttribute, sharedWithOneUser);
    root.createFile(volume + "/Project/notes.txt", "n", 0660);
    setAttribute(volume + "/Project/notes.txt", accessAttribute, sharedWithOneUser);
    setAttribute(volume + "/Project", accessAttribute, readableByOneUser);
    setAttribute(volume + "/Project", defaultAttribute, readableByOneUser);
    root.createFile(volume + "/private.txt", "p", 0640);
    root.createDirectory(volume + "/PrivateFolder/inner");
    root.createDirectory(v.here + "/Handed");
    setAttribute(v.here + "/Handed", defaultAttribute, readableByOneUser);
    struct Case {
        std::string from, to;
        std::uint32_t mode;
        std::string access, defaults;  ///< "(none)" where there is none
    };
    const Case cases[] = {
        {volume + "/shared.txt", v.here + "/shared.txt", 0660, sharedWithOneUser, "(none)"},
        {volume + "/Project", v.here + "/Project", 0755, readableByOneUser, readableByOneUser},
        {volume + "/private.txt", v.here + "/Handed/private.txt", 0640, "(none)", "(none)"},
        {volume + "/PrivateFolder", v.here + "/Handed/PrivateFolder", 0755, "(none)", "(none)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        auto moved = move(c.from, c.to);
        ASSERT_TRUE(moved.ok()) << moved.error().description;
        EXPECT_EQ(lstat(c.to)->permissions(), c.mode);
        EXPECT_TRUE(attribute(c.to, accessAttribute) == c.access);
        EXPECT_TRUE(attribute(c.to, defaultAttribute) == c.defaults);
    }
    EXPECT_TRUE(attribute(v.here + "/Project/notes.txt", accessAttribute) == sharedWithOneUser);
    EXPECT_EQ(lstat(v.here + "/Project/notes.txt")->permissions(), 0660u);
    EXPECT_TRUE(attribute(v.here + "/Handed/PrivateFolder/inner", accessAttribute) == "(none)");
    v.expectNoLeftovers();
}

TEST(MoveAcrossVolumesTest, AFileCapabilityStaysWhereItsOwnerIsKeptByAMoverThatMaySetIt) {
    TwoVolumes v({.traversable = true});
    if (!v.other.mounted()) GTEST_SKIP() << v.other.failure();
    const auto& root = v.root;
    // The right to open raw sockets, effective: revision 2, then permitted and inheritable sets.
    std::string rawSockets(20, '\0');
    const std::uint32_t header = 0x02000001u, permitted = 1u << 13;
    std::memcpy(rawSockets.data(), &header, 4);
    std::memcpy(rawSockets.data() + 4, &permitted, 4);
    for (const auto& folder : {volume + "/u", v.here + "/u"}) {
        root.createDirectory(folder);
        root.setOwner(folder, user, group);
    }
    const auto makeTool = [&](const std::string& path) {
        root.createFile(path, "#!", 0755);
        root.setOwner(path, user, group);
        setAttribute(path, "security.capability", rawSockets);
    };
    // Root keeps the user's owner, so the capability; the user may not set one, so it is dropped.
    makeTool(volume + "/u/byRoot");
    makeTool(volume + "/u/byUser");
    ASSERT_TRUE(move(volume + "/u/byRoot", v.here + "/u/byRoot").ok());
    testing::runUnprivileged([&] { ASSERT_TRUE(move(volume + "/u/byUser", v.here + "/u/byUser").ok()); });
    EXPECT_TRUE(attribute(v.here + "/u/byRoot", "security.capability") == rawSockets);
    EXPECT_EQ(attribute(v.here + "/u/byUser", "security.capability"), "(none)");
    for (const char* name : {"/u/byRoot", "/u/byUser"}) {
        EXPECT_EQ(lstat(v.here + name)->uid, user) << name;
        EXPECT_EQ(readFile(v.here + name).valueOr(""), "#!") << name;
    }
}

TEST(MoveAcrossVolumesTest, AVolumeWithoutAttributesTakesItemsWithoutThemAndRefusesTheOthersWhole) {
    MacRoot root;
    testing::TemporaryVolume plain("/Volumes/Plain", "ramfs");
    if (!plain.mounted()) GTEST_SKIP() << plain.failure();
    root.createFile("/Users/tester/plain.txt", "p");
    ASSERT_TRUE(move("/Users/tester/plain.txt", "/Volumes/Plain/plain.txt").ok());
    // A volume that keeps modes but no attributes: a list would leave the group what it withheld.
    struct Case {
        const char* name;
        const char* attribute;
        std::string value;
    };
    const Case cases[] = {{"tagged.txt", "user.tags", "Green"}, {"listed.txt", accessAttribute, sharedWithOneUser}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string from = std::string("/Users/tester/") + c.name;
        root.createFile(from, "t", 0660);
        setAttribute(from, c.attribute, c.value);
        EXPECT_EQ(move(from, std::string("/Volumes/Plain/") + c.name).errorCode(), ENOTSUP);
        EXPECT_TRUE(attribute(from, c.attribute) == c.value);
    }
    EXPECT_EQ(listDirectory("/Volumes/Plain").valueOr({}), std::vector<std::string>{"plain.txt"});
}

TEST(MoveAcrossVolumesTest, ASweepRemovesOnlyTheLeftoversMovesOfItsOwnUserRecorded) {
    TwoVolumes v({.traversable = true});
    if (!v.other.mounted()) GTEST_SKIP() << v.other.failure();
    const auto& root = v.root;
    const std::string shared = v.here + "/Shared";
    root.createDirectory(shared);
    root.setMode(shared, 01777);
    // Items that only look like leftovers: another user's file and folder, root's own file and
    // folder, and another user's folder carrying the attribute "user.pelko.move".
    const std::vector<std::string> lookAlikes = {shared + "/.X.pelko-move-Ab345678", shared + "/.Y.pelko-move-Ab345678",
                                                 shared + "/.report.pelko-move-Ab345678",
                                                 shared + "/.folder.pelko-move-Cd345678",
                                                 shared + "/.forged.pelko-move-Ef345678"};
    root.createFile(lookAlikes[0], "theirs");
    root.createFile(lookAlikes[1] + "/inside", "theirs");
    root.createFile(lookAlikes[2], "mine");
    root.createFile(lookAlikes[3] + "/inside", "mine");
    root.createDirectory(lookAlikes[4]);
    setAttribute(lookAlikes[4], "user.pelko.move", "leftover");
    for (const auto& path : {lookAlikes[0], lookAlikes[1], lookAlikes[1] + "/inside", lookAlikes[4]}) {
        root.setOwner(path, user, group);
    }
    const auto leaveAMoveOfRoots = [&](const std::string& name) {
        root.createFile(volume + "/" + name, "killed");
        stepToKill = MoveStep::copied;
        ASSERT_EQ(runInChild([&] {
                      setMoveTestHooks({.observer = killAtStep, .withoutRenameNoReplace = false});
                      (void)move(volume + "/" + name, shared + "/" + name);
                  }),
                  SIGKILL);
    };
    const auto leftoverNames = [&] {
        std::vector<std::string> names;
        for (const auto& name : listDirectory(shared).valueOr({})) {
            const std::string path = shared + "/" + name;
            if (isMoveLeftover(name) && std::find(lookAlikes.begin(), lookAlikes.end(), path) == lookAlikes.end()) {
                names.push_back(name);
            }
        }
        return names;
    };

    leaveAMoveOfRoots("killed");
    ASSERT_EQ(leftoverNames().size(), 1u);
    root.createFile(volume + "/next", "n");
    ASSERT_TRUE(move(volume + "/next", shared + "/next").ok());
    EXPECT_EQ(leftoverNames(), std::vector<std::string>{}) << "root's own leftover stays";
    for (const auto& path : lookAlikes) EXPECT_TRUE(exists(path, false)) << path;
    EXPECT_EQ(readFile(lookAlikes[1] + "/inside").valueOr(""), "theirs");

    // Root's leftover is not the user's to take, nor the user's own folder of a leftover's name and
    // attribute, which no move of the user's recorded.
    leaveAMoveOfRoots("killedAgain");
    root.createDirectory(volume + "/u");
    root.createFile(volume + "/u/next", "n");
    root.setOwner(volume + "/u", user, group);
    root.setOwner(volume + "/u/next", user, group);
    testing::runUnprivileged([&] { ASSERT_TRUE(move(volume + "/u/next", shared + "/userNext").ok()); });
    EXPECT_EQ(leftoverNames().size(), 1u) << "the user's sweep took root's leftover";
    for (const auto& path : lookAlikes) EXPECT_TRUE(exists(path, false)) << path;
}


// Users who share folders: A owns them (2775, their group the team's), B is of the team too. Either
// may rename what such a folder holds; neither may empty what the other keeps closed.
constexpr uid_t userA = 61001, userB = 61002;
constexpr gid_t team = 61000;
const std::string homeOfA = "/Users/a";

/// Gives this process the user's own home, where it has one.
void takeHomeOf(uid_t uid) {
    if (uid == userA) ::setenv("HOME", homeOfA.c_str(), 1);
}

/// Makes this process the user (the team its group), with its own home; root stays root.
bool becomeUser(uid_t uid) {
    if (uid == 0) return true;
    if (testing::becomeUser(uid, team, {team}) != 0) return false;
    takeHomeOf(uid);
    return true;
}

/// A's move, in a child process ended at the step; the signal that ended it.
int moveOfAKilledAt(MoveStep step, const std::string& from, const std::string& to) {
    stepToKill = step;
    return runInChild([&] {
        if (!becomeUser(userA)) return;
        setMoveTestHooks({.observer = killAtStep, .withoutRenameNoReplace = false});
        (void)move(from, to);
    });
}

/// Runs the body as the user (root for 0), its failures reported as this test's.
void runAs(uid_t uid, const std::function<void()>& body) {
    if (uid == 0) return body();
    testing::runAsUser(uid, team, {team}, [&] {
        takeHomeOf(uid);
        body();
    });
}

/// What another user's process does at a step of a move.
struct RivalAct {
    MoveStep step;
    std::function<bool()> act;
};

std::vector<MoveStep> rivalSteps;  ///< the steps the rival acts at, in order
std::size_t rivalNext = 0;
int rivalGo = -1, rivalDone = -1;

/// Another user's process that changes a shared folder at the moments a move reaches steps (in
/// this process or a child of it, with Rival::observer as its hook): the move waits for it.
class Rival {
public:
    Rival(uid_t uid, MoveStep step, std::function<bool()> act) : Rival(uid, {{step, std::move(act)}}) {}
    /// Acts at each of the steps in turn, once each, in the order given (at most seven).
    Rival(uid_t uid, std::vector<RivalAct> acts) {
        int go[2], done[2];
        if (acts.size() > 7 || ::pipe(go) != 0 || ::pipe(done) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(go[1]);
            ::close(done[0]);
            if (!becomeUser(uid)) ::_exit(0xff);
            int failed = 0;  // a bit for each act that did not do all it meant to, or never came
            for (std::size_t i = 0; i < acts.size(); ++i) {
                char c = 0;
                if (::read(go[0], &c, 1) != 1 || !acts[i].act()) failed |= 1 << i;
                (void)!::write(done[1], "d", 1);
            }
            ::_exit(failed);
        }
        ::close(go[0]);
        ::close(done[1]);
        rivalSteps.clear();
        for (const auto& act : acts) rivalSteps.push_back(act.step);
        rivalNext = 0;
        rivalGo = go[1];
        rivalDone = done[0];
    }
    ~Rival() { (void)acted(); }
    Rival(const Rival&) = delete;
    Rival& operator=(const Rival&) = delete;

    /// Whether it acted and did all it meant to (waits for its end; one that never acted ends now).
    bool acted() { return ended() == 0; }
    /// Whether its act at the step of that index came and did all it meant to (waits for its end).
    bool actedAt(std::size_t index) { return (ended() & (1 << index)) == 0; }

    static void observer(MoveStep step) {
        if (rivalGo < 0 || rivalNext == rivalSteps.size() || step != rivalSteps[rivalNext]) return;
        char c = 0;
        if (::write(rivalGo, "g", 1) == 1) (void)!::read(rivalDone, &c, 1);
        if (++rivalNext == rivalSteps.size()) rivalGo = -1;  // once in this process
    }

private:
    /// The acts that failed or never came, a bit each.
    int ended() {
        if (rivalGo >= 0) ::close(std::exchange(rivalGo, -1));
        if (rivalDone >= 0) ::close(std::exchange(rivalDone, -1));
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            failed_ = WIFEXITED(status) ? WEXITSTATUS(status) : 0xff;
            pid_ = -1;
        }
        return failed_;
    }

    pid_t pid_ = -1;
    int failed_ = 0xff;
};

/// The one entry of a folder named as a move's leftover, or "".
std::string leftoverIn(const std::string& folder) {
    std::string found;
    for (const auto& name : listDirectory(folder).valueOr({})) {
        if (isMoveLeftover(name)) found = folder + "/" + name;
    }
    return found;
}

/// Renames an item into a name, and another into its place, as anyone who may write their folder can.
bool putInPlaceOf(const std::string& item, const std::string& replaced, const std::string& elsewhere) {
    return !replaced.empty() && move(replaced, elsewhere).ok() && move(item, replaced).ok();
}

/// A folder another user keeps: files, and a folder of them its owner made read-only.
void makeKept(const MacRoot& root, const std::string& path, uid_t owner) {
    for (int i = 0; i < 5; ++i) root.createFile(path + "/f" + std::to_string(i), "kept " + std::to_string(i));
    root.createFile(path + "/sealed/s", "sealed");
    for (const char* inner : {"", "/f0", "/f1", "/f2", "/f3", "/f4", "/sealed", "/sealed/s"}) root.setOwner(path + inner, owner, team);
    root.setMode(path + "/sealed", 0555);
}

/// Whether the folder with that inode is still somewhere directly in `folder`, whole.
bool keptWhole(const std::string& folder, std::uint64_t inode) {
    for (const auto& name : listDirectory(folder).valueOr({})) {
        const std::string path = folder + "/" + name;
        if (lstat(path).valueOr({}).inode != inode) continue;
        for (int i = 0; i < 5; ++i) {
            if (readFile(path + "/f" + std::to_string(i)).valueOr("") != "kept " + std::to_string(i)) return false;
        }
        return readFile(path + "/sealed/s").valueOr("") == "sealed";
    }
    return false;
}

/// Two volumes, each with a folder A shares with the team, and A's own home and folder.
struct SharedFolders : TwoVolumes {
    const std::string there = volume + "/Team", near = here + "/Team", mine = here + "/a";

    explicit SharedFolders(std::string_view fileSystem = "tmpfs") : TwoVolumes({.traversable = true}, fileSystem) {
        for (const auto& folder : {there, near}) {
            root.createDirectory(folder, 02775);
            root.setOwner(folder, userA, team);
            root.setMode(folder, 02775);
        }
        for (const auto& folder : {homeOfA, mine}) {
            root.createDirectory(folder);
            root.setOwner(folder, userA, team);
        }
    }

    /// A tree of A's at the path.
    void makeItem(const std::string& path) const {
        make(root, path, shapes[1]);
        for (const char* inner : {"", "/a", "/sub", "/sub/b", "/sub/deeper", "/sub/deeper/c", "/sub/link"}) {
            root.setOwner(path + inner, userA, team);
        }
    }
};

/// Puts the kept folder where the one leftover of a shared folder is, that one renamed away.
bool putWhereTheLeftoverIs(const std::string& folder, const std::string& kept) {
    return putInPlaceOf(kept, leftoverIn(folder), folder + "/stolen");
}

TEST(MoveAcrossVolumesTest, AMoveRemovesOnlyWhatItMadeWhateverAnotherUserPutInItsPlace) {
    struct Case {
        const char* what;
        bool full;           ///< the source's volume has no room left
        uid_t mover, rival;  ///< root stands for the helper
        uid_t keptBy;        ///< the owner of the folder the rival puts in place, in the team's folder on the other volume
        bool intoTeam;       ///< the move goes into that folder, else out of it
        MoveStep step;
        std::function<bool(const SharedFolders&, const std::string& kept)> act;
        bool moved;  ///< whether the move reports success
    };
    const auto atTheLeftover = [](const SharedFolders& f, const std::string& kept) { return putWhereTheLeftoverIs(f.there, kept); };
    const Case cases[] = {
        {"root moves A's tree out while A puts B's folder where its source is set aside", false, 0, userA, userB, false,
         MoveStep::setAside, atTheLeftover, true},
        {"A moves A's tree out while B puts A's own folder where its source is set aside", false, userA, userB, userA, false,
         MoveStep::setAside, atTheLeftover, true},
        {"root moves A's tree off a full volume while A puts B's folder in its source's place under a hidden name", true, 0,
         userA, userB, false, MoveStep::setAside, atTheLeftover, false},
        {"root's move in finds its name taken and A puts B's folder where its copy is", false, 0, userA, userB, true,
         MoveStep::copied,
         [](const SharedFolders& f, const std::string& kept) {
             return putWhereTheLeftoverIs(f.there, kept) && writeFile(f.there + "/item", "taken").ok();
         },
         false},
        {"root's move in cannot set its source aside and A puts B's folder in its copy's place", false, 0, userA, userB, true,
         MoveStep::placed,
         [](const SharedFolders& f, const std::string& kept) {
             return putInPlaceOf(kept, f.there + "/item", f.there + "/stolen") && move(f.near + "/item", f.near + "/gone").ok();
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SharedFolders f(c.full ? "ext4" : "tmpfs");
        if (!f.other.mounted()) GTEST_SKIP() << f.other.failure();
        const std::string from = (c.intoTeam ? f.near : f.there) + "/item";
        const std::string to = c.intoTeam ? f.there + "/item" : (c.mover == 0 ? f.here : f.mine) + "/item";
        const std::string kept = f.there + "/Kept";
        f.makeItem(from);
        makeKept(f.root, kept, c.keptBy);
        const auto keptInode = lstat(kept)->inode;
        if (c.full) {
            ASSERT_TRUE(f.other.fill(volume + "/filled")) << "the volume is not full";
        }
        Rival rival(c.rival, c.step, [&] { return c.act(f, kept); });
        runAs(c.mover, [&] {
            setMoveTestHooks({.observer = Rival::observer, .withoutRenameNoReplace = false});
            auto moved = move(from, to);
            setMoveTestHooks({});
            EXPECT_EQ(moved.ok(), c.moved) << (moved ? "" : moved.error().description);
        });
        EXPECT_TRUE(rival.acted()) << "the other user never made the change";
        EXPECT_TRUE(keptWhole(f.there, keptInode)) << "what the other user put in place was emptied";
    }
}

TEST(MoveAcrossVolumesTest, WhatIsSwappedIntoTheSourcesNameAsItIsSetAsideComesBackVisiblyOrIsWhereTheFailureSays) {
    // As the move sets its source aside, another user renames the source away and puts a folder of
    // B's under its name, which the move then sets aside instead; before that folder can go back,
    // they put a file under the name too. The folder comes back beside its place, visible; where
    // its place takes no new name (root flags it so), the failure says where it is.
    struct Case {
        const char* what;
        bool full;           ///< the source's volume has no room left: set aside under a hidden name
        uid_t mover, rival;  ///< root stands for the helper
        bool placeFlagged;   ///< the team's folder is flagged immutable once the file is in
    };
    const Case cases[] = {
        {"root moves A's tree out, A swapping", false, 0, userA, false},
        {"A moves A's tree out, B swapping", false, userA, userB, false},
        {"root moves A's tree off a full volume, A swapping", true, 0, userA, false},
        {"A moves A's tree out, its folder then flagged to keep its names", false, userA, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SharedFolders f(c.full ? "ext4" : "tmpfs");
        if (!f.other.mounted()) GTEST_SKIP() << f.other.failure();
        const std::string from = f.there + "/item", to = (c.mover == 0 ? f.here : f.mine) + "/item";
        const std::string kept = f.there + "/Kept", file = f.there + "/File", stolen = f.there + "/stolen";
        f.makeItem(from);
        makeKept(f.root, kept, userB);
        f.root.setMode(kept, 02775);  // a folder changes parent only where its mover may write it
        f.root.createFile(file, "taken");
        f.root.setOwner(file, userB, team);
        const auto keptInode = lstat(kept)->inode;
        if (c.full) {
            ASSERT_TRUE(f.other.fill(volume + "/filled")) << "the volume is not full";
        }
        Rival rival(c.rival, {{MoveStep::settingAside, [&] { return putInPlaceOf(kept, from, stolen); }},
                              {MoveStep::renamedAside, [&] {
                                   if (!move(file, from).ok()) return false;
                                   if (c.placeFlagged) setFlags(f.there, FS_IMMUTABLE_FL);
                                   return true;
                               }}});
        runAs(c.mover, [&] {
            setMoveTestHooks({.observer = Rival::observer, .withoutRenameNoReplace = false});
            auto moved = move(from, to);
            setMoveTestHooks({});
            ASSERT_FALSE(moved.ok());
            const std::string& said = moved.error().description;
            EXPECT_EQ(moved.errorCode(), EBUSY) << said;
            if (!c.placeFlagged) return;
            const auto start = said.find("kept at “");
            ASSERT_NE(start, std::string::npos) << said;
            const auto at = start + std::string_view("kept at “").size();
            const std::string where = said.substr(at, said.find("”", at) - at);
            EXPECT_EQ(lstat(where).valueOr({}).inode, keptInode) << said;
            EXPECT_TRUE(keptWhole(deletingLastPathComponent(where), keptInode)) << said;
        });
        EXPECT_TRUE(rival.acted()) << "the other user never swapped the names";
        if (c.placeFlagged) setFlags(f.there, 0);
        EXPECT_EQ(readFile(from).valueOr(""), "taken");
        EXPECT_TRUE(isWhole(stolen, from, shapes[1]));
        EXPECT_FALSE(exists(to, false)) << "a copy is placed though the move failed";
        if (!c.placeFlagged) {
            EXPECT_EQ(lstat(f.there + "/item 2").valueOr({}).inode, keptInode) << "the folder put in its place is hidden";
            EXPECT_TRUE(keptWhole(f.there, keptInode));
            EXPECT_EQ(leftoverIn(f.there), "");
        }
    }
}

TEST(MoveAcrossVolumesTest, AHiddenFolderAMoveTakesAsItsOwnIsFoundEmptyOnceClosedToOthers) {
    // A user who may rename entries of the team's folder exchanges the hidden folder the move made
    // there for an empty folder the team may write (the rival's own, which root takes as given, or
    // the mover's), and once the move found it empty, puts into it, under the name of the copy to
    // come, a folder the team may write whose owner keeps a folder in it read-only.
    struct Case {
        const char* what;
        uid_t mover, rival;  ///< root stands for the helper
        uid_t keptBy;        ///< the owner of the folder the rival puts in
    };
    const Case cases[] = {
        {"root moves into A's team folder, A putting in B's folder", 0, userA, userB},
        {"A moves into A's team folder, B putting in A's own folder", userA, userB, userA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SharedFolders f;
        if (!f.other.mounted()) GTEST_SKIP() << f.other.failure();
        const std::string from = f.near + "/item", to = f.there + "/item", kept = f.there + "/Kept",
                          drop = f.there + "/Drop";
        const uid_t dropOwner = c.mover == 0 ? c.rival : c.mover;
        f.makeItem(from);
        makeKept(f.root, kept, c.keptBy);
        f.root.setMode(kept, 02775);
        const auto keptInode = lstat(kept)->inode;
        f.root.createDirectory(drop, 02775);
        f.root.setOwner(drop, dropOwner, team);
        f.root.setMode(drop, 02775);
        Rival rival(c.rival, {{MoveStep::temporaryMade, [&] { return putWhereTheLeftoverIs(f.there, drop); }},
                              {MoveStep::temporaryFoundEmpty, [&] { return move(kept, leftoverIn(f.there) + "/item").ok(); }}});
        runAs(c.mover, [&] {
            setMoveTestHooks({.observer = Rival::observer, .withoutRenameNoReplace = false});
            EXPECT_FALSE(move(from, to).ok());
            setMoveTestHooks({});
        });
        EXPECT_TRUE(rival.acted()) << "the other user never put the folder in";
        // Refused as it is, with what was put in it.
        const std::string taken = leftoverIn(f.there);
        EXPECT_TRUE(keptWhole(taken, keptInode)) << "the folder the other user put in was emptied";
        EXPECT_EQ(lstat(taken).valueOr({}).uid, dropOwner);
        EXPECT_EQ(lstat(taken).valueOr({}).permissions(), 02775u);
        EXPECT_TRUE(isWhole(from, from, shapes[1]));
        EXPECT_FALSE(exists(to, false));
    }
}

TEST(MoveAcrossVolumesTest, ASweepRemovesWhatItCheckedWhateverIsSwappedIntoItsName) {
    SharedFolders f;
    if (!f.other.mounted()) GTEST_SKIP() << f.other.failure();
    // A's move into the team's folder, ended once its copy is whole, leaves its copy there.
    f.makeItem(f.mine + "/killed");
    ASSERT_EQ(moveOfAKilledAt(MoveStep::copied, f.mine + "/killed", f.there + "/killed"), SIGKILL);
    const std::string leftover = leftoverIn(f.there);
    ASSERT_FALSE(leftover.empty());
    const std::string kept = f.there + "/Private";
    makeKept(f.root, kept, userA);
    const auto keptInode = lstat(kept)->inode;
    // As A's next move there takes it, B exchanges its name with A's private folder's.
    Rival rival(userB, MoveStep::sweeping, [&] {
        return ::renameat2(AT_FDCWD, hostPath(leftover).c_str(), AT_FDCWD, hostPath(kept).c_str(), RENAME_EXCHANGE) == 0;
    });
    f.makeItem(f.mine + "/next");
    runAs(userA, [&] {
        setMoveTestHooks({.observer = Rival::observer, .withoutRenameNoReplace = false});
        auto moved = move(f.mine + "/next", f.there + "/next");
        setMoveTestHooks({});
        EXPECT_TRUE(moved.ok()) << (moved ? "" : moved.error().description);
    });
    EXPECT_TRUE(rival.acted()) << "the other user never swapped the names";
    EXPECT_TRUE(keptWhole(f.there, keptInode)) << "the folder swapped into the leftover's name was emptied";
    EXPECT_TRUE(isWhole(f.there + "/next", f.mine + "/next", shapes[1]));
}

TEST(MoveAcrossVolumesTest, AHiddenFolderAMoveEndedRightAfterMakingItIsSweptOnlyAsAnEmptyFolderOfTheMovers) {
    // A's move into the team's folder, ended the moment its hidden folder is made, leaves it known
    // by name alone; B puts in its place a folder of A's holding files, or an empty one of B's own.
    struct Case {
        const char* what;
        uid_t keptBy;
        bool empty;
    };
    const Case cases[] = {{"A's folder holding files", userA, false}, {"B's empty folder", userB, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SharedFolders f;
        if (!f.other.mounted()) GTEST_SKIP() << f.other.failure();
        f.makeItem(f.mine + "/killed");
        ASSERT_EQ(moveOfAKilledAt(MoveStep::temporaryMade, f.mine + "/killed", f.there + "/killed"), SIGKILL);
        const std::string kept = f.there + "/Kept";
        if (c.empty) {
            f.root.createDirectory(kept);
            f.root.setOwner(kept, c.keptBy, team);
        } else {
            makeKept(f.root, kept, c.keptBy);
        }
        const auto keptInode = lstat(kept)->inode;
        runAs(userB, [&] { ASSERT_TRUE(putWhereTheLeftoverIs(f.there, kept)); });
        f.makeItem(f.mine + "/next");
        runAs(userA, [&] { ASSERT_TRUE(move(f.mine + "/next", f.there + "/next").ok()); });
        const std::string taken = leftoverIn(f.there);
        EXPECT_EQ(lstat(taken).valueOr({}).inode, keptInode) << "the folder put in the hidden folder's place was removed";
        EXPECT_TRUE(c.empty || keptWhole(f.there, keptInode)) << "the folder put in the hidden folder's place was emptied";
        EXPECT_TRUE(isWhole(f.mine + "/killed", f.mine + "/killed", shapes[1]));
    }
}

TEST(MoveAcrossVolumesTest, ASweepLeavesAFolderAnotherUserGaveALeftoversNameAndAttribute) {
    // A's folder, and root's, that B may write: B gives it a move leftover's name and the attribute
    // "user.pelko.move"; the next moves of its owner out of and into the shared folder leave it.
    for (const uid_t owner : {userA, uid_t(0)}) {
        SCOPED_TRACE(owner == 0 ? "root's folder" : "A's folder");
        SharedFolders f;
        if (!f.other.mounted()) GTEST_SKIP() << f.other.failure();
        const std::string shared = f.there + "/Shared", kept = shared + "/final";
        f.root.createDirectory(shared, 02775);
        makeKept(f.root, kept, owner);
        f.root.setOwner(kept, owner, team);
        f.root.setMode(kept, 0755);
        for (const auto& folder : {shared, kept}) f.root.setOwner(folder, owner, team);
        f.root.setMode(shared, 02775);
        const auto keptInode = lstat(kept)->inode;
        const std::string forged = f.there + "/.Shared.pelko-move-abcd1234";
        runAs(userB, [&] {
            ASSERT_TRUE(move(shared, forged).ok());
            setAttribute(forged, "user.pelko.move", "leftover");
        });
        const std::string away = owner == 0 ? f.here : f.mine;
        f.makeItem(f.there + "/item");
        runAs(owner, [&] {
            ASSERT_TRUE(move(f.there + "/item", away + "/item").ok());
            ASSERT_TRUE(move(away + "/item", f.there + "/item").ok());
        });
        EXPECT_TRUE(keptWhole(forged, keptInode)) << "the folder another user named as a leftover was emptied";
    }
}

}  // namespace
}  // namespace pelko::fs::moveAcrossVolumesTest
