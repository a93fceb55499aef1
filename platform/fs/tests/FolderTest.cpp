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
    testing::MacRoot root;
    const mode_t previous = ::umask(0);
    auto folder = Folder::openPrivate("/tmp/pelko-1/agent", "/tmp");
    ::umask(previous);
    ASSERT_TRUE(folder) << folder.error().description;
    EXPECT_EQ(folder->path(), "/tmp/pelko-1/agent");
    for (const char* path : {"/tmp/pelko-1", "/tmp/pelko-1/agent"}) {
        EXPECT_EQ(lstat(path)->permissions(), 0700u) << path;
    }
    // Opened again as it is, and what is made through it lands in it.
    ASSERT_TRUE(Folder::openPrivate("/tmp/pelko-1/agent", "/tmp"));
    auto lock = FileLock::acquire(*folder, "1.lock", {.wait = false, .mode = 0600});
    ASSERT_TRUE(lock) << lock.error().description;
    EXPECT_TRUE(exists("/tmp/pelko-1/agent/1.lock"));
}

TEST(FolderTest, APrivateFolderOthersCouldReachIsRefusedAndNamed) {
    struct Case {
        const char* name;
        std::function<void(testing::MacRoot&)> prepare;
        const char* failing;  ///< the component the error names
        const char* why;
    };
    const std::vector<Case> cases = {
        {"pre-created by another user, open to all",
         [](testing::MacRoot& root) { root.createDirectory("/tmp/pelko-x", 0777); }, "/tmp/pelko-x",
         "belongs to another user"},
        {"pre-created by another user, closed",
         [](testing::MacRoot& root) { root.createDirectory("/tmp/pelko-x", 0700); }, "/tmp/pelko-x",
         "belongs to another user"},
        {"the inner folder another user's",
         [](testing::MacRoot& root) {
             root.createDirectory("/tmp/pelko-x/agent", 0700);
             root.setOwner("/tmp/pelko-x", testing::unprivilegedUid, testing::unprivilegedGid);
             root.setMode("/tmp/pelko-x", 0700);
         },
         "/tmp/pelko-x/agent", "belongs to another user"},
        {"the user's own folder left open",
         [](testing::MacRoot& root) {
             root.createDirectory("/tmp/pelko-x", 0755);
             root.setOwner("/tmp/pelko-x", testing::unprivilegedUid, testing::unprivilegedGid);
         },
         "/tmp/pelko-x", "is open to other users"},
        {"a link in a folder's place",
         [](testing::MacRoot& root) {
             root.createDirectory("/tmp/mine", 0700);
             root.setOwner("/tmp/mine", testing::unprivilegedUid, testing::unprivilegedGid);
             root.createSymlink("/tmp/pelko-x", "/tmp/mine");
         },
         "/tmp/pelko-x", "is not a folder"},
        {"a shared parent anyone may rename in",
         [](testing::MacRoot& root) { root.setMode("/tmp", 0777); }, "/tmp", "can be changed by other users"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::MacRoot root({.traversable = true});
        c.prepare(root);
        testing::runUnprivileged([&] {
            auto folder = Folder::openPrivate("/tmp/pelko-x/agent", "/tmp");
            ASSERT_FALSE(folder);
            EXPECT_EQ(folder.error().code, EPERM);
            EXPECT_EQ(folder.error().description, std::string("The folder “") + c.failing + "” " + c.why + ".");
        });
    }
}

}  // namespace
}  // namespace pelko::fs
