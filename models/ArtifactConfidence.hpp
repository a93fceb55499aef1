// How an artifact's confidence came about: ConfidenceSignalKind, ConfidenceSignal, ArtifactConfidenceBreakdown.
#pragma once

#include "platform/base/EnumText.hpp"
#include "platform/json/Fwd.hpp"

#include <functional>
#include <string>
#include <vector>

namespace pelko {

/// The evidence that moved a confidence value. Has no list of cases and no id.
enum class ConfidenceSignalKind {
    bundleIDExact,
    pathExact,
    wildcardPath,
    sharedPenalty,
    systemPenalty,
    heuristicPenalty,
    receiptBoost,
    launchdBoost,
    riskPenalty,
    externalPenalty,
};

const char* toString(ConfidenceSignalKind value);
template <>
std::optional<ConfidenceSignalKind> fromString<ConfidenceSignalKind>(std::string_view text);

/// One signed contribution to a confidence value.
struct ConfidenceSignal {
    ConfidenceSignalKind kind = ConfidenceSignalKind::bundleIDExact;
    double weight = 0;  ///< positive raises, negative lowers
    std::string message{};

    bool operator==(const ConfidenceSignal&) const = default;

    static ConfidenceSignal decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

/// The record neither clamps nor checks its values.
struct ArtifactConfidenceBreakdown {
    double attribution = 0;  ///< confidence that the artifact belongs to the app
    double removal = 0;      ///< confidence that it can be removed
    std::string modelVersion{};  ///< the scoring model, e.g. "confidence-v2.0"
    std::vector<ConfidenceSignal> signals{};  ///< in the order the scorer produced them

    bool operator==(const ArtifactConfidenceBreakdown&) const = default;

    static ArtifactConfidenceBreakdown decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

}  // namespace pelko

template <>
struct std::hash<pelko::ConfidenceSignal> {
    std::size_t operator()(const pelko::ConfidenceSignal& s) const noexcept;
};
template <>
struct std::hash<pelko::ArtifactConfidenceBreakdown> {
    std::size_t operator()(const pelko::ArtifactConfidenceBreakdown& b) const noexcept;
};
