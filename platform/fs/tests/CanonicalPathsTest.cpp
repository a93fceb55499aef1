#include "platform/fs/CanonicalPaths.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "testing/MacRoot.hpp"
#include "testing/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <climits>

namespace pelko::fs {
namespace {

class CanonicalPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        root.createFile("/Users/u/Documents/file.txt");
        root.createDirectory("/Volumes/Data/Projects");
        root.createFile("/Volumes/Data/Projects/a.cpp");
        root.createSymlink("/Users/u/Work", "/Volumes/Data/Projects");        // a linked folder
        root.createSymlink("/Users/u/Documents/latest", "file.txt");           // a final relative link
        root.createSymlink("/Users/u/Documents/abs", "/Volumes/Data");        // a final absolute link
        root.createSymlink("/Users/u/Documents/dangling", "/Volumes/Gone/x");  // to nothing
        root.createSymlink("/Users/u/Loop", "/Users/u/Loop");                  // loops
        root.createSymlink("/Users/u/Documents/up", "..");
    }
    testing::MacRoot root;
};

TEST_F(CanonicalPathsTest, GivesTheWholePathsResolutionFolderByFolder) {
    const char* const cases[] = {
        "/Users/u/Documents/file.txt",     // exists, no link
        "/Users/u/Documents/deleted.txt",  // gone: kept as written
        "/Users/u/Missing/deeper/x",       // a missing folder: the tail as written
        "/Users/u/Work/a.cpp",             // through a linked folder
        "/Users/u/Work/removed.cpp",       // gone, below a linked folder
        "/Users/u/Documents/latest",       // a final link is resolved too
        "/Users/u/Documents/abs",          // an absolute target stays inside the root
        "/Users/u/Documents/dangling",     // a link to nothing: its target's path
        "/Users/u/Documents/up",           // a link climbing to its folder's parent
        "/Users/u/Loop",                   // a looping link: as written
        "/Users/u/Loop/below",             // below one
        "/Users/u/Documents/file.txt/x",   // below a file
        "/top",                            // at the top
        "/Users/u/Documents/../Work/a.cpp",  // a climb after a link is physical
        "/Users/u//Documents/./file.txt/",   // written loosely
        "relative/path",
        "/",
    };
    CanonicalPaths burst;  // one instance for all, as for one burst of events
    for (const char* path : cases) {
        auto whole = resolveSymlinks(path);
        const std::string expected = standardizePath(whole ? std::string_view(*whole) : std::string_view(path));
        EXPECT_EQ(burst.canonical(path), expected) << path;
        CanonicalPaths alone;
        EXPECT_EQ(alone.canonical(path), expected) << path;
    }
    EXPECT_EQ(burst.canonical("/Users/u/Work/a.cpp"), "/Volumes/Data/Projects/a.cpp");
    EXPECT_EQ(burst.canonical("/Users/u/Documents/latest"), "/Users/u/Documents/file.txt");
    EXPECT_EQ(burst.canonical("/Users/u/Documents/deleted.txt"), "/Users/u/Documents/deleted.txt");
}

/// What resolving the whole path gives, the answer every path of a burst must match.
std::string resolvedWhole(const std::string& path) {
    auto whole = resolveSymlinks(path);
    return standardizePath(whole ? std::string_view(*whole) : std::string_view(path));
}

TEST_F(CanonicalPathsTest, FoldersListedOnceAskedOftenGiveTheSameAnswers) {
    // A small folder is listed at its second name, a large one only once the names asked about
    // are many beside its entries; before and after, links, folders, linked folders, files and
    // missing names answer as the whole path's resolution does.
    const std::string small = "/Users/u/Small", large = "/Users/u/Large";
    for (const auto& folder : {small, large}) {
        const int entries = folder == small ? 6 : 300;
        for (int i = 0; i < entries; ++i) {
            const std::string item = folder + "/item" + std::to_string(i);
            switch (i % 3) {
                case 0: root.createFile(item); break;
                case 1: root.createSymlink(item, i % 2 ? "/Volumes/Data/Projects" : "../Documents/file.txt"); break;
                default: root.createDirectory(item); break;
            }
        }
    }
    const std::string longName(NAME_MAX + 1, 'n');
    CanonicalPaths burst;
    for (const auto& folder : {small, large}) {
        const int entries = folder == small ? 6 : 300;
        for (int i = 0; i < entries + 4; ++i) {
            const std::string item = folder + "/item" + std::to_string(i);  // the last four are missing
            for (const auto& path : {item, item + "/below", item + "/below/deeper", folder + "/" + longName + "/x"}) {
                EXPECT_EQ(burst.canonical(path), resolvedWhole(path)) << path;
            }
        }
        EXPECT_EQ(burst.canonical(folder + "/" + longName), resolvedWhole(folder + "/" + longName));
    }
    EXPECT_EQ(burst.canonical(large + "/item1/a.cpp"), "/Volumes/Data/Projects/a.cpp");
    EXPECT_EQ(burst.canonical(large + "/item298"), "/Users/u/Documents/file.txt");
    EXPECT_EQ(burst.canonical(large + "/item298/x"), "/Users/u/Documents/file.txt/x");
}

TEST_F(CanonicalPathsTest, ManyFoldersInOneBurst) {
    // More folders than the memo keeps: it starts again and answers stay right.
    CanonicalPaths burst;
    for (int i = 0; i < 200; ++i) {
        const std::string folder = "/Users/u/Work/f" + std::to_string(i % 100);
        if (i < 100) root.createDirectory(std::string("/Volumes/Data/Projects/f") + std::to_string(i));
        EXPECT_EQ(burst.canonical(folder + "/x"), "/Volumes/Data/Projects/f" + std::to_string(i % 100) + "/x");
    }
}

TEST_F(CanonicalPathsTest, FoldersThatMayBeSearchedButNotReadAnswerTheSame) {
    // Such a folder cannot be listed: each name is asked about on its own, however often.
    root.createFile("/Users/u/Private/Inner/file.txt");
    root.createSymlink("/Users/u/Private/work", "/Volumes/Data/Projects");
    root.setMode("/Users/u/Private/Inner", 0311);
    root.setMode("/Users/u/Private", 0311);
    root.setMode("/", 0755);
    testing::runUnprivileged([] {
        CanonicalPaths burst;
        for (int round = 0; round < 4; ++round) {
            for (const std::string path : {"/Users/u/Private/work/a.cpp", "/Users/u/Private/work", "/Users/u/Private/gone",
                                           "/Users/u/Private/Inner/file.txt", "/Users/u/Private/Inner/gone/x"}) {
                EXPECT_EQ(burst.canonical(path), resolvedWhole(path)) << path;
            }
        }
        EXPECT_EQ(burst.canonical("/Users/u/Private/work/a.cpp"), "/Volumes/Data/Projects/a.cpp");
    });
}

}  // namespace
}  // namespace pelko::fs
