// StorageCategoryRootContribution and StorageCategoryRootsDiscoveryResult: one root of a category
// with its size, and the roots a bounded discovery walk found.
#pragma once

#include "models/SizeInfo.hpp"
#include "models/StorageCategoryID.hpp"
#include "platform/url/URL.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelko {

struct StorageCategoryRootContribution {
    StorageCategoryID categoryID = StorageCategoryID::apps;
    URL root{};
    std::optional<SizeInfo> size{};  ///< absent when the root was not measured (or leads elsewhere)
    std::vector<URL> exclusions{};   ///< applied under this root

    /// The root's standardized path.
    std::string id() const { return root.standardized().path(); }
    bool operator==(const StorageCategoryRootContribution&) const = default;
};

struct StorageCategoryRootContributionsResult {
    std::vector<StorageCategoryRootContribution> contributions{};  ///< one per listed root
    /// Every root walked completely, no error suppressed (a root whose link leads elsewhere is
    /// counted where it leads).
    bool isComplete = false;
    std::int64_t visitedEntryCount = 0;
    std::int64_t suppressedErrorCount = 0;

    bool operator==(const StorageCategoryRootContributionsResult&) const = default;
};

struct StorageCategoryRootsDiscoveryResult {
    std::vector<URL> roots{};
    /// Every base covered without blocking errors, and not cancelled.
    bool isComplete = true;
    std::int64_t visitedEntryCount = 0;
    std::int64_t suppressedErrorCount = 0;
    /// Errors other than missing items and tolerated access denials.
    std::int64_t blockingErrorCount = 0;
    std::int64_t blockingAccessDeniedErrorCount = 0;
    bool wasBudgetLimited = false;  ///< discovery itself never sets it

    bool operator==(const StorageCategoryRootsDiscoveryResult&) const = default;
};

}  // namespace pelko
