/*
 * Tests the helper's two ways of measuring a directory inside a MacRoot fake tree. One is a walk
 * that sums allocated and logical sizes itself. The other runs du with exclusions, which
 * DiskUsageTest replaces with a shell script that records its arguments in /du.args and prints a
 * chosen output and exit status. Each request answers through a callback, which the two wrappers
 * capture into a SizeReply. Every failure case is checked for zero sizes and one fixed message.
 */
#include "helper/service/PelkoHelper.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs/FileSystem.hpp"
#include "testing/MacRoot.hpp"
#include "testing/Unprivileged.hpp"

namespace pelko::helper {
namespace {

// Sizes start at -1 so that a size the callback never set cannot pass an expectation of 0.
struct SizeReply {
    int calls = 0;
    bool ok = false;
    std::int64_t allocated = -1, logical = -1;
    std::optional<std::string> message;
};

SizeReply directorySize(PelkoHelper& helper, const std::string& path) {
    SizeReply r;
    // The callback writes into the local r by reference, so the wrapper expects the helper to
    // answer exactly once before directorySize returns.
    helper.directorySize(path, [&](bool ok, std::int64_t a, std::int64_t l, std::optional<std::string> m) {
        ++r.calls;
        r.ok = ok;
        r.allocated = a;
        r.logical = l;
        r.message = std::move(m);
    });
    EXPECT_EQ(r.calls, 1);
    return r;
}

SizeReply allocatedSize(PelkoHelper& helper, const std::string& path, const std::vector<std::string>& names) {
    SizeReply r;
    helper.directoryAllocatedSize(path, names, [&](bool ok, std::int64_t a, std::optional<std::string> m) {
        ++r.calls;
        r.ok = ok;
        r.allocated = a;
        r.message = std::move(m);
    });
    EXPECT_EQ(r.calls, 1);
    return r;
}

// The hard link shares the file's data, so a logical total of 1000 rather than 2000 shows it is
// counted once. The 100000-byte file reached only through a symlink must add nothing.
TEST(DirectorySizeTest, WalkCountsRegularFilesOnceAndNeverFollowsLinks) {
    testing::MacRoot root;
    PelkoHelper helper;
    root.createFileOfSize("/Users/ann/tree/file", 1000);
    root.createHardLink("/Users/ann/tree/link", "/Users/ann/tree/file");
    root.createSymlink("/Users/ann/tree/symlink", "/Users/ann/tree/file");
    root.createFileOfSize("/Users/ann/big", 100000);
    root.createSymlink("/Users/ann/tree/outside", "/Users/ann/big");
    // The expected allocated size is taken from the file itself, since block counts depend on the
    // host filesystem.
    const auto blocks = fs::lstat("/Users/ann/tree/file")->allocatedSize;

    auto r = directorySize(helper, "/Users/ann/tree");
    EXPECT_TRUE(r.ok) << r.message.value_or("");
    EXPECT_EQ(r.allocated, static_cast<std::int64_t>(blocks));
    EXPECT_EQ(r.logical, 1000);
    EXPECT_FALSE(r.message);

    auto link = directorySize(helper, "/Users/ann/tree/symlink");
    EXPECT_TRUE(link.ok);
    EXPECT_EQ(link.logical, 0) << "a root that is a link adds nothing";
    auto file = directorySize(helper, "/Users/ann/tree/file");
    EXPECT_EQ(file.logical, 1000) << "a root that is a file is measured itself";
}

TEST(DirectorySizeTest, FailuresCarryTheirMessageAndZeroSizes) {
    testing::MacRoot root({.traversable = true});
    PelkoHelper helper;
    root.createFile("/Users/ann/Documents/x", "x");
    root.createSymlink("/Users/ann/escape", "/private/etc");
    root.createFile("/private/etc/secret", "x");
    struct Case {
        const char* path;
        const char* message;
    };
    // A missing path passes the policy and fails in the walk. Relative paths, ".." escapes and
    // symlinked parents are refused before any walk.
    const Case cases[] = {
        {"/Users/ann/missing", "Directory traversal failed"},
        {"/private/etc", "Path not allowed"},
        {"/Users/ann/../../private/etc", "Path not allowed"},
        {"/Users/ann/escape/secret", "Path not allowed"},  // the resolved parent leaves the policy
        {"Users/ann", "Path not allowed"},
    };
    for (const auto& c : cases) {
        auto r = directorySize(helper, c.path);
        EXPECT_FALSE(r.ok) << c.path;
        EXPECT_EQ(r.allocated, 0) << c.path;
        EXPECT_EQ(r.logical, 0) << c.path;
        EXPECT_EQ(r.message, c.message) << c.path;
    }
    // A folder that cannot be read fails the whole tree (checked as a user the kernel holds to it).
    root.createDirectory("/Users/ann/Documents/locked", 0000);
    // Root would read a 0000 directory anyway, so only an unprivileged run makes the open fail.
    testing::runUnprivileged([&] {
        auto r = directorySize(helper, "/Users/ann/Documents");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "Directory traversal failed");
    });
}

TEST(DirectorySizeTest, TimedOutWalkAndErrorShape) {
    testing::MacRoot root;
    PelkoHelper helper;
    root.createFile("/Users/ann/x", "x");
    // A deadline of now has passed by the time the walk checks it, so even a one-file tree times
    // out with code 1 and no underlying error.
    auto past = helper.measureDirectory("/Users/ann", std::chrono::steady_clock::now());
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().description, "Directory size timed out");
    EXPECT_EQ(past.error().domain, "PelkoHelper.DirectorySize");
    EXPECT_EQ(past.error().code, 1);
    EXPECT_FALSE(past.error().underlying);
    // Given an errno, the error carries it both as its own code and as a POSIX underlying error.
    auto withErrno = PelkoHelper::directorySizeError("Directory traversal failed", EACCES);
    EXPECT_EQ(withErrno.code, EACCES);
    ASSERT_TRUE(withErrno.underlying);
    EXPECT_TRUE(withErrno.underlying->isPosix(EACCES));
}

