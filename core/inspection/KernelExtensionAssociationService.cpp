/*
 * Links installed kernel extensions to apps and to vendors. Evidence comes first from vendor
 * profiles whose .kext path patterns match the extension's standardized path, and otherwise from
 * installer receipts whose package IDs the receipt scanner ties to the app.
 * kernelExtensionArtifacts turns each matched extension into a dangerous configuration artifact.
 * An association requires exactly one candidate app, and a vendor fallback requires exactly one
 * claiming profile, with path or exact bundle-ID claims preferred over bundle-ID prefix claims.
 * Evidence, Association and VendorFallback encode to and decode from JSON, and each hashes the
 * fields its equality compares.
 */
#include "core/inspection/KernelExtensionAssociationService.hpp"

#include "core/vendors/VendorMatching.hpp"
#include "platform/base/Hash.hpp"
#include "platform/base/StringSet.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/Root.hpp"
#include "platform/json/Coding.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/Folding.hpp"

#include <algorithm>
#include <unordered_set>

namespace pelko {

namespace {

std::string standardizedPath(const URL& url) { return url.standardizedFileURL().path(); }

// User scope when fs::isSameOrDescendant accepts the extension path against the standardized home,
// system scope otherwise.
ArtifactScope scopeOf(const std::string& extensionPath, const URL& home) {
    return fs::isSameOrDescendant(extensionPath, standardizedPath(home)) ? ArtifactScope::user : ArtifactScope::system;
}

}  // namespace

// Evidence and its codings.

std::string KernelExtensionAssociationService::Evidence::summaryText() const {
    // There are only two cases, so anything that is not a vendor profile is a receipt.
    return std::holds_alternative<VendorProfileCase>(value) ? "Curated metadata" : "Receipt";
}

std::string KernelExtensionAssociationService::Evidence::detailText() const {
    if (const auto* v = std::get_if<VendorProfileCase>(&value)) return "Curated metadata: " + v->profileID;
    return "Receipt: " + std::get<ReceiptCase>(value).packageID;
}

KernelExtensionAssociationService::Evidence KernelExtensionAssociationService::Evidence::decode(const json::Value& v) {
    // singleKeyCase selects which of the two case names is present, and that payload's required
    // field builds the matching case.
    const auto [name, payload] = v.singleKeyCase({"vendorProfile", "receipt"});
    if (name == "vendorProfile") return vendorProfile(payload.required<std::string>("profileID"));
    return receipt(payload.required<std::string>("packageID"));
}

void KernelExtensionAssociationService::Evidence::encode(json::Writer& w) const {
    if (const auto* v = std::get_if<VendorProfileCase>(&value)) {
        w.singleKeyCase("vendorProfile").field("profileID", v->profileID);
    } else {
        w.singleKeyCase("receipt").field("packageID", std::get<ReceiptCase>(value).packageID);
    }
}

KernelExtensionAssociationService::Association KernelExtensionAssociationService::Association::decode(
    const json::Object& r) {
    return Association(r.required<std::string>("appID"), r.required<std::string>("appName"),
                       r.required<Evidence>("evidence"));
}

// The key names here must match those read by decode, so that a written association reads back.
void KernelExtensionAssociationService::Association::encode(json::ObjectWriter& w) const {
    w.field("appID", appID);
    w.field("appName", appName);
    w.field("evidence", evidence);
}

KernelExtensionAssociationService::VendorFallback KernelExtensionAssociationService::VendorFallback::decode(
    const json::Object& r) {
    return VendorFallback{r.required<std::string>("vendorID"), r.required<std::string>("vendorName"),
                          r.required<Evidence>("evidence")};
}

void KernelExtensionAssociationService::VendorFallback::encode(json::ObjectWriter& w) const {
    w.field("vendorID", vendorID);
    w.field("vendorName", vendorName);
    w.field("evidence", evidence);
}

// Matching.

KernelExtensionAssociationService::KernelExtensionAssociationService(VendorProfileRegistry vendorProfiles,
                                                                     ReceiptScanner receiptScanner,
                                                                     KernelExtensionService kernelExtensionService,
                                                                     URL home)
    : vendorProfiles(std::move(vendorProfiles)),
      receiptScanner(std::move(receiptScanner)),
      kernelExtensionService(std::move(kernelExtensionService)),
      home(std::move(home)) {}

// Only paths whose text contains ".kext" are kept, so a profile's other artifact paths never let
// it claim an extension. For example, "~/Library/Extensions/Foo.KEXT" qualifies after
// lower-casing, while "~/Library/Caches/Foo" does not.
std::vector<std::string> KernelExtensionAssociationService::kernelExtensionPathPatterns(const VendorProfile& profile) {
    std::vector<std::string> patterns;
    for (const auto& definition : profile.artifacts) {
        for (const auto& path : definition.paths) {
            if (text::contains(text::lowercased(path), ".kext")) patterns.push_back(path);
        }
    }
    return patterns;
}

bool KernelExtensionAssociationService::componentMatches(std::string_view pattern, std::string_view component) {
    // Components hold no "/", so the vendor glob's "*" stays within one component here.
    return vendorGlobMatches(pattern, component);
}

bool KernelExtensionAssociationService::pathMatches(std::string_view rawPattern, std::string_view path) const {
    // Trimming first means whitespace around a pattern in profile data does not break the match.
    const std::string pattern = text::trimmed(rawPattern);
    if (pattern.empty()) return false;
    std::string expanded = expandingTilde(pattern, home);
    // Patterns that are neither absolute nor expanded from "~" are taken relative to home, so
    // "Library/Extensions/Foo.kext" becomes <home>/Library/Extensions/Foo.kext.
    if (!text::hasPrefix(expanded, "/")) expanded = home.appendingPathComponent(expanded).path();
    const auto patternComponents = text::splitDroppingEmpty(text::lowercased(expanded), "/");
    const auto pathComponents = text::splitDroppingEmpty(text::lowercased(fs::standardizePath(path)), "/");
    // The component counts must be equal, so "*" can never stand for several directory levels.
    if (patternComponents.size() != pathComponents.size()) return false;
    for (std::size_t i = 0; i < patternComponents.size(); ++i) {
        const auto& p = patternComponents[i];
        // Only components that contain "*" go through the glob. All other components must be equal
        // after lower-casing.
        if (text::contains(p, "*") ? !componentMatches(p, pathComponents[i]) : p != pathComponents[i]) return false;
    }
    return true;
}

// A profile claims a path when any of its .kext patterns matches it. A profile with no such
// patterns claims nothing.
bool KernelExtensionAssociationService::profileClaims(const VendorProfile& profile,
                                                      const std::string& standardizedPath) const {
    const auto patterns = kernelExtensionPathPatterns(profile);
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& pattern) { return pathMatches(pattern, standardizedPath); });
}

