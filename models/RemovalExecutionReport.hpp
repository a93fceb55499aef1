// RemovalExecutionReport: what really happened when a removal plan ran; with ExecutedOperationResult.
#pragma once

#include "models/RemovalPlan.hpp"
#include "platform/json/Fwd.hpp"
#include "platform/url/URL.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelko {

/// The outcome of one step that ran.
struct ExecutedOperationResult {
    RemovalOperationType type = RemovalOperationType::moveToTrash;
    std::vector<URL> urls{};  ///< in the order the executor lists them
    bool succeeded = false;
    std::optional<std::string> message{};  ///< e.g. why the step failed

    /// "<type>|<paths>" with the paths in their stored order (unlike a planned step's); computed, never written.
    std::string id() const;

    bool operator==(const ExecutedOperationResult&) const = default;

    static ExecutedOperationResult decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

struct RemovalExecutionReport {
    AppRemovalPlanPreview plan{};  ///< the plan that was executed, copied whole
    std::chrono::system_clock::time_point startedAt{};
    std::chrono::system_clock::time_point finishedAt{};
    std::vector<ExecutedOperationResult> results{};  ///< one per step that ran, in the order they ran
    /// In the order they arose; one about a failure that needs the privileged helper begins with
    /// "[pelko-helper-required]".
    std::vector<std::string> failures{};
    std::vector<std::string> cleanedPaths{};  ///< empty parent folders removed on the way, unique and sorted
    std::int64_t reclaimedBytes = 0;  ///< measured sizes of items deleted permanently

    bool operator==(const RemovalExecutionReport&) const = default;

    static RemovalExecutionReport decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

}  // namespace pelko

template <>
struct std::hash<pelko::ExecutedOperationResult> {
    std::size_t operator()(const pelko::ExecutedOperationResult& result) const noexcept;
};
template <>
struct std::hash<pelko::RemovalExecutionReport> {
    std::size_t operator()(const pelko::RemovalExecutionReport& report) const noexcept;
};
