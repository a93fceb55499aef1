/*
 * Construction, JSON and hashing for Artifact. The constructor derives `id` from kind, scope and
 * URLs through makeID. decode instead keeps the stored id, so a document read and written again
 * keeps its id even if the classification or URLs it lists would derive another. The hash covers
 * id and every field, matching the defaulted ==.
 */
#include "models/Artifact.hpp"

#include "models/PathIdentifiers.hpp"
#include "platform/base/Hash.hpp"
#include "platform/json/Coding.hpp"

namespace pelko {

// `id` is declared before `urls`, so it is initialised first, and makeID sees the parameter before
// urls(std::move(urls)) empties it. Declaring `urls` ahead of `id` would hand makeID a moved-from
// vector.
Artifact::Artifact(ArtifactKind kind, ArtifactDataClass dataClass, ArtifactScope scope, std::vector<URL> urls,
                   std::optional<SizeInfo> size, RiskLevel riskLevel, std::optional<ArtifactRiskMetadata> riskMetadata,
                   double confidence, std::optional<ArtifactConfidenceBreakdown> confidenceBreakdown, std::string title,
                   std::optional<std::string> explanation)
    : id(makeID(kind, scope, urls)),
      kind(kind),
      dataClass(dataClass),
      scope(scope),
      urls(std::move(urls)),
      size(size),
      riskLevel(riskLevel),
      riskMetadata(std::move(riskMetadata)),
      confidence(confidence),
      confidenceBreakdown(std::move(confidenceBreakdown)),
      title(std::move(title)),
      explanation(std::move(explanation)) {}

std::string Artifact::makeID(ArtifactKind kind, ArtifactScope scope, const std::vector<URL>& urls) {
    // Kind appBundle, scope system and the single URL "/Applications/Foo.app" give
    // "appBundle|system|/Applications/Foo.app".
    return std::string(toString(kind)) + "|" + toString(scope) + "|" + sortedJoinedPaths(urls);
}

Artifact Artifact::decode(const json::Object& r) {
    auto id = r.required<std::string>("id");
    auto kind = r.required<ArtifactKind>("kind");
    auto dataClass = r.required<ArtifactDataClass>("dataClass");
    auto scope = r.required<ArtifactScope>("scope");
    auto urls = r.requiredArray<URL>("urls");
    auto size = r.optional<SizeInfo>("size");
    auto riskLevel = r.required<RiskLevel>("riskLevel");
    auto riskMetadata = r.optional<ArtifactRiskMetadata>("riskMetadata");
    auto confidence = r.required<double>("confidence");
    auto breakdown = r.optional<ArtifactConfidenceBreakdown>("confidenceBreakdown");
    auto title = r.required<std::string>("title");
    auto explanation = r.optional<std::string>("explanation");
    // The constructor computes an id here, and the next line then replaces it with the one read
    // from the document.
    Artifact a(kind, dataClass, scope, std::move(urls), size, riskLevel, std::move(riskMetadata), confidence,
               std::move(breakdown), std::move(title), std::move(explanation));
    a.id = std::move(id);
    return a;
}

void Artifact::encode(json::ObjectWriter& w) const {
    w.field("id", id);
    w.field("kind", kind);
    w.field("dataClass", dataClass);
    w.field("scope", scope);
    w.field("urls", urls);
    w.optional("size", size);
    w.field("riskLevel", riskLevel);
    w.optional("riskMetadata", riskMetadata);
    w.field("confidence", confidence);
    w.optional("confidenceBreakdown", confidenceBreakdown);
    w.field("title", title);
    w.optional("explanation", explanation);
}

}  // namespace pelko

// Every member is folded in, id included, so two artifacts that differ only in their stored id
// hash differently, just as they compare unequal.
std::size_t std::hash<pelko::Artifact>::operator()(const pelko::Artifact& a) const noexcept {
    return pelko::Hasher()
        .add(a.id)
        .add(a.kind)
        .add(a.dataClass)
        .add(a.scope)
        .add(a.urls)
        .add(a.size)
        .add(a.riskLevel)
        .add(a.riskMetadata)
        .add(a.confidence)
        .add(a.confidenceBreakdown)
        .add(a.title)
        .add(a.explanation)
        .value();
}
