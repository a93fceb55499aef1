/*
 * Gives the confidence records a JSON form and a hash. Signal kinds travel as their names from
 * signalKindNames. Both records decode with required keys only, so one missing key fails the whole
 * decode. Encode writes the same keys that decode reads, and each hash feeds in the same fields
 * that the defaulted operator== compares.
 */
#include "models/ArtifactConfidence.hpp"

#include "platform/base/Hash.hpp"
#include "platform/json/Coding.hpp"

namespace pelko {

namespace {
// Indexed by the enum's underlying value, so the names must keep ConfidenceSignalKind's
// declaration order; launchdBoost, the eighth case, has value 7 and reads as "launchdBoost".
constexpr std::array<std::string_view, 10> signalKindNames{
    "bundleIDExact", "pathExact",    "wildcardPath", "sharedPenalty", "systemPenalty",
    "heuristicPenalty", "receiptBoost", "launchdBoost", "riskPenalty", "externalPenalty"};
}  // namespace

const char* toString(ConfidenceSignalKind value) { return signalKindNames[static_cast<std::size_t>(value)].data(); }

template <>
std::optional<ConfidenceSignalKind> fromString<ConfidenceSignalKind>(std::string_view text) {
    // Reverse lookup over the same table that toString reads, so both directions share one
    // spelling per case.
    return caseNamed<ConfidenceSignalKind>(signalKindNames, text);
}

ConfidenceSignal ConfidenceSignal::decode(const json::Object& r) {
    return ConfidenceSignal{
        .kind = r.required<ConfidenceSignalKind>("kind"),
        .weight = r.required<double>("weight"),
        .message = r.required<std::string>("message"),
    };
}

void ConfidenceSignal::encode(json::ObjectWriter& w) const {
    w.field("kind", kind);
    w.field("weight", weight);
    w.field("message", message);
}

ArtifactConfidenceBreakdown ArtifactConfidenceBreakdown::decode(const json::Object& r) {
    return ArtifactConfidenceBreakdown{
        .attribution = r.required<double>("attribution"),
        .removal = r.required<double>("removal"),
        .modelVersion = r.required<std::string>("modelVersion"),
        .signals = r.requiredArray<ConfidenceSignal>("signals"),
    };
}

void ArtifactConfidenceBreakdown::encode(json::ObjectWriter& w) const {
    w.field("attribution", attribution);
    w.field("removal", removal);
    w.field("modelVersion", modelVersion);
    w.field("signals", signals);
}

}  // namespace pelko

std::size_t std::hash<pelko::ConfidenceSignal>::operator()(const pelko::ConfidenceSignal& s) const noexcept {
    return pelko::Hasher().add(s.kind).add(s.weight).add(s.message).value();
}

std::size_t std::hash<pelko::ArtifactConfidenceBreakdown>::operator()(const pelko::ArtifactConfidenceBreakdown& b) const noexcept {
    return pelko::Hasher().add(b.attribution).add(b.removal).add(b.modelVersion).add(b.signals).value();
}
