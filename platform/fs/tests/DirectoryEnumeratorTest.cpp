/*
 * Tests DirectoryEnumerator over a small tree holding files, a hidden folder, an .app package and
 * a link. Options choose recursion and the skipping of hidden items and package contents, and
 * skipDescendants prunes the current folder. Entries carry type, depth and status, and read errors
 * go to a handler whose return value decides whether the walk goes on. A last test walks a folder
 * chain 3000 deep under an open-file limit of 256. The walk helper collects entry paths in the
 * order next() returns them.
 */
#include "platform/fs/DirectoryEnumerator.hpp"

#include "platform/fs/FileSystem.hpp"
#include "testing/FolderChain.hpp"
#include "testing/MacRoot.hpp"
#include "testing/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

namespace pelko::fs {
namespace {

using testing::MacRoot;

// Each path is recorded before skip is asked, so a pruned folder still appears in the result but
// none of its contents do.
std::vector<std::string> walk(std::string_view path, DirectoryEnumeratorOptions options,
                              const std::function<bool(const DirectoryEnumerator::Entry&)>& skip = {}) {
    std::vector<std::string> out;
    DirectoryEnumerator e(path, std::move(options));
    while (const auto* entry = e.next()) {
        out.push_back(entry->path);
        if (skip && skip(*entry)) e.skipDescendants();
    }
    return out;
}

class DirectoryEnumeratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        root.createFile("/Users/t/Docs/b.txt");
        root.createFile("/Users/t/Docs/a.txt");
        root.createFile("/Users/t/Docs/.hidden/x");
        root.createFile("/Users/t/Docs/Tool.app/Contents/Info.plist");
        root.createSymlink("/Users/t/Docs/link", "/Users/t");
    }
    MacRoot root;
};

TEST_F(DirectoryEnumeratorTest, OptionsShapeTheWalk) {
    struct Case {
        const char* label;
        DirectoryEnumeratorOptions options;
        std::vector<std::string> expected;
    };
    const std::string d = "/Users/t/Docs";
    // The expected lists run in byte order of names at each level, with a folder's contents right
    // after the folder. The link is listed but not followed, so /Users/t is not walked a second
    // time.
    Case cases[] = {
        {"deep",
         {},
         {d + "/.hidden", d + "/.hidden/x", d + "/Tool.app", d + "/Tool.app/Contents", d + "/Tool.app/Contents/Info.plist",
          d + "/a.txt", d + "/b.txt", d + "/link"}},
        {"skip hidden and packages",
         {.recursive = true, .skipsHiddenFiles = true, .skipsPackageDescendants = true, .errorHandler = {}},
         {d + "/Tool.app", d + "/a.txt", d + "/b.txt", d + "/link"}},
        {"shallow",
         {.recursive = false, .skipsHiddenFiles = false, .skipsPackageDescendants = false, .errorHandler = {}},
         {d + "/.hidden", d + "/Tool.app", d + "/a.txt", d + "/b.txt", d + "/link"}},
    };
    // The start path is given with a trailing "/./", yet every entry path comes out in standard
    // form under /Users/t/Docs.
    for (auto& c : cases) EXPECT_EQ(walk(d + "/./", c.options), c.expected) << c.label;
    // A shallow walk of the root lists only its top folders, and /tmp is expected beside /Users.
    EXPECT_EQ(walk("/", cases[2].options), (std::vector<std::string>{"/Users", "/tmp"}));
}

TEST_F(DirectoryEnumeratorTest, SkipDescendantsOfTheCurrentItem) {
    auto paths = walk("/Users/t/Docs", {}, [](const auto& e) { return e.name == "Tool.app"; });
    // Tool.app itself is listed but its Contents is not, while .hidden, which is not pruned, still
    // yields its child.
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/Users/t/Docs/Tool.app/Contents"), 0);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/Users/t/Docs/.hidden/x"), 1);
}

TEST_F(DirectoryEnumeratorTest, EntriesCarryTypeDepthAndStatus) {
    DirectoryEnumerator e("/Users/t/Docs");
    while (const auto* entry = e.next()) {
        if (entry->name == "link") {
            EXPECT_EQ(entry->type, FileType::symbolicLink);
            EXPECT_EQ(entry->depth, 1u);
            // status() does not follow the entry: the link reports itself as a link.
            EXPECT_TRUE(e.status()->isSymbolicLink());
        }
        if (entry->name == "Info.plist") {
            // Depth is 1 for the start folder's direct entries, so Tool.app/Contents/Info.plist is
            // at 3.
            EXPECT_EQ(entry->depth, 3u);
        }
    }
}

