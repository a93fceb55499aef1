// Artifact: one finding that belongs to an app (a file, a folder, or a group of them), with how it
// is classified, how large and risky it is, and how sure the system is that it belongs to the app.
#pragma once

#include "models/ArtifactClassification.hpp"
#include "models/ArtifactConfidence.hpp"
#include "models/ArtifactRiskMetadata.hpp"
#include "models/SizeInfo.hpp"
#include "platform/json/Fwd.hpp"
#include "platform/url/URL.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelko {

struct Artifact {
    /// Sets `id` to makeID(kind, scope, urls).
    Artifact(ArtifactKind kind, ArtifactDataClass dataClass, ArtifactScope scope, std::vector<URL> urls,
             std::optional<SizeInfo> size, RiskLevel riskLevel, std::optional<ArtifactRiskMetadata> riskMetadata,
             double confidence, std::optional<ArtifactConfidenceBreakdown> confidenceBreakdown, std::string title,
             std::optional<std::string> explanation);

    /// "<kind>|<scope>|<paths>": the URLs' paths in code-point order of their NFC forms, joined by
    /// ";" (duplicates kept), e.g. "cache|user|/A;/a"; no URLs give "cache|user|".
    static std::string makeID(ArtifactKind kind, ArtifactScope scope, const std::vector<URL>& urls);

    /// Stored, not recomputed: producers that rewrite kind, scope or urls set it again with makeID.
    std::string id;
    ArtifactKind kind;
    ArtifactDataClass dataClass;
    ArtifactScope scope;
    std::vector<URL> urls;  ///< may be empty
    std::optional<SizeInfo> size;  ///< total size of the items; absent when not measured
    RiskLevel riskLevel;
    std::optional<ArtifactRiskMetadata> riskMetadata;
    double confidence;  ///< overall confidence, 1 is certain
    std::optional<ArtifactConfidenceBreakdown> confidenceBreakdown;
    std::string title;
    std::optional<std::string> explanation;

    bool operator==(const Artifact&) const = default;

    /// Keeps the document's "id" even where it differs from makeID of the decoded fields.
    static Artifact decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

}  // namespace pelko

template <>
struct std::hash<pelko::Artifact> {
    std::size_t operator()(const pelko::Artifact& a) const noexcept;
};