std::optional<KernelExtensionAssociationService::Evidence> KernelExtensionAssociationService::vendorEvidence(
    const KernelExtensionInfo& extension, const AppEntity& app) const {
    const std::string path = standardizedPath(extension.url);
    // Only the profiles the registry matches to this app are tried, in the registry's order, and
    // the first one that claims the path supplies the evidence.
    for (const auto& profile : vendorProfiles.matchingProfiles(app)) {
        if (profileClaims(profile, path)) return Evidence::vendorProfile(profile.id);
    }
    return std::nullopt;
}

std::optional<KernelExtensionAssociationService::Evidence> KernelExtensionAssociationService::receiptEvidence(
    const KernelExtensionInfo& extension, const AppEntity& app) const {
    // Of the package IDs the scanner reports for the extension's path, the first one the scanner
    // also ties to the app wins.
    for (const auto& packageID : receiptScanner.packageIDs(extension.url.path())) {
        if (receiptScanner.matches(app, packageID)) return Evidence::receipt(packageID);
    }
    return std::nullopt;
}

std::optional<KernelExtensionAssociationService::Evidence> KernelExtensionAssociationService::evidence(
    const KernelExtensionInfo& extension, const AppEntity& app) const {
    // Curated evidence takes precedence, so the blocking receipt lookup runs only when no profile
    // claims the path.
    if (auto found = vendorEvidence(extension, app)) return found;
    return receiptEvidence(extension, app);
}

std::vector<Artifact> KernelExtensionAssociationService::kernelExtensionArtifacts(const AppEntity& app,
                                                                                  bool includeMacOS) const {
    std::vector<Artifact> artifacts;
    for (const auto& extension : kernelExtensionService.installedKernelExtensionsResult(includeMacOS).kernelExtensions) {
        const auto found = evidence(extension, app);
        if (!found) continue;
        // Curated evidence gives confidence 0.75 and receipt evidence gives 0.65. Every such
        // artifact is marked dangerous, which InspectorConfidencePolicy::shouldShow always shows.
        const bool curated = std::holds_alternative<Evidence::VendorProfileCase>(found->value);
        artifacts.emplace_back(ArtifactKind::kernelExtension, ArtifactDataClass::configuration,
                               scopeOf(standardizedPath(extension.url), home), std::vector<URL>{extension.url},
                               extension.size, RiskLevel::danger, std::nullopt, curated ? 0.75 : 0.65, std::nullopt,
                               "Kernel Extension: " + extension.name, found->detailText());
    }
    return artifacts;
}