TEST_F(DirectoryEnumeratorTest, ErrorsReachTheHandlerWhichMayCarryOn) {
    MacRoot& r = root;
    r.createFile("/Users/t/Docs/locked/inner");
    r.createFile("/Users/t/Docs/z/after");
    // Mode 0 keeps an unprivileged user from listing locked, and the root is opened to 0755 so
    // that Docs can be reached at all.
    r.setMode("/Users/t/Docs/locked", 0);
    r.setMode("/", 0755);
    testing::runUnprivileged([] {
        std::vector<std::string> failed;
        auto paths = walk("/Users/t/Docs", {.recursive = true,
                                            .skipsHiddenFiles = true,
                                            .skipsPackageDescendants = true,
                                            .errorHandler = [&](const std::string& p, const platform::Error& e) {
                                                EXPECT_TRUE(e.isPosix(EACCES));
                                                failed.push_back(p);
                                                // Returning true carries on: the walk still reaches
                                                // z/after, which sorts after locked.
                                                return true;
                                            }});
        EXPECT_EQ(failed, std::vector<std::string>{"/Users/t/Docs/locked"});
        EXPECT_EQ(paths.back(), "/Users/t/Docs/z/after");

        auto stopped = walk("/Users/t/Docs", {.recursive = true,
                                              .skipsHiddenFiles = true,
                                              .skipsPackageDescendants = true,
                                              .errorHandler = [](const std::string&, const platform::Error&) { return false; }});
        // Returning false stops the walk at the failing folder, so locked is the last path
        // collected.
        EXPECT_EQ(stopped.back(), "/Users/t/Docs/locked");
    });
    bool called = false;
    auto none = walk("/Users/t/Missing", {.recursive = true, .skipsHiddenFiles = false, .skipsPackageDescendants = false,
                                          .errorHandler = [&](const std::string& p, const platform::Error& e) {
                                              called = p == "/Users/t/Missing" && e.isPosix(ENOENT);
                                              return true;
                                          }});
    // A missing start folder yields no entries and reports ENOENT for the start path itself.
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(called);
}

// A tree far deeper than the descriptors allowed is enumerated to its bottom: the enumerator keeps
// only a bounded number of folders open and finds the others again on the way back up.
TEST(DirectoryEnumeratorDeepTest, ReachesTheBottomOfATreeDeeperThanTheOpenFileLimit) {
    MacRoot root;
    constexpr int depth = 3000;
    ASSERT_TRUE(testing::createFolderChain("/deep", depth, true));
    // With 256 descriptors, a walk keeping one folder open per level would run out long before the
    // bottom.
    testing::runWithOpenFileLimit(256, [] {
        std::size_t folders = 0, files = 0, deepest = 0;
        bool errors = false;
        DirectoryEnumerator e("/deep", {.recursive = true,
                                        .skipsHiddenFiles = false,
                                        .skipsPackageDescendants = false,
                                        .errorHandler = [&errors](const std::string&, const platform::Error&) {
                                            errors = true;
                                            // Any error fails the test and also stops the walk, so
                                            // a shortfall in the counts cannot pass unnoticed.
                                            return false;
                                        }});
        while (const auto* entry = e.next()) {
            (entry->isDirectory() ? folders : files) += 1;
            deepest = std::max(deepest, entry->depth);
            // Files come after their folder's deeper levels were left: their folder was found again.
            if (!entry->isDirectory()) {
                EXPECT_TRUE(e.status().ok()) << entry->depth;
            }
        }
        EXPECT_FALSE(errors);
        // A chain created with depth 3000 yields 2999 folders and 2999 files, and its deepest
        // entry is at 2999.
        EXPECT_EQ(folders, std::size_t{depth - 1});
        EXPECT_EQ(files, std::size_t{depth - 1});
        EXPECT_EQ(deepest, std::size_t{depth - 1});
    });
}

}  // namespace
}  // namespace pelko::fs
