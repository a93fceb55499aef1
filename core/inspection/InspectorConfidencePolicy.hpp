// InspectorConfidencePolicy: which scored artifacts a user interface shows by default.
#pragma once

#include "models/Artifact.hpp"
#include "platform/base/EnumText.hpp"

#include <cstdint>
#include <vector>

namespace pelko {

struct InspectorConfidencePolicy {
    enum class RolloutStage {
        stage1Compatibility,  ///< one threshold for everything
        stage2Adaptive,       ///< thresholds by data class and kind
    };

    RolloutStage stage = RolloutStage::stage2Adaptive;

    explicit InspectorConfidencePolicy(RolloutStage stage) : stage(stage) {}

    /// The attribution an artifact needs to be shown without asking.
    double visibilityThreshold(const Artifact& artifact) const;
    /// Attribution strictly below the threshold.
    bool isLowConfidence(const Artifact& artifact) const;
    /// Dangerous artifacts are always shown.
    bool shouldShow(const Artifact& artifact, bool showLowConfidence) const;
    /// How many artifacts shouldShow would hide.
    std::int64_t hiddenCount(const std::vector<Artifact>& artifacts, bool showLowConfidence) const;

    static double attributionConfidence(const Artifact& artifact);
    static double removalConfidence(const Artifact& artifact);

    bool operator==(const InspectorConfidencePolicy&) const = default;
};

const char* toString(InspectorConfidencePolicy::RolloutStage value);
template <>
std::optional<InspectorConfidencePolicy::RolloutStage> fromString<InspectorConfidencePolicy::RolloutStage>(
    std::string_view text);
template <>
constexpr auto allCases<InspectorConfidencePolicy::RolloutStage>() {
    return allCasesOf<InspectorConfidencePolicy::RolloutStage, 2>();
}

}  // namespace pelko
