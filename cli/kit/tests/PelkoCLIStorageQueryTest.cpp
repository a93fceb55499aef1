/*
 * Tests the storage summary query against scripted services. A fast summary needs only the volume
 * overview, while a precise one measures categories, checks Full Disk Access, retries incomplete
 * or failed measurements with a backoff paid out in short sleeps, and honours cancellation during
 * those sleeps. It also tests how a raw measurement becomes a ledger whose categories add up to
 * the used bytes.
 */
#include "cli/kit/PelkoCLIStorageQuery.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "cli/kit/PelkoCLIUserError.hpp"
#include "platform/runtime/CancellationToken.hpp"

namespace pelko {
namespace {

using Query = PelkoCLIStorageQuery;
using Cat = StorageCategoryID;
using Strings = std::vector<std::string>;
using Access = FullDiskAccessStatus;

constexpr std::int64_t total = 1'000'000;
constexpr std::int64_t available = 400'000;  // used: 600,000

// An overview has every category except free and no sizes, matching the eight ids the payload
// lists.
StorageOverview overview() {
    StorageOverview o{.volumeName = "Macintosh HD", .totalBytes = total, .availableBytes = available};
    for (const auto category : allCases<Cat>()) {
        if (category != Cat::free) o.categories.push_back({category, std::nullopt});
    }
    return o;
}

/// A complete measurement of the eight categories of 10,000 bytes each, system data taking what is left.
StoragePartitionCalculationResult coherent() {
    StoragePartitionCalculationResult result;
    result.termination = StorageCategorySizeTermination::complete;
    for (const auto category : allCases<Cat>()) {
        if (category != Cat::free) result.sizes[category] = {10'000, 9'000};
    }
    return result;
}

/// Scripted services that record what the query did.
struct Script {
    // Each measure call takes the next scripted result from the front. Once the queue is empty,
    // every further call returns a coherent result.
    std::deque<std::function<StoragePartitionCalculationResult()>> measurements;
    std::deque<Access> access;  ///< answers in order; granted once they run out
    std::int64_t slept = 0;     ///< milliseconds
    std::vector<std::int64_t> pauses;  ///< milliseconds of each pause
    Strings progress;
    // This counts every measure call, including those that throw.
    int measured = 0;
    // This hook runs after each sleep slice, so a test can cancel part-way through a pause.
    std::function<void()> duringSleep;

    // Each sleep slice must be at most 100 ms. Consecutive slices with no progress text between
    // them add into one pauses entry, so ten 100 ms slices record as {1000}.
    Query::Services services() {
        return {.overview = [] { return overview(); },
                .measure =
                    [this] {
                        ++measured;
                        if (measurements.empty()) return coherent();
                        auto next = measurements.front();
                        measurements.pop_front();
                        return next();
                    },
                .fullDiskAccess =
                    [this] {
                        if (access.empty()) return Access::granted;
                        const auto next = access.front();
                        access.pop_front();
                        return next;
                    },
                .sleep =
                    [this](std::chrono::milliseconds slice) {
                        EXPECT_LE(slice.count(), 100);
                        if (progress.empty() || progress.back() != "sleep") pauses.push_back(0);
                        pauses.back() += slice.count();
                        slept += slice.count();
                        progress.push_back("sleep");
                        if (duringSleep) duringSleep();
                    }};
    }

    // Progress texts and the "sleep" markers share one list, so their order shows when pauses
    // happen relative to messages.
    PelkoCLIStoragePayload run(bool precise) {
        return Query::summary(precise, [this](const std::string& text) { progress.push_back(text); }, services());
    }

