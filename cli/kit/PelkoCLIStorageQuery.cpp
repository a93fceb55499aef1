/*
 * Builds the storage command's payload from the volume overview alone or from a measured,
 * reconciled ledger. The precise loop checks cancellation and Full Disk Access, measures, rechecks
 * access, reads the overview and hands both to makePreciseLedger, which rejects any ledger that
 * does not add up exactly. Denial ends the command with the access message; other failures retry
 * after doubling pauses until the attempts run out.
 */
#include "cli/kit/PelkoCLIStorageQuery.hpp"

#include <algorithm>

#include "cli/kit/PelkoCLIUserError.hpp"
#include "core/storage/StoragePhysicalDisplayReconciler.hpp"
#include "platform/base/Bytes.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "platform/runtime/RethrowIfCancelled.hpp"

namespace pelko {

namespace {

/// Ends an attempt so that the whole precise path fails with the access message, without retry.
struct PreciseStorageAccessDenied {};

/// Every category but free, in their declared order.
std::vector<StorageCategoryID> requiredCategories() {
    std::vector<StorageCategoryID> categories;
    for (const auto category : allCases<StorageCategoryID>()) {
        if (category != StorageCategoryID::free) categories.push_back(category);
    }
    return categories;
}

[[noreturn]] void failWithAccessMessage() {
    throw PelkoCLIUserError(PelkoCLIStorageQuery::accessMessage, PelkoCLIExitCode::unavailable);
}

// Clamped at zero: total 100 with available 120 gives 0, not -20.
std::int64_t usedBytes(std::int64_t total, std::int64_t available) { return std::max<std::int64_t>(0, total - available); }

void report(const PelkoCLITextProgress& progress, const char* text) {
    if (progress) progress(text);
}

PelkoCLIStoragePayload preciseSummary(const PelkoCLITextProgress& progress, const PelkoCLIStorageQuery::Services& s) {
    const auto granted = [&s] { return s.fullDiskAccess() == FullDiskAccessStatus::granted; };
    std::chrono::milliseconds delay(1000);
    for (int attempt = 1;; ++attempt) {
        try {
            platform::checkCancellation();
            if (!granted()) throw PreciseStorageAccessDenied{};
            report(progress, PelkoCLIStorageQuery::measuringText);
            const auto result = s.measure();
            platform::checkCancellation();
            // An incomplete result counts as denied only when access errors blocked it; any other
            // shortfall reaches makePreciseLedger, whose user error the catch-all turns into a
            // retry.
            if (!result.isComplete() && result.blockingAccessDeniedErrorCount > 0) throw PreciseStorageAccessDenied{};
            // Access is read again after measuring, so a grant lost during the measurement ends
            // the command.
            if (!granted()) throw PreciseStorageAccessDenied{};
            const auto overview = s.overview();
            const auto ledger = PelkoCLIStorageQuery::makePreciseLedger(
                result, overview.totalBytes, overview.availableBytes, overview.physicalAvailableBytes);
            report(progress, PelkoCLIStorageQuery::preparingText);
            return PelkoCLIStorageQuery::storagePayload(overview, ledger);
        } catch (const PreciseStorageAccessDenied&) {
            // The user error thrown inside this handler leaves the loop, since the sibling
            // catch-all does not catch it.
            failWithAccessMessage();
        } catch (...) {
            // Cancellation propagates; every other exception, including PelkoCLIUserError from
            // makePreciseLedger, leads to a retry.
            platform::rethrowIfCancelled();
            // A failed measurement or overview, or a ledger that does not add up: measure again.
        }
        platform::checkCancellation();
        if (!granted()) failWithAccessMessage();
        // With 8 attempts, the eighth failure ends here, so at most seven pauses are slept.
        if (attempt >= PelkoCLIStorageQuery::maximumPreciseAttempts) failWithAccessMessage();
        report(progress, PelkoCLIStorageQuery::retryingText);
        // Sleeping in slices of at most pauseSlice lets cancellation cut a pause short within 100
        // ms; a 1000 ms pause is ten sleeps.
        for (auto remaining = delay; remaining.count() > 0;) {
            platform::checkCancellation();
            const auto slice = std::min(remaining, PelkoCLIStorageQuery::pauseSlice);
            s.sleep(slice);
            remaining -= slice;
        }
        platform::checkCancellation();
        // Doubles until the pause exceeds 29999 ms, then holds at 60000: 1, 2, 4, 8, 16, 32, then
        // 60 s.
        delay = delay.count() > 29999 ? std::chrono::milliseconds(60000) : delay * 2;
    }
}

}  // namespace

PelkoCLIStoragePayload PelkoCLIStorageQuery::summary(bool precise, const PelkoCLITextProgress& progress,
                                                     const Services& services) {
    if (!precise) return storagePayload(services.overview(), std::nullopt);
    return preciseSummary(progress, services);
}

StoragePhysicalDisplayLedger PelkoCLIStorageQuery::makePreciseLedger(const StoragePartitionCalculationResult& result,
                                                                     std::int64_t totalBytes,
                                                                     std::int64_t availableBytes,
                                                                     std::optional<std::int64_t> physicalAvailableBytes) {
    const auto required = requiredCategories();
    if (!result.isComplete()) failWithAccessMessage();
    for (const auto category : required) {
        if (!result.sizes.contains(category)) failWithAccessMessage();
    }
    // systemData is removed from the raw sizes and given to the reconciler separately as the
    // system-owned size.
    auto raw = result.sizes;
    const SizeInfo systemOwned = raw.at(StorageCategoryID::systemData);
    raw.erase(StorageCategoryID::systemData);
    // Physical available wins over available: total 500, available 200, physical 150 gives used
    // 350.
    const std::int64_t used = usedBytes(totalBytes, physicalAvailableBytes.value_or(availableBytes));
    auto ledger = StoragePhysicalDisplayReconciler::makeLedger(raw, systemOwned, result.sharedBlockEvidence, used);

    std::int64_t sum = 0;
    for (const auto category : required) {
        const auto found = ledger.categorySizes.find(category);
        if (found == ledger.categorySizes.end()) failWithAccessMessage();
        // Negative sizes count as zero and the sum saturates instead of overflowing.
        sum = satAdd(sum, std::max<std::int64_t>(0, found->second.allocatedBytes));
    }
    // The sum must equal used exactly, e.g. 349 against 350 fails, and any unresolved
    // over-accounting fails even when the sum matches.
    if (ledger.unresolvedOveraccountedBytes != 0 || sum != used) failWithAccessMessage();
    return ledger;
}

PelkoCLIStoragePayload PelkoCLIStorageQuery::storagePayload(const StorageOverview& overview,
                                                            const std::optional<StoragePhysicalDisplayLedger>& ledger) {
    PelkoCLIStoragePayload payload;
    payload.volumeName = overview.volumeName;
    payload.totalBytes = overview.totalBytes;
    // The same overview and available figure as in makePreciseLedger, so a coherent ledger's
    // categories sum to usedBytes here.
    payload.availableBytes = overview.physicalAvailableBytes.value_or(overview.availableBytes);
    payload.usedBytes = usedBytes(overview.totalBytes, payload.availableBytes);
    payload.precise = ledger.has_value();
    if (ledger) {
        // Every category but free, in declared order; one absent from the ledger would appear
        // without sizes.
        for (const auto category : requiredCategories()) {
            PelkoCLIStorageCategoryPayload entry{.id = std::string(toString(category))};
            if (const auto found = ledger->categorySizes.find(category); found != ledger->categorySizes.end()) {
                entry.allocatedBytes = found->second.allocatedBytes;
                entry.logicalBytes = found->second.logicalBytes;
            }
            payload.categories.push_back(entry);
        }
    } else {
        for (const auto& category : overview.categories) {
            PelkoCLIStorageCategoryPayload entry{.id = std::string(toString(category.id))};
            if (category.size) {
                entry.allocatedBytes = category.size->allocatedBytes;
                entry.logicalBytes = category.size->logicalBytes;
            }
            payload.categories.push_back(entry);
        }
    }
    return payload;
}

}  // namespace pelko
