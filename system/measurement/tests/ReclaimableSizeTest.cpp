/*
 * Checks FileSizeCalculator::reclaimableSize, which totals the bytes that removing a list of items
 * would free, against a scratch macOS root whose clone attributes are scripted per path. SetUp
 * builds clones, two spellings of one name, a hard link, a symbolic link and hidden entries. The
 * table test expects clones, hard links and repeated paths to count once, and links and missing
 * items to add nothing. A second test drops privileges and expects an unreadable listed folder to
 * throw, while an unreadable folder below a listed one is passed over.
 */
#include "system/measurement/FileSizeCalculator.hpp"

#include "platform/fs/CloneAttributes.hpp"
#include "platform/fs/FileSystem.hpp"
#include "system/measurement/PelkoSystemError.hpp"
#include "system/measurement/tests/OnDiskSizes.hpp"
#include "testing/MacRoot.hpp"
#include "testing/Unprivileged.hpp"

#include <gtest/gtest.h>

namespace pelko {
namespace {

using namespace measuretest;

// Keeps the given order and builds every URL with false as its second argument, so each case in a
// table fits on one line.
std::vector<URL> urls(std::initializer_list<const char*> paths) {
    std::vector<URL> result;
    for (const char* path : paths) result.emplace_back(path, false);
    return result;
}

class ReclaimableSizeTest : public ::testing::Test {
protected:
    void SetUp() override {
        root.createFileOfSize("/c/small", 5000);
        root.createFileOfSize("/c/large", 9000);
        root.createFileOfSize("/c/three1", 5000);
        root.createFileOfSize("/c/three2", 5000);
        root.createFileOfSize("/c/may", 5000);
        root.createFileOfSize("/a/File", 5000);
        root.createFileOfSize("/a/file", 9000);
        root.createFileOfSize("/a/plain", 3000);
        // /a/plain-link is a second name for the same file, so a list naming both must still total
        // a single allocation.
        root.createHardLink("/a/plain-link", "/a/plain");
        // The link points at the 9000-byte /c/large, yet the case listing it expects 0, so the
        // link is not followed to its target.
        root.createSymlink("/a/link", "/c/large");
        root.createFileOfSize("/d/f", 3000);
        root.createFileOfSize("/d/.hidden", 5000);
        root.createFileOfSize("/d/.dir/g", 9000);
    }

    testing::MacRoot root;
    // The private sizes 11 to 55 are small and distinct, so each expected sum shows which files
    // gave private bytes rather than a whole allocation.
    fs::ScopedCloneAttributeOverride scripted{{
        // A family of two, both present here.
        {"/c/small", {.privateSize = 11, .cloneID = 1, .extendedFlags = 0x40, .cloneRefCount = 2}},
        {"/c/large", {.privateSize = 22, .cloneID = 1, .extendedFlags = 0x40, .cloneRefCount = 2}},
        // A family of three, two of them here.
        {"/c/three1", {.privateSize = 33, .cloneID = 3, .extendedFlags = 0x40, .cloneRefCount = 3}},
        {"/c/three2", {.privateSize = 44, .cloneID = 3, .extendedFlags = 0x40, .cloneRefCount = 3}},
        // Shares some blocks with something.
        {"/c/may", {.privateSize = 55, .cloneID = 5, .extendedFlags = 0x1, .cloneRefCount = 1}},
    }};
    FileSizeCalculator calculator;
};

TEST_F(ReclaimableSizeTest, ClonesHardLinksAndRepeatedPathsCountOnce) {
    struct Case {
        const char* name;
        std::vector<URL> items;
        bool includeHidden;
        std::int64_t expected;
    };
    // Worked case for /c: family 1 has both members present and gives allocatedOf("/c/large").
    // Family 3 has two of its three members here and gives their private 33 + 44. /c/may gives its
    // private 55. /c/small adds nothing beyond the larger copy.
    const Case cases[] = {
        {"a clone pair frees the larger copy once", urls({"/c/small", "/c/large"}), false, allocatedOf("/c/large")},
        {"one of two clones frees its private bytes", urls({"/c/small"}), false, 11},
        {"part of a family of three", urls({"/c/three1", "/c/three2"}), false, 33 + 44},
        {"a file that may share blocks", urls({"/c/may"}), false, 55},
        {"the whole folder of clones", urls({"/c"}), false, allocatedOf("/c/large") + 33 + 44 + 55},
        {"a path in two cases counts once", urls({"/a/File", "/a/file"}), false, allocatedOf("/a/File")},
        {"the same path twice", urls({"/a/plain", "/a/./plain"}), false, allocatedOf("/a/plain")},
        {"two hard links", urls({"/a/plain", "/a/plain-link"}), false, allocatedOf("/a/plain")},
        {"a missing item and a link add nothing", urls({"/missing", "/a/link"}), false, 0},
        {"hidden entries of a folder are left out", urls({"/d"}), false, allocatedOf("/d/f")},
        {"hidden entries included", urls({"/d"}), true,
         allocatedOf("/d/f") + allocatedOf("/d/.hidden") + allocatedOf("/d/.dir/g")},
        {"a hidden item listed directly", urls({"/d/.hidden"}), false, allocatedOf("/d/.hidden")},
    };
    for (const auto& c : cases) EXPECT_EQ(calculator.reclaimableSize(c.items, c.includeHidden), c.expected) << c.name;
    // The single-URL overload must agree with the list form: /c/small alone frees its private 11
    // bytes.
    EXPECT_EQ(calculator.reclaimableSize(URL("/c/small", false), false), 11);
}

TEST(ReclaimableSizePermissionTest, UnreadableFolderThrowsButUnreadableSubfolderIsPassedOver) {
    testing::MacRoot root({.traversable = true});
    root.createFileOfSize("/r/f", 3000);
    root.createFile("/r/locked/x", "x");
    root.createFile("/closed/y", "y");
    root.setMode("/r/locked", 0);
    root.setMode("/closed", 0);
    // Measured before privileges drop and captured by value. The total for /r is only /r/f,
    // because the contents of /r/locked cannot be listed and are skipped.
    const std::int64_t fileBytes = allocatedOf("/r/f");
    testing::runUnprivileged([fileBytes] {
        FileSizeCalculator calculator;
        EXPECT_EQ(calculator.reclaimableSize(URL("/r", true), false), fileBytes);
        EXPECT_THROW(calculator.reclaimableSize(URL("/closed", true), false), PelkoSystemError);
    });
}

}  // namespace
}  // namespace pelko