    Strings texts() const {
        Strings out;
        for (const auto& p : progress) {
            if (p != "sleep") out.push_back(p);
        }
        return out;
    }
};

// Runs a precise summary and requires it to end with the access message as a user error with the
// unavailable exit code. The message length is pinned at 129 characters.
void expectAccessFailure(Script& script) {
    try {
        script.run(true);
        ADD_FAILURE() << "no failure";
    } catch (const PelkoCLIUserError& error) {
        EXPECT_EQ(error.message(), Query::accessMessage);
        EXPECT_EQ(std::string(Query::accessMessage).size(), 129u);
        EXPECT_EQ(error.exitCode(), PelkoCLIExitCode::unavailable);
    }
}

// Without precise, measure is never called and no progress is reported. Used bytes come straight
// from the overview: 1,000,000 − 400,000 = 600,000.
TEST(PelkoCLIStorageQueryTest, FastPathListsTheEightCategoriesWithoutSizes) {
    Script script;
    const auto payload = script.run(false);
    EXPECT_FALSE(payload.precise);
    EXPECT_EQ(payload.usedBytes, 600'000);
    Strings ids;
    for (const auto& c : payload.categories) {
        ids.push_back(c.id);
        EXPECT_FALSE(c.allocatedBytes || c.logicalBytes);
    }
    EXPECT_EQ(ids, (Strings{"apps", "documents", "photos", "communication", "games", "development", "systemData", "other"}));
    EXPECT_EQ(script.measured, 0);
    EXPECT_TRUE(script.progress.empty());
}

// The physically available figure replaces availableBytes, giving used = 1,000,000 − 250,000 =
// 750,000. When availableBytes exceeds total, used is clamped to 0 instead of going to −1.
TEST(PelkoCLIStorageQueryTest, PayloadPrefersThePhysicallyAvailableFigureAndNeverGoesNegative) {
    auto o = overview();
    o.physicalAvailableBytes = 250'000;
    auto payload = Query::storagePayload(o, std::nullopt);
    EXPECT_EQ(payload.availableBytes, 250'000);
    EXPECT_EQ(payload.usedBytes, 750'000);

    o.physicalAvailableBytes = std::nullopt;
    o.availableBytes = total + 1;
    EXPECT_EQ(Query::storagePayload(o, std::nullopt).usedBytes, 0);
}

// A complete first measurement reports measuring then preparing, with no retry. System data takes
// the remainder, 600,000 − 7 × 10,000 = 530,000, so the eight allocated sizes sum exactly to
// usedBytes.
TEST(PelkoCLIStorageQueryTest, CoherentMeasurementAddsUpToTheUsedBytes) {
    Script script;
    const auto payload = script.run(true);
    EXPECT_TRUE(payload.precise);
    EXPECT_EQ(script.texts(), (Strings{Query::measuringText, Query::preparingText}));
    ASSERT_EQ(payload.categories.size(), 8u);
    std::int64_t sum = 0;
    for (const auto& c : payload.categories) {
        ASSERT_TRUE(c.allocatedBytes && c.logicalBytes) << c.id;
        sum += *c.allocatedBytes;
    }
    EXPECT_EQ(sum, payload.usedBytes);
    EXPECT_EQ(payload.categories[6].id, "systemData");
    EXPECT_EQ(*payload.categories[6].allocatedBytes, 600'000 - 7 * 10'000);
}

// Access is asked before measuring, after measuring, and again while a failed attempt is handled.
// The partial result with a blocking access denial fails without asking. Every case ends without
// any pause.
TEST(PelkoCLIStorageQueryTest, MissingAccessEndsAtOnceWithoutRetrying) {
    const struct Case {
        const char* name;
        std::deque<Access> access;
        std::function<StoragePartitionCalculationResult()> measurement;
        int measured;
    } cases[] = {
        {"denied before measuring", {Access::denied}, nullptr, 0},
        {"unknown before measuring", {Access::unknown}, nullptr, 0},
        {"withdrawn after measuring", {Access::granted, Access::denied}, nullptr, 1},
        {"partial with an access denial", {},
         [] {
             auto r = coherent();
             r.termination = StorageCategorySizeTermination::partial;
             r.blockingAccessDeniedErrorCount = 1;
             return r;
         },
         1},
        {"withdrawn while a failure is handled", {Access::granted, Access::granted, Access::denied},
         [] {
             auto r = coherent();
             r.termination = StorageCategorySizeTermination::partial;
             return r;
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        script.access = c.access;
        if (c.measurement) script.measurements.push_back(c.measurement);
        expectAccessFailure(script);
        EXPECT_EQ(script.measured, c.measured);
        EXPECT_EQ(script.slept, 0);
    }
}

// A partial first result brings a retrying message and a 1000 ms pause before the second attempt,
// which succeeds from the empty queue.
TEST(PelkoCLIStorageQueryTest, IncompleteMeasurementIsRetriedAfterASlicedPause) {
    Script script;
    script.measurements.push_back([] {
        auto r = coherent();
        r.termination = StorageCategorySizeTermination::partial;
        return r;
    });
    const auto payload = script.run(true);
    EXPECT_TRUE(payload.precise);
    EXPECT_EQ(script.pauses, (std::vector<std::int64_t>{1000}));
    EXPECT_EQ(script.texts(), (Strings{Query::measuringText, Query::retryingText, Query::measuringText,
                                       Query::preparingText}));
}

// Three throws, three over-accounted results and then results missing games are queued, but only
// eight attempts run. The seven pauses double from 1000 ms, and the last is capped at 60000 rather
// than 64000. Giving up reports the access message.
TEST(PelkoCLIStorageQueryTest, FailuresBackOffAndGiveUpAfterEightAttempts) {
    Script script;
    for (int i = 0; i < 3; ++i) {
        script.measurements.push_back([]() -> StoragePartitionCalculationResult { throw std::runtime_error("walk failed"); });
    }
    for (int i = 0; i < 3; ++i) {
        script.measurements.push_back([] {
            auto r = coherent();
            r.sizes[Cat::apps] = {10'000'000, 10'000'000};  // more than the volume uses: over-accounted
            return r;
        });
    }
    for (int i = 0; i < 5; ++i) {
        script.measurements.push_back([] {
            auto r = coherent();
            r.sizes.erase(Cat::games);
            return r;
        });
    }
    expectAccessFailure(script);
    EXPECT_EQ(script.measured, 8);
    EXPECT_EQ(script.pauses, (std::vector<std::int64_t>{1000, 2000, 4000, 8000, 16000, 32000, 60000}));
}

// A deadline-exceeded result triggers the retry pause. The token is cancelled after the third 100
// ms slice, and the next check throws CancellationError, so exactly 300 ms elapse and no second
// measurement runs.
TEST(PelkoCLIStorageQueryTest, CancellationDuringAPauseEndsWithinASlice) {
    Script script;
    script.measurements.push_back([] {
        auto r = coherent();
        r.termination = StorageCategorySizeTermination::deadlineExceeded;
        return r;
    });
    const auto token = platform::CancellationToken::make();
    platform::ScopedCurrentCancellation scoped(token);
    script.duringSleep = [&] {
        if (script.slept >= 300) token.cancel();
    };
    EXPECT_THROW(script.run(true), platform::CancellationError);
    EXPECT_EQ(script.slept, 300);
    EXPECT_EQ(script.measured, 1);
}

// System data is used minus the other seven: 600,000 − 70,000, or with a physical 300,000
// available, 700,000 − 70,000 = 630,000. A budget-exceeded termination, a missing category, or
// photos at 900,000 pushing the sum past 600,000 each make makePreciseLedger throw a user error.
TEST(PelkoCLIStorageQueryTest, LedgerMustBeCompleteWholeAndAddUp) {
    const auto accepted = Query::makePreciseLedger(coherent(), total, available, std::nullopt);
    EXPECT_EQ(accepted.categorySizes.at(Cat::systemData).allocatedBytes, 600'000 - 70'000);
    // The physically available figure decides the used bytes when the volume reports it.
    EXPECT_EQ(Query::makePreciseLedger(coherent(), total, available, 300'000).categorySizes.at(Cat::systemData).allocatedBytes,
              700'000 - 70'000);

    const struct Case {
        const char* name;
        std::function<void(StoragePartitionCalculationResult&)> change;
    } rejected[] = {
        {"budget exceeded", [](auto& r) { r.termination = StorageCategorySizeTermination::budgetExceeded; }},
        {"a category missing", [](auto& r) { r.sizes.erase(Cat::other); }},
        {"over-accounted", [](auto& r) { r.sizes[Cat::photos] = {900'000, 900'000}; }},
    };
    for (const auto& c : rejected) {
        SCOPED_TRACE(c.name);
        auto result = coherent();
        c.change(result);
        EXPECT_THROW(Query::makePreciseLedger(result, total, available, std::nullopt), PelkoCLIUserError);
    }
}

}  // namespace
}  // namespace pelko
