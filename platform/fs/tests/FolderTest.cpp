/*
 * Tests Folder::openUserPrivate and Folder::openPrivate inside a testing::MacRoot that supplies a
 * home folder. A successful call yields the home's Library/Caches/<name> folder, every folder it
 * makes is set to 0700, and a second call on the same name succeeds. Failures come back as error
 * values. A refusal gives EPERM and a description naming the offending folder and the reason. A
 * failed make or open gives that call's errno, again naming the folder. Refusal cases run under
 * testing::runUnprivileged, where root-owned items stand for another user's.
 */
#include "platform/fs/Folder.hpp"

#include "platform/fs/FileLock.hpp"
#include "platform/fs/FileSystem.hpp"
#include "testing/MacRoot.hpp"
#include "testing/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace pelko::fs {
namespace {

TEST(FolderTest, APrivateFolderIsMadeOnlyForThisUser) {
    testing::MacRoot root({.home = "/Users/ann"});
    // A zero umask masks nothing, so the 0700 checks below show that openUserPrivate chooses the
    // mode itself. The old mask is restored at once.
    const mode_t previous = ::umask(0);
    auto folder = Folder::openUserPrivate("io.example.agent");
    ::umask(previous);
    ASSERT_TRUE(folder) << folder.error().description;
    EXPECT_EQ(folder->path(), "/Users/ann/Library/Caches/io.example.agent");
    // userPrivatePath gives the same path without making anything.
    EXPECT_EQ(Folder::userPrivatePath("io.example.agent"), folder->path());
    for (const char* path : {"/Users/ann/Library", "/Users/ann/Library/Caches", "/Users/ann/Library/Caches/io.example.agent"}) {
        // Library and Caches did not exist in the fresh home, so the call made all three, and each
        // must be 0700.
        EXPECT_EQ(lstat(path)->permissions(), 0700u) << path;
    }
    // Opened again as it is, and what is made through it lands in it.
    ASSERT_TRUE(Folder::openUserPrivate("io.example.agent"));
    // With no waiting, a held lock fails the test instead of blocking it.
    auto lock = FileLock::acquire(*folder, "1.lock", {.wait = false, .mode = 0600});
    ASSERT_TRUE(lock) << lock.error().description;
    EXPECT_TRUE(exists("/Users/ann/Library/Caches/io.example.agent/1.lock"));

    // Folders on the way that others may read but not change are fine.
    root.setMode("/Users/ann/Library", 0755);
    root.setMode("/Users/ann/Library/Caches", 0755);
    // 0755 is accepted on folders along the way; only the final folder must be closed, as the
    // "left open" case shows.
    EXPECT_TRUE(Folder::openUserPrivate("io.example.agent"));
}

TEST(FolderTest, APrivateFolderNeedsNoTemporaryFolder) {
    testing::MacRoot root({.home = "/Users/demo"});
    // With /tmp removed, success shows the folder is made without any temporary folder.
    ASSERT_TRUE(removeAll("/tmp"));
    auto folder = Folder::openUserPrivate("io.example.agent");
    ASSERT_TRUE(folder) << folder.error().description;
    EXPECT_EQ(folder->path(), "/Users/demo/Library/Caches/io.example.agent");
}

TEST(FolderTest, APrivateFolderOthersCouldReachIsRefusedAndNamed) {
    struct Case {
        const char* name;
        std::function<void(testing::MacRoot&)> prepare;
        const char* failing;  ///< the folder the error names
        const char* why;
    };
    const std::string caches = "/Users/ann/Library/Caches";
    // Root stands for the other user; the folders on the way are the user's own.
    const auto madeByAnother = [caches](std::uint32_t mode) {
        return [caches, mode](testing::MacRoot& root) {
            // Only x is made by root, and Library and Caches are handed to the user, so x's owner
            // is the single fault, whatever its mode.
            root.createDirectory(caches + "/x", mode);
            root.setOwner("/Users/ann/Library", testing::unprivilegedUid, testing::unprivilegedGid);
            root.setOwner(caches, testing::unprivilegedUid, testing::unprivilegedGid);
        };
    };
    const std::vector<Case> cases = {
        {"pre-made by another user, open to all", madeByAnother(0777), "/Users/ann/Library/Caches/x",
         "belongs to another user"},
        {"pre-made by another user, closed", madeByAnother(0700), "/Users/ann/Library/Caches/x", "belongs to another user"},
        {"a folder on the way another user's",
         [](testing::MacRoot& root) { root.createDirectory("/Users/ann/Library", 0755); }, "/Users/ann/Library",
         "belongs to another user"},
        {"a folder on the way others may change",
         [&](testing::MacRoot& root) {
             // Caches is the user's own but writable by all, so it is refused before anything
             // under it is looked at.
             root.createDirectory(caches, 0777);
             root.setOwner("/Users/ann/Library", testing::unprivilegedUid, testing::unprivilegedGid);
             root.setOwner(caches, testing::unprivilegedUid, testing::unprivilegedGid);
         },
         "/Users/ann/Library/Caches", "can be changed by other users"},
        {"the user's own folder left open",
         [&](testing::MacRoot& root) {
             // Everything here belongs to the user, so the 0755 mode on the final folder is the
             // only fault.
             root.createDirectory(caches + "/x", 0755);
             for (const std::string& p : {std::string("/Users/ann/Library"), caches, caches + "/x"}) {
                 root.setOwner(p, testing::unprivilegedUid, testing::unprivilegedGid);
             }
         },
         "/Users/ann/Library/Caches/x", "is open to other users"},
        {"a link in a folder's place",
         [&](testing::MacRoot& root) {
             root.createDirectory("/Users/ann/Elsewhere", 0700);
             root.setOwner("/Users/ann/Elsewhere", testing::unprivilegedUid, testing::unprivilegedGid);
             // The link's target is the user's own 0700 folder, yet the link is still refused in
             // the folder's place.
             root.createSymlink("/Users/ann/Library", "/Users/ann/Elsewhere");
         },
         "/Users/ann/Library", "is not a folder"},
        {"a home others may change", [](testing::MacRoot& root) { root.setMode("/Users/ann", 0777); }, "/Users/ann",
         "can be changed by other users"},
        {"a home of another user",
         [](testing::MacRoot& root) { root.setOwner("/Users/ann", testing::unprivilegedUid + 1, testing::unprivilegedGid); },
         "/Users/ann", "belongs to another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh root, so no setup carries over into the next case.
        testing::MacRoot root({.traversable = true, .home = "/Users/ann"});
        // With the home handed to the unprivileged user, each case's prepare step adds the only
        // fault.
        root.setOwner("/Users/ann", testing::unprivilegedUid, testing::unprivilegedGid);
        c.prepare(root);
        testing::runUnprivileged([&] {
            auto folder = Folder::openUserPrivate("x");
            ASSERT_FALSE(folder);
            // Every refusal shares EPERM; only the description tells them apart.
            EXPECT_EQ(folder.error().code, EPERM);
            EXPECT_EQ(folder.error().description, std::string("The folder “") + c.failing + "” " + c.why + ".");
        });
    }
}

TEST(FolderTest, APrivateFolderThatCannotBeMadeNamesTheFolderAndTheReason) {
    testing::MacRoot root({.traversable = true, .home = "/Users/ann"});
    testing::runUnprivileged([&] {
        // The home is root's here: trusted, yet closed to this user.
        auto folder = Folder::openUserPrivate("x");
        ASSERT_FALSE(folder);
        EXPECT_EQ(folder.error().code, EACCES);
        EXPECT_EQ(folder.error().description, "The folder “/Users/ann/Library” cannot be made: Permission denied.");
    });
    // This call runs as root, outside runUnprivileged, and the error names the missing second
    // argument rather than the target beneath it.
    auto missing = Folder::openPrivate("/Users/gone/Library/Caches/x", "/Users/gone");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_EQ(missing.error().description, "The folder “/Users/gone” cannot be opened: No such file or directory.");
}

}  // namespace
}  // namespace pelko::fs
