/*
 * Decodes and encodes vendor profiles as JSON, and turns a profile into the artifacts it leaves on
 * disk for a home folder. resolvedArtifacts resolves each definition's patterns through
 * VendorPathResolver and rates those that found something with assessSharedSuite. It appends one
 * artifact for each resolving carve-out from carveOutArtifacts and passes the whole list to
 * VendorArtifactDeduplicator. The std::hash specialisations at the end hash the same fields the
 * defaulted equality operators compare.
 */
#include "core/vendors/VendorProfile.hpp"

#include "core/vendors/PreparedVendorProfile.hpp"
#include "core/vendors/VendorArtifactDeduplicator.hpp"
#include "core/vendors/VendorPathResolver.hpp"
#include "models/AppEntity.hpp"
#include "models/Artifact.hpp"
#include "platform/base/Hash.hpp"
#include "platform/fs/Path.hpp"
#include "platform/json/Coding.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/Localized.hpp"

#include <algorithm>

namespace pelko {

// ---- coding

VendorProfile::Match VendorProfile::Match::decode(const json::Object& r) {
    return Match{r.requiredArray<std::string>("bundleIDs"), r.requiredArray<std::string>("bundleIDPrefixes"),
                 r.requiredArray<std::string>("nameContains")};
}

void VendorProfile::Match::encode(json::ObjectWriter& w) const {
    w.field("bundleIDs", bundleIDs);
    w.field("bundleIDPrefixes", bundleIDPrefixes);
    w.field("nameContains", nameContains);
}

// Only riskMetadata and explanation are read as optional; every other key goes through required.
VendorProfile::ArtifactDefinition VendorProfile::ArtifactDefinition::decode(const json::Object& r) {
    ArtifactDefinition d;
    d.kind = r.required<ArtifactKind>("kind");
    d.dataClass = r.required<ArtifactDataClass>("dataClass");
    d.scope = r.required<ArtifactScope>("scope");
    d.riskLevel = r.required<RiskLevel>("riskLevel");
    d.riskMetadata = r.optional<ArtifactRiskMetadata>("riskMetadata");
    d.confidence = r.required<double>("confidence");
    d.title = r.required<std::string>("title");
    d.explanation = r.optional<std::string>("explanation");
    d.paths = r.requiredArray<std::string>("paths");
    return d;
}

void VendorProfile::ArtifactDefinition::encode(json::ObjectWriter& w) const {
    w.field("kind", kind);
    w.field("dataClass", dataClass);
    w.field("scope", scope);
    w.field("riskLevel", riskLevel);
    // Optional fields are written with w.optional, the counterpart of r.optional in decode.
    w.optional("riskMetadata", riskMetadata);
    w.field("confidence", confidence);
    w.field("title", title);
    w.optional("explanation", explanation);
    w.field("paths", paths);
}

VendorProfile::CarveOut VendorProfile::CarveOut::decode(const json::Object& r) {
    return CarveOut{r.required<std::string>("title"), r.requiredArray<std::string>("paths"),
                    r.required<std::string>("reason")};
}

void VendorProfile::CarveOut::encode(json::ObjectWriter& w) const {
    w.field("title", title);
    w.field("paths", paths);
    w.field("reason", reason);
}

VendorProfile VendorProfile::decode(const json::Object& r) {
    VendorProfile p;
    p.id = r.required<std::string>("id");
    p.displayName = r.required<std::string>("displayName");
    p.match = r.required<Match>("match");
    p.artifacts = r.requiredArray<ArtifactDefinition>("artifacts");
    p.carveOuts = r.requiredArray<CarveOut>("carveOuts");
    return p;
}

void VendorProfile::encode(json::ObjectWriter& w) const {
    w.field("id", id);
    w.field("displayName", displayName);
    w.field("match", match);
    w.field("artifacts", artifacts);
    w.field("carveOuts", carveOuts);
}

// ---- matching and artifacts

bool VendorProfile::matches(const AppEntity& app) const { return PreparedVendorProfile(*this).matches(app); }

namespace {

// True for an absent string, or one with nothing left after trimming.
bool isBlank(const std::optional<std::string>& s) { return !s || text::trimmed(*s).empty(); }

}  // namespace

bool VendorProfile::isDirectoryWildcardPattern(std::string_view pattern) {
    const auto trimmed = text::trimmed(pattern);
    if (trimmed.empty()) return false;
    const auto components = text::splitDroppingEmpty(trimmed, "/");
    if (components.empty()) return false;
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        if (components[i].find('*') != std::string::npos) return true;
    }
    const auto& last = components.back();
    return last.find('*') != std::string::npos && last.find('.') == std::string::npos;
}