std::string KernelExtensionAssociationService::artifactID(const URL& url) {
    // The method is static, so it reads the current user's home instead of the home member. When
    // the service's home differs, the scope, and therefore the ID, can differ from that of the
    // artifact kernelExtensionArtifacts builds.
    const URL currentHome = URL::folder(fs::homeDirectory());
    return Artifact::makeID(ArtifactKind::kernelExtension, scopeOf(standardizedPath(url), currentHome), {url});
}

std::vector<AppEntity> KernelExtensionAssociationService::candidateApps(const KernelExtensionInfo& extension,
                                                                        const std::vector<AppEntity>& apps) const {
    const std::string path = standardizedPath(extension.url);
    std::vector<AppEntity> candidates;
    // Candidates are deduplicated by app id in first-seen order: profile claimers come first, then
    // receipt matches, so an app found both ways counts once.
    StringSet seen;
    auto add = [&](const AppEntity& app) {
        if (seen.insert(app.id()).second) candidates.push_back(app);
    };
    for (const auto& app : apps) {
        const auto profiles = vendorProfiles.matchingProfiles(app);
        if (std::any_of(profiles.begin(), profiles.end(),
                        [&](const VendorProfile& profile) { return profileClaims(profile, path); })) {
            add(app);
        }
    }
    // The package lookup runs once per extension rather than once per app. The receipt pass is
    // skipped when no package lists the path.
    const auto packageIDs = receiptScanner.packageIDs(extension.url.path());
    if (!packageIDs.empty()) {
        for (const auto& app : apps) {
            if (std::any_of(packageIDs.begin(), packageIDs.end(),
                            [&](const std::string& id) { return receiptScanner.matches(app, id); })) {
                add(app);
            }
        }
    }
    return candidates;
}

std::optional<KernelExtensionAssociationService::Association> KernelExtensionAssociationService::association(
    const KernelExtensionInfo& extension, const std::vector<AppEntity>& apps) const {
    const auto candidates = candidateApps(extension, apps);
    // No candidate means no claim, and two or more candidates mean ambiguity; both give no
    // association. For example, two apps matched by the same profile that claims the path produce
    // two candidates and no association.
    if (candidates.size() != 1) return std::nullopt;
    // Evidence is recomputed for the single candidate, vendor first, so it follows the same
    // precedence as kernelExtensionArtifacts.
    auto found = evidence(extension, candidates.front());
    if (!found) return std::nullopt;
    return Association(candidates.front(), std::move(*found));
}

std::optional<KernelExtensionAssociationService::Association> KernelExtensionAssociationService::association(
    const std::vector<KernelExtensionInfo>& extensions, const std::vector<AppEntity>& apps) const {
    // An empty list returns no association, because first never gets set.
    std::optional<Association> first;
    for (const auto& extension : extensions) {
        auto found = association(extension, apps);
        // One extension without an association leaves the whole set unassociated.
        if (!found) return std::nullopt;
        if (!first) {
            first = std::move(found);
        } else if (found->appID != first->appID) {
            return std::nullopt;
        }
    }
    return first;
}

namespace {

std::optional<AppEntity> appWithID(const std::optional<KernelExtensionAssociationService::Association>& association,
                                   const std::vector<AppEntity>& apps) {
    if (!association) return std::nullopt;
    // The entity is looked up again by id so the caller gets it from apps. If no app has that id,
    // the result is empty.
    const auto it = std::find_if(apps.begin(), apps.end(), [&](const AppEntity& app) { return app.id() == association->appID; });
    if (it == apps.end()) return std::nullopt;
    return *it;
}

}  // namespace

std::optional<AppEntity> KernelExtensionAssociationService::associatedApp(const KernelExtensionInfo& extension,
                                                                          const std::vector<AppEntity>& apps) const {
    return appWithID(association(extension, apps), apps);
}

std::optional<AppEntity> KernelExtensionAssociationService::associatedApp(
    const std::vector<KernelExtensionInfo>& extensions, const std::vector<AppEntity>& apps) const {
    return appWithID(association(extensions, apps), apps);
}

