/*
 * Checks that `removeEmptyDirectory` deletes only an empty real folder and reports a distinct
 * error code for everything else, leaving those paths in place. An error code of 0 means the
 * removal succeeded.
 */
#include "platform/fs/FileSystem.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace pelko::fs {
namespace {

TEST(RemoveEmptyDirectoryTest, RemovesOnlyEmptyFolders) {
    testing::MacRoot root;
    root.createDirectory("/a/empty");
    root.createFile("/a/full/f", "x");
    root.createFile("/a/file", "x");
    // The link points at an empty folder, yet it is refused with ENOTDIR and survives, so links
    // are not followed.
    root.createSymlink("/a/link", "/a/empty");
    struct Case {
        const char* path;
        int error;
    };
    const Case cases[] = {
        {"/a/full", ENOTEMPTY}, {"/a/file", ENOTDIR}, {"/a/link", ENOTDIR}, {"/a/none", ENOENT}, {"/a/empty", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(removeEmptyDirectory(c.path).errorCode(), c.error) << c.path;
    EXPECT_FALSE(exists("/a/empty", false));
    EXPECT_TRUE(exists("/a/full/f"));
    EXPECT_TRUE(exists("/a/file"));
    EXPECT_TRUE(exists("/a/link", false));
    // Removing "/" reports EBUSY.
    EXPECT_EQ(removeEmptyDirectory("/").errorCode(), EBUSY);
}

}  // namespace
}  // namespace pelko::fs