VendorProfile::ArtifactDefinition VendorProfile::assessSharedSuite(const ArtifactDefinition& definition,
                                                                   const std::vector<URL>& urls) {
    const bool suiteClass = definition.dataClass == ArtifactDataClass::configuration ||
                            definition.dataClass == ArtifactDataClass::userData ||
                            definition.dataClass == ArtifactDataClass::unknown;
    const bool wildcard = std::any_of(definition.paths.begin(), definition.paths.end(),
                                      [](const std::string& p) { return isDirectoryWildcardPattern(p); });
    // The rule applies only when the definition found two or more items, at least one of its
    // patterns wildcards a folder, and its class is configuration, user data or unknown; otherwise
    // the definition is returned unchanged. Example: a userData, safe definition with ".../Foo*"
    // resolving to 3 folders becomes shared and caution.
    if (urls.size() < 2 || !wildcard || !suiteClass) return definition;

    ArtifactDefinition out = definition;
    out.dataClass = ArtifactDataClass::shared;
    // Only safe is raised to caution; any other level stays as it is.
    if (out.riskLevel == RiskLevel::safe) out.riskLevel = RiskLevel::caution;
    const auto note = text::localized("Multiple paths found: likely suite/shared data (may affect multiple apps).");
    // The note follows an existing non-empty explanation after a blank line; otherwise it becomes
    // the whole explanation.
    out.explanation = definition.explanation && !definition.explanation->empty()
                          ? *definition.explanation + "\n\n" + note
                          : note;
    ArtifactRiskMetadata metadata = definition.riskMetadata.value_or(ArtifactRiskMetadata{});
    // Each key is filled only when neither the text nor the key for that field is set, so wording
    // given in the catalog wins.
    if (isBlank(metadata.userImpact) && isBlank(metadata.userImpactKey)) {
        metadata.userImpactKey = "vendor.risk.impact.shared_microsoft_suite_data";
    }
    if (isBlank(metadata.recommendedAction) && isBlank(metadata.recommendedActionKey)) {
        metadata.recommendedActionKey = "vendor.risk.action.review_dependent_apps_before_removal";
    }
    out.riskMetadata = std::move(metadata);
    return out;
}

std::vector<Artifact> VendorProfile::carveOutArtifacts(const URL& home) const {
    const auto homePath = home.standardized().path();
    std::vector<Artifact> out;
    for (const auto& carveOut : carveOuts) {
        // Unlike VendorPathHintIndex, this also resolves patterns under /Volumes.
        auto urls = VendorPathResolver::resolve(carveOut.paths, home);
        if (urls.empty()) continue;
        // Inside the home folder means the folder itself or below it, never a sibling sharing its prefix.
        const bool underHome = std::all_of(urls.begin(), urls.end(), [&homePath](const URL& url) {
            return fs::isSameOrDescendant(url.standardized().path(), homePath);
        });
        ArtifactRiskMetadata metadata;
        metadata.userImpactKey = "vendor.risk.impact.shared_security_suite_data";
        metadata.reversible = false;
        metadata.recommendedActionKey = "vendor.risk.action.use_vendor_uninstaller_first";
        // Scope is user only when every resolved item is the home folder or lies below it, and
        // system otherwise. Carve-outs pass a fixed 0.45 where definitions pass their own
        // confidence.
        out.emplace_back(ArtifactKind::unknown, ArtifactDataClass::shared,
                         underHome ? ArtifactScope::user : ArtifactScope::system, std::move(urls), std::nullopt,
                         RiskLevel::danger, std::move(metadata), 0.45, std::nullopt, carveOut.title, carveOut.reason);
    }
    return out;
}

std::vector<Artifact> VendorProfile::resolvedArtifacts(const URL& home) const {
    std::vector<Artifact> out;
    for (const auto& definition : artifacts) {
        auto urls = VendorPathResolver::resolve(definition.paths, home);
        if (urls.empty()) continue;
        const auto rated = assessSharedSuite(definition, urls);
        // Kind, scope, confidence and title come from the definition as written; data class, risk
        // level, metadata and explanation come from the rated copy.
        out.emplace_back(definition.kind, rated.dataClass, definition.scope, std::move(urls), std::nullopt,
                         rated.riskLevel, rated.riskMetadata, definition.confidence, std::nullopt, definition.title,
                         rated.explanation);
    }
    // Carve-outs follow all definitions in the list handed to the deduplicator.
    auto carved = carveOutArtifacts(home);
    out.insert(out.end(), std::make_move_iterator(carved.begin()), std::make_move_iterator(carved.end()));
    return VendorArtifactDeduplicator::deduplicate(std::move(out));
}

}  // namespace pelko

// Each specialisation below hashes every field that its type's defaulted operator== compares, so
// equal values hash alike; a new field belongs in both.
std::size_t std::hash<pelko::VendorProfile::Match>::operator()(const pelko::VendorProfile::Match& m) const noexcept {
    return pelko::Hasher().add(m.bundleIDs).add(m.bundleIDPrefixes).add(m.nameContains).value();
}

std::size_t std::hash<pelko::VendorProfile::ArtifactDefinition>::operator()(
    const pelko::VendorProfile::ArtifactDefinition& d) const noexcept {
    return pelko::Hasher()
        .add(d.kind)
        .add(d.dataClass)
        .add(d.scope)
        .add(d.riskLevel)
        .add(d.riskMetadata)
        .add(d.confidence)
        .add(d.title)
        .add(d.explanation)
        .add(d.paths)
        .value();
}

std::size_t std::hash<pelko::VendorProfile::CarveOut>::operator()(
    const pelko::VendorProfile::CarveOut& c) const noexcept {
    return pelko::Hasher().add(c.title).add(c.paths).add(c.reason).value();
}

std::size_t std::hash<pelko::VendorProfile>::operator()(const pelko::VendorProfile& p) const noexcept {
    return pelko::Hasher().add(p.id).add(p.displayName).add(p.match).add(p.artifacts).add(p.carveOuts).value();
}
