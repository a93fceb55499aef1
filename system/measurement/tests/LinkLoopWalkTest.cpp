/*
 * Runs five of FileSizeCalculator's size walks against symbolic links whose targets name
 * themselves by way of a folder that does not exist: once at a walk's root and once below it. Each
 * walk is wrapped in a Walk that reduces its result to allocated bytes, so one loop can hold all
 * five to the same expectations. The loop runs twice, first under the test's moved root and then
 * with a root override of "/" and paths prefixed by the tree's location on the host. The probe
 * continuation's result is not comparable, so it is only checked for finishing.
 */
#include "system/measurement/FileSizeCalculator.hpp"

#include "platform/fs/FileSystem.hpp"
#include "system/measurement/PartitionedFileSizeCalculationResult.hpp"
#include "system/measurement/PelkoSystemError.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace pelko {
namespace {

/// One size walk, reduced to the allocated bytes it counted.
struct Walk {
    const char* name;
    std::function<std::int64_t(const URL&)> allocatedBytes;
};

std::vector<Walk> sizeWalks() {
    // Every entry goes to one category, so summing the partitioned sizes gives the whole walk's
    // total.
    auto category = [](std::string_view) { return StorageCategoryID::other; };
    return {
        {"posix",
         [](const URL& url) {
             return FileSizeCalculator().posixDirectorySizeResult(url, {.includeHidden = true}).size.allocatedBytes;
         }},
        {"partitioned",
         [category](const URL& url) {
             // A fresh identity set for each call, so hard-link bookkeeping from one walk cannot
             // hide files from the next.
             FileSizeCalculator::FileIdentitySet seen;
             auto result = FileSizeCalculator().posixPartitionedDirectorySizeResult(url, seen, {.includeHidden = true},
                                                                                    category);
             std::int64_t total = 0;
             for (const auto& [id, size] : result.sizes) total += size.allocatedBytes;
             return total;
         }},
        {"child breakdown",
         [](const URL& url) {
             return FileSizeCalculator()
                 .directoryChildBreakdown(url, {.includeHidden = true})
                 .rootResult.size.allocatedBytes;
         }},
        {"probe continuation",
         [category](const URL& url) {
             FileSizeCalculator::FileIdentitySet probed;
             (void)FileSizeCalculator().continuePosixPartitionedSharedBlockProbe(url, probed, {.includeHidden = true},
                                                                                 category);
             // The probe reports no total here. Returning 0 leaves only its completion, or the
             // error allowed below, to check.
             return std::int64_t{0};
         }},
        {"enumerating",
         [](const URL& url) {
             return FileSizeCalculator().enumeratingDirectorySizeResult(url, {.includeHidden = true}).size.allocatedBytes;
         }},
    };
}

// A link that loops, at the root of a size walk or below it, in a moved root and in the host's own
// root: the walk fails with its error or skips the link, and never crashes.
TEST(LinkLoopWalkTest, ALoopingRootFailsAndALoopBelowIsSkipped) {
    testing::MacRoot root;
    root.createFileOfSize("/T/file", 5000);
    // This link sits below /T, so each walk of /T must step over it. /Loop is the root case.
    root.createSymlink("/T/loop", "missing/../loop");
    root.createSymlink("/Loop", "missing/../Loop");
    const auto fileBytes = static_cast<std::int64_t>(fs::lstat("/T/file")->allocatedSize);
    for (const bool hostRoot : {false, true}) {
        // Held in an optional so the override exists only during the host pass and ends with each
        // iteration.
        std::optional<fs::ScopedRootOverride> host;
        std::string prefix;
        if (hostRoot) {
            host.emplace("/");
            prefix = root.hostRoot();
        }
        for (const auto& walk : sizeWalks()) {
            SCOPED_TRACE(std::string(walk.name) + (hostRoot ? ", host root" : ", moved root"));
            const std::int64_t below = walk.allocatedBytes(URL(prefix + "/T", true));
            // The probe continuation always returns 0, so only the other walks are held to the
            // file's bytes.
            if (std::string_view(walk.name) != "probe continuation") {
                EXPECT_EQ(below, fileBytes);
            }
            // At a looping root, either outcome passes: a total of 0, or the walk's own
            // fileSizeUnavailable error.
            try {
                EXPECT_EQ(walk.allocatedBytes(URL(prefix + "/Loop", true)), 0);
            } catch (const PelkoSystemError& e) {
                EXPECT_EQ(e.errorCase(), PelkoSystemError::Case::fileSizeUnavailable);
            }
        }
    }
}

}  // namespace
}  // namespace pelko
