/*
 * Picks the text to show for an artifact's risk and moves the record to and from JSON. Both
 * effective accessors share firstNonBlank, which prefers the localisation key over the ready text.
 * Decoding and encoding use only optional keys, and the hash covers the same five fields as
 * operator==.
 */
#include "models/ArtifactRiskMetadata.hpp"

#include "platform/base/Hash.hpp"
#include "platform/json/Coding.hpp"
#include "platform/text/CharacterSet.hpp"

namespace pelko {

namespace {

std::optional<std::string> firstNonBlank(const std::optional<std::string>& preferred, const std::optional<std::string>& fallback) {
    // The key is tried first; a value that is absent or trims to nothing is skipped. Example: key
    // "  " and text " Frees space " give "Frees space".
    for (const auto* candidate : {&preferred, &fallback}) {
        if (!*candidate) continue;
        auto trimmed = text::trimmed(**candidate);
        if (!trimmed.empty()) return trimmed;
    }
    // When both are blank or absent, callers get no text rather than an empty one.
    return std::nullopt;
}

}  // namespace

std::optional<std::string> ArtifactRiskMetadata::effectiveUserImpact() const { return firstNonBlank(userImpactKey, userImpact); }

std::optional<std::string> ArtifactRiskMetadata::effectiveRecommendedAction() const {
    return firstNonBlank(recommendedActionKey, recommendedAction);
}

ArtifactRiskMetadata ArtifactRiskMetadata::decode(const json::Object& r) {
    return ArtifactRiskMetadata{
        .userImpact = r.optional<std::string>("userImpact"),
        .userImpactKey = r.optional<std::string>("userImpactKey"),
        .reversible = r.optional<bool>("reversible"),
        .recommendedAction = r.optional<std::string>("recommendedAction"),
        .recommendedActionKey = r.optional<std::string>("recommendedActionKey"),
    };
}

void ArtifactRiskMetadata::encode(json::ObjectWriter& w) const {
    w.optional("userImpact", userImpact);
    w.optional("userImpactKey", userImpactKey);
    w.optional("reversible", reversible);
    w.optional("recommendedAction", recommendedAction);
    w.optional("recommendedActionKey", recommendedActionKey);
}

}  // namespace pelko

std::size_t std::hash<pelko::ArtifactRiskMetadata>::operator()(const pelko::ArtifactRiskMetadata& m) const noexcept {
    return pelko::Hasher()
        .add(m.userImpact)
        .add(m.userImpactKey)
        .add(m.reversible)
        .add(m.recommendedAction)
        .add(m.recommendedActionKey)
        .value();
}
