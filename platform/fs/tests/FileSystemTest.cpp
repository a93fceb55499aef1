/*
 * Tests the Mac-path file API against a temporary root on the host. Paths map to and from host
 * paths and never climb above the root; absolute links resolve inside it, and link loops end in
 * ELOOP. Reads refuse FIFOs and oversized files, writes replace atomically, and conditional
 * replaces check the facts taken at read time. Removal and permission changes never follow links,
 * and deep trees are removed or moved across devices within a 256-descriptor limit. Each test
 * builds its own MacRoot, whose host root is what hostPath maps into; ScopedRootOverride("/")
 * switches to the host's own root.
 */
#include "platform/fs/FileSystem.hpp"

#include "platform/fs/FileLock.hpp"
#include "platform/fs/Folder.hpp"
#include "platform/fs/HostFiles.hpp"
#include "platform/fs/Volume.hpp"
#include "platform/fs/TreeWalker.hpp"
#include "testing/AppBuilder.hpp"
#include "testing/FolderChain.hpp"
#include "testing/MacRoot.hpp"
#include "testing/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <stdio.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace pelko::fs {
namespace {

using testing::MacRoot;

TEST(FileSystemTest, AppIsCreatedAndReadBackThroughMacPaths) {
    MacRoot root;
    testing::AppSpec app;
    app.path = "/Applications/Foo.app";
    app.bundleIdentifier = "com.example.foo";
    testing::makeApp(root, app);
    auto status = lstat("/Applications/Foo.app");
    ASSERT_TRUE(status.ok()) << status.error().description;
    EXPECT_TRUE(status->isDirectory());
    auto plist = readFile("/Applications/Foo.app/Contents/Info.plist");
    ASSERT_TRUE(plist.ok());
    EXPECT_NE(plist->find("<string>com.example.foo</string>"), std::string::npos);
    // hostPath joins the host root with the Mac path; macPathFromHost is its inverse and gives
    // nullopt for host paths outside the root.
    EXPECT_EQ(hostPath("/Applications/Foo.app"), root.hostRoot() + "/Applications/Foo.app");
    EXPECT_EQ(macPathFromHost(root.hostRoot() + "/Applications/Foo.app"), "/Applications/Foo.app");
    EXPECT_EQ(macPathFromHost(root.hostRoot()), "/");
    EXPECT_EQ(macPathFromHost("/etc/passwd"), std::nullopt);
    EXPECT_EQ(macPathFromHost(root.hostRoot() + "x/Applications"), std::nullopt);  // a sibling sharing the prefix
    // A host path that starts with the root's prefix but climbs out of it through .. is refused.
    EXPECT_EQ(macPathFromHost(root.hostRoot() + "/a/../.."), std::nullopt);
    auto names = listDirectory("/Applications/Foo.app/Contents");
    ASSERT_TRUE(names.ok());
    EXPECT_EQ(*names, (std::vector<std::string>{"Info.plist", "MacOS"}));
}

TEST(FileSystemTest, AbsoluteLinksResolveInsideTheRoot) {
    MacRoot root;
    root.createFile("/Other/Linked.app/Contents/Info.plist", "inside");
    root.createSymlink("/Applications/Link.app", "/Other/Linked.app");
    root.createSymlink("/Applications/Up", "../../../../..");
    root.createSymlink("/Applications/Loop", "/Applications/Loop");

    EXPECT_EQ(resolveSymlinks("/Applications/Link.app").valueOr(""), "/Other/Linked.app");
    // A .. after a missing folder cancels that folder, so the path resolves to the existing
    // Info.plist under the link's target.
    EXPECT_EQ(resolveSymlinks("/Applications/Link.app/Contents/Missing/../Info.plist").valueOr(""),
              "/Other/Linked.app/Contents/Info.plist");
    // A missing tail is kept as written after the resolved prefix.
    EXPECT_EQ(resolveSymlinks("/Applications/Link.app/Contents/Missing/tail").valueOr(""), "/Other/Linked.app/Contents/Missing/tail");
    // The link climbs far more levels than exist, and resolving stops at the root, giving "/".
    EXPECT_EQ(resolveSymlinks("/Applications/Up").valueOr(""), "/");
    EXPECT_EQ(resolvedHostPath("/Applications/Link.app/Contents").valueOr(""), root.hostRoot() + "/Other/Linked.app/Contents");
    EXPECT_EQ(readFile("/Applications/Link.app/Contents/Info.plist").valueOr(""), "inside");
    // readlink returns the stored target text as it is, an absolute Mac path, not mapped to the
    // host.
    EXPECT_EQ(readlink("/Applications/Link.app").valueOr(""), "/Other/Linked.app");

    auto linkStatus = lstat("/Applications/Link.app");
    ASSERT_TRUE(linkStatus.ok());
    EXPECT_TRUE(linkStatus->isSymbolicLink());
    auto targetStatus = stat("/Applications/Link.app");
    ASSERT_TRUE(targetStatus.ok());
    EXPECT_TRUE(targetStatus->isDirectory());
    // stat follows links and fails on the loop, while exists with false does not follow, so the
    // loop link itself is found.
    EXPECT_EQ(stat("/Applications/Loop").errorCode(), ELOOP);
    EXPECT_TRUE(exists("/Applications/Loop", false));
    EXPECT_FALSE(exists("/Applications/Loop"));
}

TEST(FileSystemTest, PathsNeverClimbOutOfTheRoot) {
    MacRoot root;
    root.createFile("/etc/marker", "fake etc");
    root.createSymlink("/a/escape", "../../../../../etc");
    // hostPath stops .. at the root: /a/../../etc is the root's own etc, not the host's.
    EXPECT_EQ(hostPath("/a/../../etc"), root.hostRoot() + "/etc");
    auto names = listDirectory("/a/../../etc");
    ASSERT_TRUE(names.ok());
    EXPECT_EQ(*names, std::vector<std::string>{"marker"});
    EXPECT_EQ(readFile("/a/escape/marker").valueOr(""), "fake etc");
    // The host's /etc/passwd is never reached; the root's etc holds only marker.
    EXPECT_EQ(readFile("/a/../../etc/passwd").errorCode(), ENOENT);
    // Resolving stays inside the root too, although the link's target climbs five levels from /a.
    EXPECT_EQ(resolveSymlinks("/a/escape/passwd").valueOr(""), "/etc/passwd");
}

// Resolving reads a path the way the kernel does: ".." after a link steps back from the link's
// target, not from the link, and still never above the root.
TEST(FileSystemTest, ParentStepsAfterALinkLeaveItsTarget) {
    MacRoot root;
    root.createFile("/Drop/Bar.app/Contents/Info.plist");
    root.createDirectory("/Drop/Sub");
    root.createSymlink("/Users/tester/Desktop/Inner", "/Drop/Sub");
    root.createSymlink("/Users/tester/Desktop/Relative", "../../../Drop/Sub");
    struct Case {
        const char* path;
        const char* resolved;
    };
    // In the last case, the first .. comes before any link and simply leaves Desktop, while the
    // final .. leaves the link's target /Drop/Sub for /Drop.
    const Case cases[] = {
        {"/Users/tester/Desktop/Inner/../Bar.app", "/Drop/Bar.app"},
        {"/Users/tester/Desktop/Relative/../Bar.app/Contents", "/Drop/Bar.app/Contents"},
        {"/Users/tester/Desktop/Inner/../Missing/../Bar.app", "/Drop/Bar.app"},
        {"/Users/tester/Desktop/Inner/../../../../../Drop", "/Drop"},
        {"/Users/tester/Desktop/Inner/./x/..", "/Drop/Sub"},
        {"/Users/tester/Missing/../Desktop/Inner", "/Drop/Sub"},
        {"/Users/tester/Desktop/../Desktop/Inner/..", "/Drop"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolveSymlinks(c.path).valueOr(""), c.resolved) << c.path;
    }
}

// However a loop is spelled, resolving it ends with ELOOP once more than 40 links were followed
// in all (a restart after a missing folder keeps the count), in a moved root and in the host's own
// root alike; a chain of exactly 40 links still resolves.
TEST(FileSystemTest, LinkLoopsFailWithEloopInBothRootModes) {
    MacRoot root;
    // climb leads back to itself through a missing folder, so each pass restarts resolution, and
    // the passes still count toward the limit.
    root.createSymlink("/Loops/climb", "missing/../climb");
    root.createSymlink("/Loops/self", "self");
    root.createSymlink("/Loops/ping", "pong");
    root.createSymlink("/Loops/pong", "./ping");
    root.createFile("/Loops/end", "end");
    // c0 to c39 form a chain of exactly 40 links ending at end; c-1 adds a forty-first link, which
    // must fail.
    for (int i = 0; i < 40; ++i)
        root.createSymlink("/Loops/c" + std::to_string(i), i == 39 ? "end" : "c" + std::to_string(i + 1));
    root.createSymlink("/Loops/c-1", "c0");
    struct Case {
        const char* path;
        const char* resolved;  ///< relative to the root; null for ELOOP
    };
    const Case cases[] = {
        {"/Loops/climb", nullptr},
        {"/Loops/climb/x", nullptr},
        {"/Loops/self/x", nullptr},
        {"/Loops/ping", nullptr},
        {"/Loops/c-1", nullptr},
        {"/Loops/c0", "/Loops/end"},
        {"/Loops/missing/../c0", "/Loops/end"},
    };
    // Each case runs twice: once with the MacRoot as root, and once with the host's "/" as root,
    // where the same files are reached by prefixing the host root path.
    for (const bool hostRoot : {false, true}) {
        std::optional<ScopedRootOverride> host;
        std::string prefix;
        if (hostRoot) {
            host.emplace("/");
            prefix = root.hostRoot();
        }
        for (const auto& c : cases) {
            auto resolved = resolveSymlinks(prefix + c.path);
            if (c.resolved) {
                EXPECT_EQ(resolved.valueOr(""), prefix + c.resolved) << c.path << " host root " << hostRoot;
            } else {
                EXPECT_EQ(resolved.errorCode(), ELOOP) << c.path << " host root " << hostRoot;
                // resolvedHostPath and readFile must fail for the same loops as resolveSymlinks.
                EXPECT_EQ(resolvedHostPath(prefix + c.path).errorCode(), ELOOP) << c.path;
                EXPECT_FALSE(readFile(prefix + c.path).ok()) << c.path;
            }
        }
    }
}

// The exact mode of a new folder is set on the folder made, never through a link swapped in at its
// name meanwhile: another thread keeps exchanging the folder for a link to a file outside the root.
TEST(FileSystemTest, CreateDirectoryModeNeverReachesALinkSwappedIn) {
    MacRoot root;
    char outsideDir[] = "/tmp/pelko-outside.XXXXXX";
    ASSERT_NE(::mkdtemp(outsideDir), nullptr);
    const std::string outside = std::string(outsideDir) + "/victim";
    // A file outside the root with mode 0644; its mode stays 0644 only as long as the 0700 meant
    // for the new folder never lands on it.
    int fd = ::open(outside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::fchmod(fd, 0644);
    ::close(fd);
    root.createDirectory("/race");
    const std::string made = root.hostPath("/race/d");
    const std::string swap = root.hostPath("/race/swap");
    std::atomic<bool> stop{false};
    // The swapper keeps making a link to the victim at swap and atomically exchanging it with
    // /race/d, then removes whichever link or folder was left at swap.
    std::thread swapper([&] {
        while (!stop.load()) {
            (void)::symlink(outside.c_str(), swap.c_str());
            (void)::renameat2(AT_FDCWD, swap.c_str(), AT_FDCWD, made.c_str(), RENAME_EXCHANGE);
            if (::unlink(swap.c_str()) != 0) (void)::rmdir(swap.c_str());
        }
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Three seconds of create-and-remove cycles give the exchange many chances to land between the
    // folder being made and its mode being set.
    while (std::chrono::steady_clock::now() < until) {
        (void)createDirectory("/race/d", {.withIntermediateDirectories = false, .mode = 0700});
        (void)remove("/race/d");
    }
    stop = true;
    swapper.join();
    struct stat st {};
    ASSERT_EQ(::lstat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ::unlink(outside.c_str());
    ::rmdir(outsideDir);
}

TEST(FileSystemTest, StatReportsSizesLinksAndIdentity) {
    MacRoot root;
    root.createFileOfSize("/data/file", 10000, 0640);
    root.createHardLink("/data/twin", "/data/file");
    auto a = lstat("/data/file");
    auto b = lstat("/data/twin");
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(a->size, 10000u);
    EXPECT_GE(a->allocatedSize, 8192u);
    EXPECT_EQ(a->allocatedSize % 512, 0u);
    // The hard link raises the link count to 2 and gives both names the same inode and device.
    EXPECT_EQ(a->linkCount, 2u);
    EXPECT_EQ(a->inode, b->inode);
    EXPECT_EQ(a->device, b->device);
    EXPECT_EQ(a->permissions(), 0640u);
    EXPECT_TRUE(a->isRegularFile());
    EXPECT_GT(a->modificationDate.time_since_epoch().count(), 0);
    EXPECT_EQ(lstat("/data/none").errorCode(), ENOENT);
}

TEST(FileSystemTest, ReadFileHonoursTheCap) {
    MacRoot root;
    root.createFileOfSize("/f", 100);
    // The cap is inclusive: a 100-byte file reads with a cap of 100 and fails with EFBIG at 99; a
    // folder gives EISDIR.
    EXPECT_EQ(readFile("/f", 100).valueOr("").size(), 100u);
    EXPECT_EQ(readFile("/f", 99).errorCode(), EFBIG);
    EXPECT_EQ(readFile("/").errorCode(), EISDIR);
}

TEST(FileSystemTest, ReadFileRefusesAFifoWithoutWaitingForAWriter) {
    MacRoot root;
    root.createDirectory("/Library/LaunchAgents");
    ASSERT_EQ(::mkfifo(root.hostPath("/Library/LaunchAgents/trap.plist").c_str(), 0644), 0);
    // Opening a FIFO for reading blocks until a writer appears; the read must refuse it at once.
    EXPECT_EQ(readFile("/Library/LaunchAgents/trap.plist").errorCode(), EINVAL);
    // readHostFile refuses the same FIFO the same way when given its host path.
    EXPECT_EQ(readHostFile(root.hostPath("/Library/LaunchAgents/trap.plist")).errorCode(), EINVAL);
}

TEST(FileSystemTest, AtomicWriteReplacesAndLeavesNoTemporaryFiles) {
    MacRoot root;
    root.createDirectory("/d");
    // The second write replaces the first, and the listing below shows no temporary file left
    // beside state.json.
    ASSERT_TRUE(writeFile("/d/state.json", "one").ok());
    ASSERT_TRUE(writeFile("/d/state.json", "two").ok());
    EXPECT_EQ(readFile("/d/state.json").valueOr(""), "two");
    EXPECT_EQ(listDirectory("/d").valueOr({}), std::vector<std::string>{"state.json"});
    // A link at the path is replaced, not written through.
    root.createFile("/d/target", "keep");
    root.createSymlink("/d/link", "/d/target");
    ASSERT_TRUE(writeFile("/d/link", "new").ok());
    EXPECT_EQ(readFile("/d/target").valueOr(""), "keep");
    // The parent folder must already exist; writeFile does not create it.
    EXPECT_EQ(writeFile("/missing/x", "y").errorCode(), ENOENT);
}

TEST(FileSystemTest, AReplaceTakesOnlyTheFileItReadUnchanged) {
    // Others may write the file without any lock of ours between a read and the replace made of it.
    enum class Read { aFile, nothing, aLinkToNothing };
    // Each case gives what was read at /d/f, what another writer does meanwhile, whether
    // replaceFile succeeds or refuses with EBUSY, and the content left afterwards.
    const struct {
        const char* name;
        Read read;  ///< what the read found at the path
        std::function<void(MacRoot&)> meanwhile;
        bool replaces;
        std::optional<std::string> after;  ///< the content left at the path
    } cases[] = {
        {"unchanged", Read::aFile, [](MacRoot&) {}, true, "ours"},
        {"rewritten in place", Read::aFile, [](MacRoot& root) { root.createFile("/d/f", "theirs, longer"); }, false,
         "theirs, longer"},
        {"replaced by a copy of itself", Read::aFile, [](MacRoot&) { ASSERT_TRUE(writeFile("/d/f", "read")); }, false,
         "read"},
        {"removed", Read::aFile, [](MacRoot&) { ASSERT_TRUE(remove("/d/f")); }, false, std::nullopt},
        {"still not there", Read::nothing, [](MacRoot&) {}, true, "ours"},
        {"made where there was none", Read::nothing, [](MacRoot& root) { root.createFile("/d/f", "theirs"); }, false,
         "theirs"},
        // A link that leads nowhere holds nothing to lose: it is replaced while it still leads nowhere.
        {"a link leading nowhere, as it was", Read::aLinkToNothing, [](MacRoot&) {}, true, "ours"},
        {"a link leading nowhere, its file made meanwhile", Read::aLinkToNothing,
         [](MacRoot& root) { root.createFile("/gone/f", "theirs"); }, false, "theirs"},
        {"a link leading nowhere, replaced by a file", Read::aLinkToNothing,
         [](MacRoot& root) {
             ASSERT_TRUE(remove("/d/f"));
             root.createFile("/d/f", "theirs");
         },
         false, "theirs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MacRoot root;
        root.createDirectory("/d");
        // A default Replaceable, with no file facts set, is what is passed when the read found
        // nothing at the path.
        Replaceable read;
        if (c.read == Read::aFile) {
            root.createFile("/d/f", "read");
            const auto content = readFileWithStatus("/d/f");
            ASSERT_TRUE(content);
            EXPECT_EQ(content->bytes, "read");
            read.file = content->status;
        } else if (c.read == Read::aLinkToNothing) {
            root.createDirectory("/gone");
            root.createSymlink("/d/f", "/gone/f");
            ASSERT_EQ(readFileWithStatus("/d/f").errorCode(), ENOENT);
            // For a dangling link the read fails with ENOENT, so the facts kept are the link's
            // own, taken with lstat.
            read.file = lstat("/d/f").value();
        }
        c.meanwhile(root);
        const auto written = replaceFile("/d/f", "ours", read, 0600);
        // Success shows as error code 0; any change since the read is refused with EBUSY and
        // leaves the path as the other writer left it.
        EXPECT_EQ(written.errorCode(), c.replaces ? 0 : EBUSY);
        EXPECT_EQ(readFile("/d/f").asOptional(), c.after);
        EXPECT_EQ(listDirectory("/d").valueOr({}).size(), c.after ? 1u : 0u) << "no temporary file is left";
    }

    // A file larger than the read may take is not read, but its facts are told; a link is followed.
    MacRoot root;
    root.createFileOfSize("/big", 100);
    root.createSymlink("/link", "/big");
    // With a cap of 99 below the 100-byte file, bytes stays empty, yet status still describes /big
    // through the link.
    const auto big = readFileWithStatus("/link", 99);
    ASSERT_TRUE(big);
    EXPECT_FALSE(big->bytes);
    EXPECT_EQ(big->status.size, 100u);
    EXPECT_EQ(big->status.inode, stat("/big")->inode);
    EXPECT_EQ(readFileWithStatus("/missing").errorCode(), ENOENT);
}

// A file's facts tell whether it is the one read, unchanged since. Left out, the change time lets a
// second name or a new mode pass, as they leave the content as it was; a change of the content or
// of the file at the path never passes.
TEST(FileSystemTest, AFileIsUnchangedSinceItsFactsWereTakenUntilItsContentOrItsPlaceChanges) {
    using ChangeTime = FileStatus::ChangeTime;
    struct Case {
        const char* name;
        std::function<void(const MacRoot&)> meanwhile;
        bool unchangedLeavingOutTheChangeTime;
    };
    // Each case changes /f after its facts were taken; the flag says whether the comparison that
    // ignores the change time still calls the file unchanged.
    const Case cases[] = {
        {"nothing", [](const MacRoot&) {}, true},
        {"a second name", [](const MacRoot& root) { root.createHardLink("/other", "/f"); }, true},
        {"a new mode", [](const MacRoot& root) { root.setMode("/f", 0600); }, true},
        {"another modification time",
         [](const MacRoot& root) { root.setModificationDate("/f", std::chrono::system_clock::time_point{}); }, false},
        {"more content in place", [](const MacRoot&) { ASSERT_TRUE(writeFile("/f", "more content", {.atomic = false})); },
         false},
        {"another file in its place",
         [](const MacRoot& root) {
             root.createFile("/g", "content");
             ASSERT_TRUE(move("/g", "/f", {.replaceExisting = true}));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MacRoot root;
        root.createFile("/f", "content", 0644);
        const auto taken = stat("/f").value();
        c.meanwhile(root);
        const auto now = stat("/f").value();
        EXPECT_EQ(now.isUnchangedSince(taken, ChangeTime::ignored), c.unchangedLeavingOutTheChangeTime);
        // Where the content or the file itself changed, the full comparison including the change
        // time must fail as well.
        if (!c.unchangedLeavingOutTheChangeTime) {
            EXPECT_FALSE(now.isUnchangedSince(taken));
        }
    }
}

TEST(FileSystemTest, CreateDirectoryWithParentsAndExactMode) {
    MacRoot root;
    // With intermediate directories, the parent a is made with the same 0700 mode as c.
    ASSERT_TRUE(createDirectory("/a/b/c", {.withIntermediateDirectories = true, .mode = 0700}).ok());
    EXPECT_EQ(lstat("/a/b/c")->permissions(), 0700u);
    EXPECT_EQ(lstat("/a")->permissions(), 0700u);
    // The default options accept an existing folder, while without intermediate directories the
    // same call gives EEXIST.
    EXPECT_TRUE(createDirectory("/a/b/c").ok());
    EXPECT_EQ(createDirectory("/a/b/c", {.withIntermediateDirectories = false, .mode = std::nullopt}).errorCode(), EEXIST);
    EXPECT_EQ(createDirectory("/x/y", {.withIntermediateDirectories = false, .mode = std::nullopt}).errorCode(), ENOENT);
    root.createFile("/file");
    // A file standing at the path gives EEXIST even with the default options.
    EXPECT_EQ(createDirectory("/file").errorCode(), EEXIST);
}

TEST(FileSystemTest, RemoveNeverFollowsLinks) {
    MacRoot root;
    root.createFile("/keep/precious", "x");
    root.createFile("/victim/sub/file", "y");
    root.createSymlink("/victim/link", "/keep");
    root.createSymlink("/victim/sub/abs", "/keep/precious");
    // removeAll deletes the links inside victim, never the folder and file they point to.
    ASSERT_TRUE(removeAll("/victim").ok());
    EXPECT_FALSE(exists("/victim", false));
    EXPECT_EQ(readFile("/keep/precious").valueOr(""), "x");
    root.createSymlink("/lnk", "/keep");
    // A link given as the top path is removed itself, and its target keeps its contents.
    ASSERT_TRUE(removeAll("/lnk").ok());
    EXPECT_TRUE(exists("/keep/precious"));
    EXPECT_EQ(remove("/keep").errorCode(), ENOTEMPTY);
    EXPECT_EQ(removeAll("/nothing").errorCode(), ENOENT);
    EXPECT_EQ(removeAll("/").errorCode(), EBUSY);
}

TEST(FileSystemTest, TheRootItselfIsNeverRemovedOrMoved) {
    MacRoot root;
    root.createFile("/Applications/keep");
    EXPECT_EQ(removeAll("/").errorCode(), EBUSY);
    // A path that reaches the root through .. is refused just like the root itself.
    EXPECT_EQ(removeAll("/Applications/../..").errorCode(), EBUSY);
    EXPECT_EQ(remove("/").errorCode(), EBUSY);
    EXPECT_EQ(move("/", "/x").errorCode(), EBUSY);
    EXPECT_TRUE(exists("/Applications/keep"));
}

TEST(FileSystemTest, DatesAndOwnersChangeOnTheItemItself) {
    MacRoot root;
    root.createFile("/f");
    root.createSymlink("/l", "/f");
    const auto date = std::chrono::system_clock::time_point(std::chrono::seconds(1'600'000'000));
    ASSERT_TRUE(setModificationDate("/f", date).ok());
    EXPECT_EQ(lstat("/f")->modificationDate, date);
    if (::geteuid() != 0) GTEST_SKIP() << "changing an owner needs root";
    // The owner change on /l applies to the link itself; the file it points to keeps the caller's
    // uid.
    ASSERT_TRUE(setOwner("/l", 65534, 65534).ok());
    EXPECT_EQ(lstat("/l")->uid, 65534u);
    EXPECT_EQ(lstat("/f")->uid, ::geteuid());
}

TEST(FileSystemTest, MoveRenamesAndRefusesToOverwrite) {
    MacRoot root;
    root.createFile("/a", "1");
    root.createFile("/b", "2");
    // Without replaceExisting, a destination that is already taken gives EEXIST and is left
    // intact.
    EXPECT_EQ(move("/a", "/b").errorCode(), EEXIST);
    EXPECT_EQ(readFile("/b").valueOr(""), "2");
    ASSERT_TRUE(move("/a", "/b", {.replaceExisting = true}).ok());
    EXPECT_EQ(readFile("/b").valueOr(""), "1");
    EXPECT_FALSE(exists("/a"));
    root.createDirectory("/dir");
    ASSERT_TRUE(move("/b", "/dir/c").ok());
    EXPECT_EQ(readFile("/dir/c").valueOr(""), "1");
}

TEST(FileSystemTest, MoveAcrossDevicesCopiesThenRemoves) {
    // Needs two file systems: the host's temporary folder and /dev/shm, seen through the host root.
    ScopedRootOverride host("/");
    auto from = makeTemporaryDirectory("pelko-move-src.");
    ASSERT_TRUE(from.ok());
    auto toVolume = volumeInfo("/dev/shm");
    // The test is skipped when /dev/shm is absent or lies on the same device as the temporary
    // folder, since then no copy across devices takes place.
    if (!toVolume || toVolume->device == lstat(*from)->device) {
        (void)removeAll(*from);
        GTEST_SKIP() << "no second file system";
    }
    // The destination takes the source folder's generated last component plus ".moved".
    std::string to = "/dev/shm/" + std::string(lastPathComponent(*from)) + ".moved";
    ASSERT_TRUE(createDirectory(*from + "/tree/sub").ok());
    ASSERT_TRUE(writeFile(*from + "/tree/sub/file", "data", {.atomic = true, .mode = 0600}).ok());
    ASSERT_TRUE(createSymlink(*from + "/tree/link", "/nowhere").ok());
    // The tree holds a folder, a 0600 file and a dangling link, and the move must keep the file's
    // mode and the link's text.
    ASSERT_TRUE(move(*from + "/tree", to).ok());
    EXPECT_FALSE(exists(*from + "/tree", false));
    EXPECT_EQ(readFile(to + "/sub/file").valueOr(""), "data");
    EXPECT_EQ(lstat(to + "/sub/file")->permissions(), 0600u);
    EXPECT_EQ(readlink(to + "/link").valueOr(""), "/nowhere");
    EXPECT_TRUE(removeAll(to).ok());
    EXPECT_TRUE(removeAll(*from).ok());
}

/// Files and deepest level of a tree, walked with few descriptors.
std::pair<int, int> filesAndDepth(const std::string& top) {
    int files = 0, deepest = 0;
    auto walker = TreeWalker::open(top);
    // A walker that failed to open makes the loop run zero times, giving {0, 0}.
    while (const auto* entry = walker ? walker->read() : nullptr) {
        files += entry->info == TreeWalkInfo::file;
        deepest = std::max(deepest, entry->level);
    }
    return {files, deepest};
}

// Removing a tree and copying one to another device take neither stack nor a descriptor per
// level: a tree of thousands of levels goes with the open-file limit at 256.
TEST(FileSystemDeepTreeTest, RemoveAllTakesADeepTreeWithFewDescriptors) {
    MacRoot root;
    constexpr int depth = 3000;
    ASSERT_TRUE(testing::createFolderChain("/deep", depth, true));
    // A removal that took a descriptor per level would run out long before reaching level 3000.
    testing::runWithOpenFileLimit(256, [] {
        auto removed = removeAll("/deep");
        EXPECT_TRUE(removed.ok()) << removed.error().description;
        EXPECT_FALSE(exists("/deep", false));
    });
}

TEST(FileSystemDeepTreeTest, MoveAcrossDevicesTakesADeepTreeWithFewDescriptors) {
    ScopedRootOverride host("/");
    auto from = makeTemporaryDirectory("pelko-deep.");
    ASSERT_TRUE(from.ok());
    auto toVolume = volumeInfo("/dev/shm");
    if (!toVolume || toVolume->device == lstat(*from)->device) {
        (void)removeAll(*from);
        GTEST_SKIP() << "no second file system";
    }
    constexpr int depth = 3000;
    const std::string tree = *from + "/tree";
    const std::string to = "/dev/shm/" + std::string(lastPathComponent(*from)) + ".moved";
    ASSERT_TRUE(testing::createFolderChain(tree, depth, true));
    testing::runWithOpenFileLimit(256, [&] {
        auto moved = move(tree, to);
        ASSERT_TRUE(moved.ok()) << moved.error().description;
        EXPECT_FALSE(exists(tree, false));
        // The moved copy holds the same 2999 files and reaches the same depth of 2999 as the
        // source chain.
        EXPECT_EQ(filesAndDepth(to), std::make_pair(depth - 1, depth - 1));
    });
    EXPECT_TRUE(removeAll(to).ok());
    EXPECT_TRUE(removeAll(*from).ok());
}

TEST(FileSystemTest, SetPermissionsDoesNotFollowLinks) {
    MacRoot root;
    root.createFile("/f", "x", 0644);
    root.createSymlink("/l", "/f");
    ASSERT_TRUE(setPermissions("/f", 0600).ok());
    EXPECT_EQ(lstat("/f")->permissions(), 0600u);
    // setPermissions on a link fails rather than changing the file the link points to.
    EXPECT_FALSE(setPermissions("/l", 0777).ok());
    EXPECT_EQ(lstat("/f")->permissions(), 0600u);
}

TEST(FileSystemTest, PrivateTemporaryDirectoryIsInsideTheRootAnd0700) {
    MacRoot root;
    auto dir = makeTemporaryDirectory("job.");
    ASSERT_TRUE(dir.ok()) << dir.error().description;
    EXPECT_TRUE(isSameOrDescendant(*dir, "/tmp"));
    EXPECT_EQ(lstat(*dir)->permissions(), 0700u);
    EXPECT_EQ(homeDirectory(), "/Users/tester");
    EXPECT_EQ(temporaryDirectory(), "/tmp");
}

TEST(FileSystemTest, FileLockExcludesOtherOpenings) {
    MacRoot root({.traversable = true, .home = "/Users/tester"});
    auto first = FileLock::acquire("/journal.lock");
    ASSERT_TRUE(first.ok()) << first.error().description;
    // A second exclusive, non-waiting acquire on the same file fails with EWOULDBLOCK while the
    // first lock is held.
    auto second = FileLock::acquire("/journal.lock", {.exclusive = true, .wait = false, .create = true, .mode = 0644});
    EXPECT_EQ(second.errorCode(), EWOULDBLOCK);
    // The lock's descriptor is close-on-exec, so it is closed in any program started through exec.
    EXPECT_TRUE(::fcntl(first->fd(), F_GETFD) & FD_CLOEXEC);
    first->release();
    root.createFile("/readonly.lock", "", 0444);
    root.createDirectory("/Closed", 0755);
    testing::runUnprivileged([] {
        // An unprivileged user gets a shared lock on a 0444 file that already exists, even with
        // create set.
        auto shared = FileLock::acquire("/readonly.lock", {.exclusive = false, .wait = false, .create = true, .mode = 0644});
        EXPECT_TRUE(shared.ok()) << shared.error().description;
        // A lock file that may not be created says why, not that it is missing.
        EXPECT_EQ(FileLock::acquire("/Closed/new.lock").errorCode(), EACCES);
        auto closed = Folder::openNoFollow("/Closed");
        ASSERT_TRUE(closed.ok());
        // Acquiring relative to an already opened folder reports EACCES the same way as by path.
        EXPECT_EQ(FileLock::acquire(*closed, "new.lock").errorCode(), EACCES);
    });
    // After release the file can be locked exclusively again, and create set to false takes the
    // existing file.
    auto third = FileLock::acquire("/journal.lock", {.exclusive = true, .wait = false, .create = false, .mode = 0644});
    EXPECT_TRUE(third.ok());
}

TEST(FileSystemTest, VolumeInfoDescribesTheMount) {
    MacRoot root;
    auto info = volumeInfo("/");
    ASSERT_TRUE(info.ok()) << info.error().description;
    EXPECT_GT(info->totalBytes, 0u);
    EXPECT_LE(info->availableBytes, info->totalBytes);
    EXPECT_FALSE(info->fileSystemType.empty());
    // Within a MacRoot, the volume of / has mount point "/", no name and is local, and its device
    // matches lstat of the root.
    EXPECT_EQ(info->mountPoint, "/");
    EXPECT_EQ(info->name, std::nullopt);
    EXPECT_EQ(info->isLocal, true);
    EXPECT_EQ(info->device, lstat("/")->device);
    EXPECT_EQ(volumeInfo("/none").errorCode(), ENOENT);
}

TEST(FileSystemTest, UnreadableFolderGivesEaccesToAnUnprivilegedUser) {
    MacRoot root({.traversable = true, .home = "/Users/tester"});
    root.createFile("/Locked/secret", "s");
    root.setMode("/Locked", 0);
    testing::runUnprivileged([] {
        // listDirectory and readFile both give EACCES below a mode-0 folder, while listing the
        // root still works.
        EXPECT_EQ(listDirectory("/Locked").errorCode(), EACCES);
        EXPECT_EQ(readFile("/Locked/secret").errorCode(), EACCES);
        EXPECT_TRUE(listDirectory("/").ok());
    });
}

}  // namespace
}  // namespace pelko::fs
