/*
 * Checks how removeEmptyAncestors climbs from a removed item's parent, deleting each empty folder,
 * and which conditions end the climb: a folder that still holds something, a stop folder, a hidden
 * file such as .DS_Store, the top "/", or a folder that cannot be listed or removed. Each test
 * builds its own MacRoot and compares the returned paths, in removal order, through
 * testing::pathsOf. The permission tests make the call inside runUnprivileged, so the mode bits
 * set beforehand apply to it, and they expect a short result rather than an exception.
 */
#include "system/measurement/EmptyFolderCleaner.hpp"

#include "platform/fs/FileSystem.hpp"
#include "testing/MacRoot.hpp"
#include "testing/URLPaths.hpp"
#include "testing/Unprivileged.hpp"

#include <gtest/gtest.h>

namespace pelko {
namespace {

using Paths = std::vector<std::string>;

// The item itself is never created, so the climb starts at its parent c: c is empty and goes,
// while b still holds "other" and stays.
TEST(EmptyFolderCleanerTest, ClimbsUntilAFolderHoldsSomething) {
    testing::MacRoot root;
    root.createDirectory("/h/a/b/c");
    root.createFile("/h/a/b/other", "x");
    EXPECT_EQ(testing::pathsOf(EmptyFolderCleaner().removeEmptyAncestors(URL("/h/a/b/c/item", false), {})), (Paths{"/h/a/b/c"}));
    EXPECT_FALSE(fs::exists("/h/a/b/c"));
    EXPECT_TRUE(fs::exists("/h/a/b/other"));
}

TEST(EmptyFolderCleanerTest, StopsAtStopFoldersHiddenFilesAndTheTop) {
    struct Case {
        const char* name;
        std::vector<URL> stopAt;
        bool dsStore;
        Paths expected;
    };
    // The loosely written stop URL still matches c, so stop folders are compared after their paths
    // are standardised. A stop folder higher up lets c and b go and keeps a. A .DS_Store alone
    // keeps c.
    const Case cases[] = {
        {"stop folder", {URL("/h/a/b/c", true)}, false, {}},
        {"stop folder written loosely", {URL("/h/a/b/c/./../c/", true)}, false, {}},
        {"stop folder higher up", {URL("/h/a", true)}, false, {"/h/a/b/c", "/h/a/b"}},
        {"hidden file", {}, true, {}},
        // Everything up to "/" goes, but never "/" itself.
        {"no stop", {}, false, {"/h/a/b/c", "/h/a/b", "/h/a", "/h"}},
    };
    // A fresh root for each case, so folders removed by one case are present again for the next.
    for (const auto& c : cases) {
        testing::MacRoot root;
        root.createDirectory("/h/a/b/c");
        if (c.dsStore) root.createFile("/h/a/b/c/.DS_Store");
        EXPECT_EQ(testing::pathsOf(EmptyFolderCleaner().removeEmptyAncestors(URL("/h/a/b/c/item", false), c.stopAt)), c.expected)
            << c.name;
        // "/" must survive every case, including the one with no stop folder.
        EXPECT_TRUE(fs::exists("/"));
    }
}

TEST(EmptyFolderCleanerTest, UnlistableFolderEndsTheClimbQuietly) {
    testing::MacRoot root({.traversable = true});
    root.createDirectory("/h/p/q", 0777);
    // The unprivileged caller can remove the empty q, since p is writable, but cannot list p to
    // see whether it is empty; the climb ends there with q as its only result.
    root.setMode("/h/p", 0333);  // writable and searchable, not readable
    testing::runUnprivileged([] {
        EXPECT_EQ(testing::pathsOf(EmptyFolderCleaner().removeEmptyAncestors(URL("/h/p/q/item", false), {})), (Paths{"/h/p/q"}));
    });
    EXPECT_TRUE(fs::exists("/h/p"));
}

TEST(EmptyFolderCleanerTest, FolderThatCannotBeRemovedEndsTheClimb) {
    testing::MacRoot root({.traversable = true});
    root.createDirectory("/h/p/q", 0777);
    // p is not writable by another user, so removing q fails and nothing is returned; q is left in
    // place.
    root.setMode("/h/p", 0755);  // q may not be removed by another user
    testing::runUnprivileged([] {
        EXPECT_EQ(testing::pathsOf(EmptyFolderCleaner().removeEmptyAncestors(URL("/h/p/q/item", false), {})), Paths{});
    });
    EXPECT_TRUE(fs::exists("/h/p/q"));
}

}  // namespace
}  // namespace pelko