class DiskUsageTest : public ::testing::Test {
protected:
    testing::MacRoot root;
    PelkoHelper helper;

    void fakeDu(const std::string& output, int status = 0) {
        // Each argument is written as [arg] so that their boundaries are visible. printf expands
        // the \t and \n escapes in output, and the output is placed inside single quotes, so it
        // cannot contain one.
        root.createTool("/usr/bin/du", "for a in \"$@\"; do printf '[%s]' \"$a\"; done > " + root.hostPath("/du.args") +
                                           "\nprintf '" + output + "'\nexit " + std::to_string(status) + "\n");
    }
    bool leftTemporaryFiles() {
        for (const auto& name : fs::listDirectory("/tmp").valueOr({})) {
            // An rfind from position 0 is a prefix test for the helper's temporary du files.
            if (name.rfind("PelkoHelper-du-", 0) == 0) return true;
        }
        return false;
    }
};

TEST_F(DiskUsageTest, ReadsDuTotalInKibibytesWithTrimmedExclusions) {
    fakeDu("1234\\t/p\\n");
    root.createDirectory("/Users/ann/Library", 0755);
    // Blank and empty exclusions are dropped and the rest are trimmed, giving one -I pair each.
    auto r = allocatedSize(helper, "/Users/ann/Library", {"  Caches \n", "", " ", "Logs"});
    EXPECT_TRUE(r.ok) << r.message.value_or("");
    // du -k reports KiB, so 1234 × 1024 = 1263616 bytes.
    EXPECT_EQ(r.allocated, 1263616);
    EXPECT_EQ(root.readFile("/du.args"),
              "[-k][-s][-x][-I][Caches][-I][Logs][" + root.hostPath("/Users/ann/Library") + "]");
    EXPECT_FALSE(leftTemporaryFiles());
}

TEST_F(DiskUsageTest, AnythingButAClearTotalIsUnavailable) {
    root.createDirectory("/Users/ann/Library", 0755);
    struct Case {
        const char* name;
        std::string output;
        int status;
    };
    const Case cases[] = {
        {"empty output", "", 0},
        {"a word first", "total\\t1234\\n", 0},
        {"a number with a tail", "12x\\t/p\\n", 0},
        {"a failed run", "1234\\t/p\\n", 1},
        {"beyond 64 bits once in bytes", "9223372036854775807\\t/p\\n", 0},
        {"not UTF-8", "\\377\\n", 0},
    };
    for (const auto& c : cases) {
        fakeDu(c.output, c.status);
        auto r = allocatedSize(helper, "/Users/ann/Library", {});
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.allocated, 0) << c.name;
        EXPECT_EQ(r.message, "Directory size unavailable") << c.name;
    }
    EXPECT_FALSE(leftTemporaryFiles());
    // A path outside the policy is refused before du runs.
    auto refused = allocatedSize(helper, "/private/var/root", {});
    EXPECT_EQ(refused.message, "Path not allowed");
}

TEST_F(DiskUsageTest, NoDuMeansUnavailable) {
    root.createDirectory("/Users/ann/Library", 0755);
    // Without fakeDu the root has no /usr/bin/du, so the run itself fails.
    auto r = allocatedSize(helper, "/Users/ann/Library", {});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Directory size unavailable");
    EXPECT_FALSE(leftTemporaryFiles());
}

}  // namespace
}  // namespace pelko::helper
