/*
 * Reconciles measured per-category allocated sizes with the volume's used bytes. Free is dropped,
 * and system data is reset to the system-owned size. Duplicate clone bytes are subtracted per
 * category. The gap that remains below used bytes is added to system data, and any excess above
 * used bytes is reported as unresolved.
 */
#include "core/storage/StoragePhysicalDisplayReconciler.hpp"

#include "platform/base/Bytes.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace pelko {

namespace {

// Sums allocated bytes with negatives taken as 0, saturating instead of overflowing.
std::int64_t positiveTotal(const std::map<StorageCategoryID, SizeInfo>& sizes) {
    std::int64_t total = 0;
    for (const auto& [category, size] : sizes) total = satAdd(total, std::max<std::int64_t>(size.allocatedBytes, 0));
    return total;
}

/// a - b for a and b of at least 0, or 0 when negative.
std::int64_t excess(std::int64_t a, std::int64_t b) { return a > b ? a - b : 0; }

}  // namespace

StoragePhysicalDisplayLedger StoragePhysicalDisplayReconciler::makeLedger(
    const std::map<StorageCategoryID, SizeInfo>& rawCategorySizes, SizeInfo systemOwnedSize,
    const StorageSharedBlockEvidence& evidence, std::int64_t usedBytes) {
    StoragePhysicalDisplayLedger ledger;
    auto& sizes = ledger.categorySizes;
    sizes = rawCategorySizes;
    sizes.erase(StorageCategoryID::free);
    sizes[StorageCategoryID::systemData] = systemOwnedSize;
    const std::int64_t used = std::max<std::int64_t>(usedBytes, 0);
    // Overaccounting before any clone deduction, measured against the same used bytes as the
    // unresolved figure after it.
    ledger.rawOveraccountedBytes = excess(positiveTotal(sizes), used);

    std::vector<std::pair<StorageCategoryID, std::int64_t>> clones;
    for (const auto& [category, bytes] : evidence.duplicateAllocatedBytesByCategory) {
        if (bytes > 0 && category != StorageCategoryID::free) clones.emplace_back(category, bytes);
    }
    // Each deduction is capped by its own category, so the order only fixes how ties are visited.
    std::stable_sort(clones.begin(), clones.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return std::string_view(toString(a.first)) < std::string_view(toString(b.first));
    });
    for (const auto& [category, bytes] : clones) {
        const auto it = sizes.find(category);
        if (it == sizes.end()) continue;
        // Example: a 30-byte category with 50 clone bytes loses 30 and records 30. A negative size
        // allows no deduction and records nothing.
        const auto applied = std::min(std::max<std::int64_t>(it->second.allocatedBytes, 0), bytes);
        if (applied == 0) continue;
        it->second.allocatedBytes -= applied;
        ledger.appliedCloneBytesByCategory[category] = applied;
    }

    const auto total = positiveTotal(sizes);
    // Example: used 100 and a category total of 80 give a residual of 20, added to system data,
    // and unresolved 0. A total of 120 gives residual 0 and unresolved 20.
    ledger.systemDataResidualBytes = excess(used, total);
    ledger.unresolvedOveraccountedBytes = excess(total, used);
    auto& systemData = sizes[StorageCategoryID::systemData].allocatedBytes;
    systemData = satAdd(systemData, ledger.systemDataResidualBytes);
    return ledger;
}

}  // namespace pelko
