// VendorPathHint: which vendor item covers a path, as the path hint index answers it.
#pragma once

#include "models/ArtifactClassification.hpp"
#include "models/ArtifactRiskMetadata.hpp"
#include "models/StorageCategoryID.hpp"

#include <functional>
#include <optional>
#include <string>

namespace pelko {

struct VendorPathHint {
    std::string vendorID;    ///< `id` of the vendor profile
    std::string vendorName;  ///< `displayName` of the vendor profile
    StorageCategoryID category = StorageCategoryID::other;
    ArtifactKind artifactKind = ArtifactKind::unknown;                ///< `unknown` for a carve-out
    ArtifactDataClass artifactDataClass = ArtifactDataClass::unknown;  ///< `shared` for a carve-out
    std::string artifactTitle;
    std::optional<std::string> explanation;  ///< the definition's explanation, or the carve-out's reason
    RiskLevel riskLevel = RiskLevel::safe;   ///< `danger` for a carve-out
    std::optional<ArtifactRiskMetadata> riskMetadata;
    std::string path;  ///< the standardized path of the item on disk

    bool operator==(const VendorPathHint&) const = default;
};

}  // namespace pelko

template <>
struct std::hash<pelko::VendorPathHint> {
    std::size_t operator()(const pelko::VendorPathHint& h) const noexcept;
};
