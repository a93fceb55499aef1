// VendorProfile: one vendor of the catalog — which apps are its, where their leftovers lie, and
// which areas its apps share.
#pragma once

#include "models/ArtifactClassification.hpp"
#include "models/ArtifactRiskMetadata.hpp"
#include "platform/json/Fwd.hpp"
#include "platform/url/URL.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelko {

struct AppEntity;
struct Artifact;

struct VendorProfile {
    /// Which apps belong to the vendor.
    struct Match {
        std::vector<std::string> bundleIDs{};         ///< exact bundle identifiers
        std::vector<std::string> bundleIDPrefixes{};  ///< bundle identifier prefixes
        std::vector<std::string> nameContains{};      ///< fragments of an app's name

        bool operator==(const Match&) const = default;
        static Match decode(const json::Object& r);
        void encode(json::ObjectWriter& w) const;
    };

    /// One kind of leftover, its rating and the path patterns where it lives.
    struct ArtifactDefinition {
        ArtifactKind kind = ArtifactKind::unknown;
        ArtifactDataClass dataClass = ArtifactDataClass::unknown;  ///< may become shared by the suite rule
        ArtifactScope scope = ArtifactScope::user;
        RiskLevel riskLevel = RiskLevel::safe;                     ///< may be raised by the suite rule
        std::optional<ArtifactRiskMetadata> riskMetadata;
        double confidence = 0;                                     ///< attribution confidence to report
        std::string title;
        std::optional<std::string> explanation;
        std::vector<std::string> paths;                            ///< path patterns

        bool operator==(const ArtifactDefinition&) const = default;
        static ArtifactDefinition decode(const json::Object& r);
        void encode(json::ObjectWriter& w) const;
    };

    /// An area that belongs to the vendor as a whole rather than to one app.
    struct CarveOut {
        std::string title;
        std::vector<std::string> paths;  ///< path patterns
        std::string reason;

        bool operator==(const CarveOut&) const = default;
        static CarveOut decode(const json::Object& r);
        void encode(json::ObjectWriter& w) const;
    };

    std::string id;           ///< the vendor's identifier; other code refers to vendors by it
    std::string displayName;
    Match match;
    std::vector<ArtifactDefinition> artifacts;  ///< in catalog order
    std::vector<CarveOut> carveOuts;            ///< in catalog order

    bool operator==(const VendorProfile&) const = default;

    /// The app test of the registry for this one profile; prepares the profile on every call.
    bool matches(const AppEntity& app) const;

    /// The profile's artifacts for this home folder: definitions that resolve on disk (with the
    /// suite rule applied), then the carve-outs, deduplicated. (Named apart from the `artifacts` field.)
    std::vector<Artifact> resolvedArtifacts(const URL& home) const;

    /// Whether a pattern has a wildcard in a folder component, or a wildcard and no "." in its last one.
    static bool isDirectoryWildcardPattern(std::string_view pattern);
    /// The data class, risk, metadata and explanation a definition reports for the URLs it resolved to.
    static ArtifactDefinition assessSharedSuite(const ArtifactDefinition& definition, const std::vector<URL>& urls);
    /// One shared, dangerous artifact per carve-out that resolves to something.
    std::vector<Artifact> carveOutArtifacts(const URL& home) const;

    static VendorProfile decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

}  // namespace pelko

template <>
struct std::hash<pelko::VendorProfile::Match> {
    std::size_t operator()(const pelko::VendorProfile::Match& m) const noexcept;
};
template <>
struct std::hash<pelko::VendorProfile::ArtifactDefinition> {
    std::size_t operator()(const pelko::VendorProfile::ArtifactDefinition& d) const noexcept;
};
template <>
struct std::hash<pelko::VendorProfile::CarveOut> {
    std::size_t operator()(const pelko::VendorProfile::CarveOut& c) const noexcept;
};
template <>
struct std::hash<pelko::VendorProfile> {
    std::size_t operator()(const pelko::VendorProfile& p) const noexcept;
};
