/*
 * Tests the helpers that turn excluded path strings into an ExclusionSet and apply it.
 * normalizedExclusions strips trailing slashes, drops duplicates and any path lying below another
 * member, and records the shortest kept length and whether "/" is kept. isExcluded matches a path
 * against a member equal to it or a component-wise ancestor of it. relevantExclusions trims a list
 * down to what concerns one walk root. The last test runs a real TreeWalker and checks that
 * partition::EntryFilter removes exactly the entries the path rule would.
 */
#include "system/measurement/detail/ExclusionSet.hpp"

#include "platform/fs/TreeWalker.hpp"
#include "system/measurement/detail/PartitionWalkSteps.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace pelko {
namespace {

// ExclusionSet's paths are copied out and sorted, so the comparison does not depend on the
// container's order.
std::vector<std::string> members(const ExclusionSet& set) {
    std::vector<std::string> out(set.paths.begin(), set.paths.end());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ExclusionSetTest, NormalisingKeepsOutermostPathsWithoutTrailingSlash) {
    struct Case {
        std::vector<std::string> input;
        std::vector<std::string> expected;
        std::size_t shortest;
    };
    // The shortest length an empty set reports.
    const std::size_t none = std::numeric_limits<std::size_t>::max();
    // "/a/bc" survives beside "/a/b" because it is not below it component-wise. "/x/y/" and "/x/y"
    // collapse to one member. "/" swallows "/a" and gives a shortest length of 1.
    const Case cases[] = {
        {{"/a/b/", "/a/b/c"}, {"/a/b"}, 4},
        {{"/a/b/c", "/a/b"}, {"/a/b"}, 4},
        {{"/a/bc", "/a/b"}, {"/a/b", "/a/bc"}, 4},
        {{"/x/y", "/a/b/c/d", "/a/b/c", "/x/y/"}, {"/a/b/c", "/x/y"}, 4},
        {{"/", "/a"}, {"/"}, 1},
        {{}, {}, none},
    };
    for (const auto& c : cases) {
        auto set = normalizedExclusions(c.input);
        EXPECT_EQ(members(set), c.expected) << ::testing::PrintToString(c.input);
        EXPECT_EQ(set.shortestPathLength, c.shortest) << ::testing::PrintToString(c.input);
        // Holds only when the kept set is exactly {"/"}.
        EXPECT_EQ(set.containsFileSystemRoot, c.expected == std::vector<std::string>{"/"});
    }
}

TEST(ExclusionSetTest, PathIsExcludedByItselfOrAnAncestorOnly) {
    auto set = normalizedExclusions({"/a/b/", "/a/b/c", "/z"});
    struct Case {
        const char* path;
        bool excluded;
    };
    // Members match from the start of the path, whole components only: "/q/a/b" is not excluded by
    // "/a/b", and "/zz/a" is not excluded by "/z". Neither "/" nor the empty path is excluded by
    // members below it.
    const Case cases[] = {
        {"/a/b", true},    {"/a/b/c/d", true}, {"/a/b/x", true}, {"/a/bc", false},
        {"/a", false},     {"/", false},       {"/z", true},     {"/zz/a", false},
        {"/q/a/b", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isExcluded(c.path, set), c.excluded) << c.path;

    // With "/" as a member, "/" itself and every path below it are excluded.
    auto everything = normalizedExclusions({"/"});
    EXPECT_TRUE(isExcluded("/", everything));
    EXPECT_TRUE(isExcluded("/any/path", everything));
    EXPECT_FALSE(isExcluded("/a", normalizedExclusions({})));
}

TEST(ExclusionSetTest, RelevantExclusionsConcernOnlyTheRoot) {
    struct Case {
        std::string root;
        std::vector<std::string> input;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // Paths beside the root and its ancestors are dropped; order is kept.
        {"/r", {"/r/b/", "/rr", "/", "/r", "/", "/r/a"}, {"/r/b", "/r", "/r", "/r", "/r/a"}},
        {"/r/", {"/r/x", "/other"}, {"/r/x"}},
        {"/r/s", {"/r", "/r/s/t/"}, {"/r/s/t"}},
        {"/", {"/a/", "/"}, {"/a", "/"}},
        // A root with more than one trailing "/" still holds its exclusions.
        {"/r//", {"/r/x", "/rr"}, {"/r/x"}},
    };
    for (const auto& c : cases) EXPECT_EQ(relevantExclusions(c.input, c.root), c.expected) << c.root;
}

// A walk's filter looks members up only in the folders that hold one; it must leave out exactly
// what the path rule leaves out, at every depth, for files and folders, hidden or not.
TEST(ExclusionSetTest, AWalksFilterLeavesOutWhatThePathRuleDoes) {
    testing::MacRoot root;
    // "/R/q/a/b" checks that an exclusion of "/R/a/b" does not catch a folder with the same tail
    // elsewhere.
    for (const char* file : {"/R/a/x", "/R/a/b/c/deep", "/R/a/b/keep", "/R/a/bc/y", "/R/.hidden/z", "/R/top",
                             "/R/file-excluded", "/R/q/a/b/not-the-same-b"}) {
        root.createFile(file);
    }
    struct Case {
        std::vector<std::string> excluding;
        bool includeHidden;
    };
    const Case cases[] = {
        {{"/R/a/b/"}, true},
        {{"/R/a/b/c", "/R/file-excluded", "/R/a/bc"}, false},
        {{"/R"}, true},
        {{"/R/a/b/c/deep", "/R/.hidden/z", "/R/missing"}, true},
        {{}, false},
    };
    for (const auto& c : cases) {
        // Exclusions are trimmed to the walk's root and then normalised, the same order a walk
        // would use.
        const auto set = normalizedExclusions(relevantExclusions(c.excluding, "/R"));
        partition::EntryFilter filter(c.includeHidden, set);
        std::vector<std::string> kept, expected;
        auto walker = fs::TreeWalker::open("/R");
        ASSERT_TRUE(walker.ok());
        while (const fs::TreeWalkEntry* entry = walker->read()) {
            // Level 0 is the walk's root, which is never ruled out. Both lists come from the same
            // pruned walk, so the children of a filtered folder are absent from both, and the rule
            // is checked only on the entries the walk yields.
            const bool ruled = entry->level > 0 && ((!c.includeHidden && fs::isHiddenName(entry->name)) ||
                                                    isExcluded(entry->path, set));
            if (!ruled) expected.emplace_back(entry->path);
            if (!filter.filters(*entry)) {
                kept.emplace_back(entry->path);
            } else if (entry->info == fs::TreeWalkInfo::directory) {
                // A filtered folder's contents are skipped, as a measuring walk would skip them;
                // otherwise the filter would be asked about children it is never shown.
                walker->skipDescendants();
            }
        }
        EXPECT_EQ(kept, expected) << ::testing::PrintToString(c.excluding);
    }
}

}  // namespace
}  // namespace pelko
