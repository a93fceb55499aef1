// ArtifactRiskMetadata: the texts that explain an artifact's risk, ready or as localisation keys.
#pragma once

#include "platform/json/Fwd.hpp"

#include <functional>
#include <optional>
#include <string>

namespace pelko {

struct ArtifactRiskMetadata {
    std::optional<std::string> userImpact{};            ///< what removing the artifact does to the user
    std::optional<std::string> userImpactKey{};         ///< localisation key for the same
    std::optional<bool> reversible{};                   ///< whether the removal can be undone
    std::optional<std::string> recommendedAction{};     ///< what the user should do
    std::optional<std::string> recommendedActionKey{};  ///< localisation key for the same

    /// The trimmed key if it is not blank, else the trimmed text if it is not blank, else nothing.
    std::optional<std::string> effectiveUserImpact() const;
    /// Like effectiveUserImpact, for the recommended action.
    std::optional<std::string> effectiveRecommendedAction() const;

    bool operator==(const ArtifactRiskMetadata&) const = default;

    /// Every key is optional, so {} is a valid record.
    static ArtifactRiskMetadata decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

}  // namespace pelko

template <>
struct std::hash<pelko::ArtifactRiskMetadata> {
    std::size_t operator()(const pelko::ArtifactRiskMetadata& m) const noexcept;
};