std::map<std::string, KernelExtensionAssociationService::Association> KernelExtensionAssociationService::associations(
    const std::vector<KernelExtensionInfo>& extensions, const std::vector<AppEntity>& apps) const {
    std::map<std::string, Association> result;
    for (const auto& extension : extensions) {
        // Because of insert_or_assign, a repeated extension id keeps the later extension's
        // association.
        if (auto found = association(extension, apps)) result.insert_or_assign(extension.id, std::move(*found));
    }
    return result;
}

std::vector<const VendorProfile*> KernelExtensionAssociationService::fallbackProfiles(
    const KernelExtensionInfo& extension) const {
    const std::string path = standardizedPath(extension.url);
    // An empty identifier is no identifier: it would equal any blank entry of a profile.
    std::optional<std::string> bundleID;
    if (extension.bundleIdentifier && !extension.bundleIdentifier->empty()) {
        bundleID = text::lowercased(*extension.bundleIdentifier);
    }
    // Strong claims are path matches or exact case-insensitive bundle-ID matches. Weak claims are
    // bundle-ID prefix matches, and they are checked only for profiles without a strong claim.
    std::vector<const VendorProfile*> strong, weak;
    for (const auto& profile : vendorProfiles.profiles()) {
        bool isStrong = profileClaims(profile, path);
        if (!isStrong && bundleID) {
            isStrong = std::any_of(profile.match.bundleIDs.begin(), profile.match.bundleIDs.end(),
                                   [&](const std::string& id) { return text::lowercased(id) == *bundleID; });
        }
        if (isStrong) {
            strong.push_back(&profile);
        } else if (bundleID && std::any_of(profile.match.bundleIDPrefixes.begin(), profile.match.bundleIDPrefixes.end(),
                                           [&](const std::string& prefix) {
                                               // Empty prefixes are skipped because every
                                               // identifier starts with the empty string.
                                               return !prefix.empty() && text::hasPrefix(*bundleID, text::lowercased(prefix));
                                           })) {
            weak.push_back(&profile);
        }
    }
    std::vector<const VendorProfile*> result;
    StringSet seen;
    // Weak claims count only when no profile claims strongly, so one path match and one prefix
    // match yield only the path match. Repeated profile ids keep their first entry.
    for (const auto* profile : strong.empty() ? weak : strong) {
        if (seen.insert(profile->id).second) result.push_back(profile);
    }
    return result;
}

std::optional<KernelExtensionAssociationService::VendorFallback> KernelExtensionAssociationService::vendorFallbackAssociation(
    const KernelExtensionInfo& extension) const {
    const auto profiles = fallbackProfiles(extension);
    // A tie among vendors yields no fallback rather than an arbitrary pick.
    if (profiles.size() != 1) return std::nullopt;
    const VendorProfile& profile = *profiles.front();
    return VendorFallback{profile.id, profile.displayName, Evidence::vendorProfile(profile.id)};
}

std::map<std::string, KernelExtensionAssociationService::VendorFallback>
KernelExtensionAssociationService::vendorFallbackAssociations(const std::vector<KernelExtensionInfo>& extensions) const {
    std::map<std::string, VendorFallback> result;
    for (const auto& extension : extensions) {
        if (auto found = vendorFallbackAssociation(extension)) result.insert_or_assign(extension.id, std::move(*found));
    }
    return result;
}

}  // namespace pelko

std::size_t std::hash<pelko::KernelExtensionAssociationService::Evidence>::operator()(
    const pelko::KernelExtensionAssociationService::Evidence& e) const noexcept {
    using Evidence = pelko::KernelExtensionAssociationService::Evidence;
    pelko::Hasher h;
    // The alternative's index is hashed first, so a profile ID and a package ID with the same text
    // hash differently.
    h.add(e.value.index());
    if (const auto* v = std::get_if<Evidence::VendorProfileCase>(&e.value)) h.add(v->profileID);
    if (const auto* r = std::get_if<Evidence::ReceiptCase>(&e.value)) h.add(r->packageID);
    return h.value();
}

std::size_t std::hash<pelko::KernelExtensionAssociationService::Association>::operator()(
    const pelko::KernelExtensionAssociationService::Association& a) const noexcept {
    // Hashes the same fields that equality compares, so equal associations hash equal.
    return pelko::Hasher().add(a.appID).add(a.appName).add(a.evidence).value();
}

std::size_t std::hash<pelko::KernelExtensionAssociationService::VendorFallback>::operator()(
    const pelko::KernelExtensionAssociationService::VendorFallback& f) const noexcept {
    return pelko::Hasher().add(f.vendorID).add(f.vendorName).add(f.evidence).value();
}
