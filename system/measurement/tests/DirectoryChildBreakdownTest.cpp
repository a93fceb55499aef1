#include "system/measurement/FileSizeCalculator.hpp"

#include "platform/fs/FileSystem.hpp"
#include "system/measurement/tests/OnDiskSizes.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace pelko::directoryChildBreakdownTest {
namespace {

using namespace measuretest;

using Options = FileSizeCalculator::ChildBreakdownOptions;
using Candidate = FileSizeCalculator::DirectoryChildBreakdown::FileCandidate;

std::vector<std::string> paths(const std::vector<Candidate>& candidates) {
    std::vector<std::string> out;
    for (const auto& c : candidates) out.push_back(c.path);
    return out;
}

class DirectoryChildBreakdownTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Sizes are whole blocks, so a file's allocated and logical sizes agree.
        root.createFileOfSize("/B/top", 4096);
        root.createFile("/B/w/empty");
        root.createFileOfSize("/B/x/f1", 8192);
        root.createFileOfSize("/B/x/f2", 8192);
        root.createFileOfSize("/B/y/big", 16384);
        root.createHardLink("/B/y/f1link", "/B/x/f1");
        root.createDirectory("/B/z");
        root.createFileOfSize("/B/.hid/h", 4096);
    }
    testing::MacRoot root;
    FileSizeCalculator calculator;
};

TEST_F(DirectoryChildBreakdownTest, SizesEachDirectChildAndCountsHardLinksOncePerChild) {
    auto breakdown = calculator.directoryChildBreakdown(URL("/B", true), Options{.topFileLimit = 10});
    const SizeInfo f1 = sizeOf("/B/x/f1");
    // The link into y counts in y as well as in x, but once in the total.
    const std::map<std::string, SizeInfo> expected{
        {"/B/top", sizeOf("/B/top")},
        {"/B/w", SizeInfo{0, 0}},
        {"/B/x", f1 + sizeOf("/B/x/f2")},
        {"/B/y", sizeOf("/B/y/big") + f1},
    };
    EXPECT_EQ(breakdown.childSizes, expected);
    EXPECT_EQ(breakdown.rootResult.size, sizeOf("/B/top") + f1 + sizeOf("/B/x/f2") + sizeOf("/B/y/big"));
    EXPECT_TRUE(breakdown.rootResult.isComplete);
    // B, .hid (skipped: pre and post), top, w, empty, w, x, f1, f2, x, y, big, f1link, y, z, z, B.
    EXPECT_EQ(breakdown.visitedEntryCount, 18);
    EXPECT_EQ(breakdown.rootResult.visitedEntryCount, 18);
    EXPECT_EQ(paths(breakdown.topFiles), (std::vector<std::string>{"/B/y/big", "/B/x/f1", "/B/x/f2", "/B/top", "/B/w/empty"}));
}

TEST_F(DirectoryChildBreakdownTest, TopFilesKeepTheFirstOfEqualSizes) {
    struct Case {
        std::int64_t limit;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {0, {}},
        {-3, {}},
        {1, {"/B/y/big"}},
        // f2 displaces top (the first smallest held), then big displaces f2 where it sat; f1 stays.
        {2, {"/B/y/big", "/B/x/f1"}},
        // A limit far above the number of files keeps them all rather than reserving room for it.
        {std::numeric_limits<std::int64_t>::max(), {"/B/y/big", "/B/x/f1", "/B/x/f2", "/B/top", "/B/w/empty"}},
        {std::int64_t{1} << 40, {"/B/y/big", "/B/x/f1", "/B/x/f2", "/B/top", "/B/w/empty"}},
    };
    for (const auto& c : cases) {
        auto breakdown = calculator.directoryChildBreakdown(URL("/B", true), Options{.topFileLimit = c.limit});
        EXPECT_EQ(paths(breakdown.topFiles), c.expected) << c.limit;
        EXPECT_EQ(breakdown.childSizes.size(), 4u) << c.limit;
    }
    root.createFileOfSize("/E/a", 8192);
    root.createFileOfSize("/E/b", 8192);
    auto equal = calculator.directoryChildBreakdown(URL("/E", true), Options{.topFileLimit = 1});
    EXPECT_EQ(paths(equal.topFiles), (std::vector<std::string>{"/E/a"}));
}

TEST_F(DirectoryChildBreakdownTest, HiddenChildrenCountOnlyWhenAsked) {
    auto breakdown =
        calculator.directoryChildBreakdown(URL("/B", true), Options{.includeHidden = true, .topFileLimit = 0});
    EXPECT_EQ(breakdown.childSizes.at("/B/.hid"), sizeOf("/B/.hid/h"));
    EXPECT_EQ(breakdown.visitedEntryCount, 19);
}

TEST_F(DirectoryChildBreakdownTest, BudgetIsTestedAfterEachRead) {
    struct Case {
        std::int64_t budget;
        std::int64_t visited;
        bool limited;
    };
    const Case cases[] = {{0, 1, true}, {-1, 1, true}, {5, 5, true}, {18, 18, false}};
    for (const auto& c : cases) {
        auto breakdown = calculator.directoryChildBreakdown(URL("/B", true), Options{.maxVisitedAfterRead = c.budget});
        EXPECT_EQ(breakdown.visitedEntryCount, c.visited) << c.budget;
        EXPECT_EQ(breakdown.wasBudgetLimited, c.limited) << c.budget;
        EXPECT_EQ(breakdown.rootResult.isComplete, !c.limited) << c.budget;
    }
    // A single file as the root, with a budget of 0, is processed and ends the walk normally.
    auto file = calculator.directoryChildBreakdown(URL("/B/top", false), Options{.maxVisitedAfterRead = 0, .topFileLimit = 1});
    EXPECT_FALSE(file.wasBudgetLimited);
    EXPECT_EQ(file.rootResult.size, sizeOf("/B/top"));
    EXPECT_TRUE(file.childSizes.empty());
    EXPECT_EQ(paths(file.topFiles), (std::vector<std::string>{"/B/top"}));
}

TEST_F(DirectoryChildBreakdownTest, PastDeadlineReadsNothing) {
    auto breakdown = calculator.directoryChildBreakdown(
        URL("/B", true), Options{.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1)});
    EXPECT_TRUE(breakdown.didReachDeadline);
    EXPECT_EQ(breakdown.visitedEntryCount, 0);
    EXPECT_FALSE(breakdown.rootResult.isComplete);
}

TEST_F(DirectoryChildBreakdownTest, LinkedRootIsBrokenDownAtItsTarget) {
    root.createSymlink("/Link", "/B/x");
    auto breakdown = calculator.directoryChildBreakdown(URL("/Link", false), Options{});
    EXPECT_EQ(breakdown.childSizes,
              (std::map<std::string, SizeInfo>{{"/B/x/f1", sizeOf("/B/x/f1")}, {"/B/x/f2", sizeOf("/B/x/f2")}}));
}

}  // namespace
}  // namespace pelko::directoryChildBreakdownTest
