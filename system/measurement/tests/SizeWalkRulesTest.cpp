// Where FileSizeCalculator's tree walks differ on purpose, side by side.
#include "system/measurement/FileSizeCalculator.hpp"

#include "platform/runtime/CancellationToken.hpp"
#include "system/measurement/PartitionedFileSizeCalculationResult.hpp"
#include "testing/MacRoot.hpp"
#include "testing/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace pelko {
namespace {

/// The errors one walk of "/R" counts.
using ErrorCount = std::function<std::int64_t(bool includeHidden)>;

// Reports the suppressed error count of posixDirectorySizeResult for /R.
std::int64_t plainErrors(bool includeHidden) {
    return FileSizeCalculator()
        .posixDirectorySizeResult(URL::folder("/R"), {.includeHidden = includeHidden})
        .suppressedErrorCount;
}

// The child breakdown's count is read from its rootResult, the figures for /R as a whole.
std::int64_t breakdownErrors(bool includeHidden) {
    return FileSizeCalculator()
        .directoryChildBreakdown(URL::folder("/R"), {.includeHidden = includeHidden})
        .rootResult.suppressedErrorCount;
}

// The partitioned walk reports an unreadable folder as a blocking error, so blockingErrorCount is
// the figure compared. A fresh seen set keeps the calls independent.
std::int64_t partitionedErrors(bool includeHidden) {
    FileSizeCalculator::FileIdentitySet seen;
    return FileSizeCalculator()
        .posixPartitionedDirectorySizeResult(URL::folder("/R"), seen, {.includeHidden = includeHidden},
                                             [](std::string_view) { return StorageCategoryID::other; })
        .blockingErrorCount;
}

// Runs with default options apart from includeHidden, and with a fresh probed set on each call.
std::int64_t continuationErrors(bool includeHidden) {
    FileSizeCalculator::FileIdentitySet probed;
    return FileSizeCalculator()
        .continuePosixPartitionedSharedBlockProbe(URL::folder("/R"), probed, {.includeHidden = includeHidden},
                                                  [](std::string_view) { return StorageCategoryID::other; })
        .suppressedErrorCount;
}

TEST(SizeWalkRulesTest, AnUnreadableHiddenFolderCountsOnlyWhenHiddenEntriesAreIncluded) {
    // The folder is filtered at its pre-order visit, before its listing fails, in every walk.
    testing::MacRoot root({.traversable = true});
    root.createFileOfSize("/R/a", 100);
    root.createFile("/R/.locked/x");
    // Mode 0 makes /R/.locked unlistable once privileges drop, so its file x is never reached.
    root.setMode("/R/.locked", 0);
    struct Case {
        const char* walk;
        ErrorCount errors;
        std::int64_t hiddenLeftOut;  // errors when hidden entries are left out
    };
    const Case cases[] = {
        {"plain", plainErrors, 0},
        {"child breakdown", breakdownErrors, 0},
        {"partitioned", partitionedErrors, 0},
        {"probe continuation", continuationErrors, 0},
    };
    // Privileges are dropped so that the mode takes effect. With hidden entries included, every
    // walk must count exactly one error, for /R/.locked.
    testing::runUnprivileged([&] {
        for (const auto& c : cases) {
            EXPECT_EQ(c.errors(false), c.hiddenLeftOut) << c.walk;
            EXPECT_EQ(c.errors(true), 1) << c.walk << ", hidden included";
        }
    });
}

TEST(SizeWalkRulesTest, EveryWalkOfACancelledTaskThrowsHoweverSmallTheTree) {
    testing::MacRoot root;
    root.createFileOfSize("/R/a", 100);
    const std::pair<const char*, ErrorCount> walks[] = {
        {"plain", plainErrors},
        {"child breakdown", breakdownErrors},
        {"partitioned", partitionedErrors},
        {"probe continuation", continuationErrors},
    };
    auto token = platform::CancellationToken::make();
    token.cancel();
    // The scope makes the already-cancelled token current, so each walk must throw even though /R
    // holds a single file.
    platform::ScopedCurrentCancellation scope(token);
    for (const auto& [walk, errors] : walks) EXPECT_THROW(errors(false), platform::CancellationError) << walk;
}

}  // namespace
}  // namespace pelko
