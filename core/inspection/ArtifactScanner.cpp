/*
 * Finds one app's leftovers. `scan` starts with the bundle's own finding, then adds each family of
 * locations that the options switch on. It drops repeated and nested findings, optionally sizes
 * what remains, and sorts the result. Sibling apps are looked up once per scan and given to both
 * identifier-based families, so both families leave the same installed apps' items alone. The
 * static helpers list folders, build the folded match tokens and place a URL in the user or system
 * scope. `urlStandardizedPathPrecedes` orders the Documents results.
 */
#include "core/inspection/ArtifactScanner.hpp"

#include "core/inspection/ArtifactByteTotal.hpp"
#include "core/inspection/detail/ArtifactScannerSupport.hpp"
#include "core/vendors/VendorArtifactDeduplicator.hpp"
#include "platform/base/StringSet.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/Comparison.hpp"
#include "platform/text/Folding.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/UTF8.hpp"
#include "system/scanners/AppDiscoveryClient.hpp"

#include <algorithm>
#include <unordered_set>

namespace pelko {

bool artifactHasLongerFirstPath(const Artifact& a, const Artifact& b) {
    // Counts graphemes, not bytes, so a composed and a decomposed "é" each count one; an artifact
    // with no URL counts 0.
    const auto length = [](const Artifact& x) { return x.urls.empty() ? 0 : text::graphemeCount(x.urls.front().path()); };
    return length(a) > length(b);
}

// Plain byte order of the standardized paths, so "/a/./b" and "/a/b" compare equal.
bool urlStandardizedPathPrecedes(const URL& a, const URL& b) {
    return a.standardizedFileURL().path() < b.standardizedFileURL().path();
}

std::vector<Artifact> ArtifactScanner::scan(const AppEntity& app, const EntitlementsInfo& entitlements,
                                            const Options& options) const {
    std::vector<Artifact> found;
    // The bundle's finding goes in first, so that on a repeated id the first-wins deduplication
    // keeps it. Its scope is user when the bundle lies inside the home folder.
    found.push_back(scanner::withURLs(scanner::makeTemplate(ArtifactKind::appBundle, ArtifactDataClass::app,
                                                            artifactScope(app.bundleURL), RiskLevel::safe, 1.0, "App",
                                                            std::nullopt),
                                      {app.bundleURL}));
    // Moves each family's findings onto the end, so families keep their fixed order for the
    // first-wins steps that follow.
    const auto append = [&found](std::vector<Artifact> more) {
        found.insert(found.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    };
    // Computed once, so that both identifier-based families see the same siblings.
    const SiblingApps siblings = siblingApps(app);
    append(exactLocationArtifacts(app, siblings));
    append(relatedFamilyArtifacts(app, siblings));
    if (options.includeSystemArtifacts) append(systemLocationArtifacts(app));
    append(groupContainerArtifacts(entitlements));
    if (options.includeVendorHeuristics) append(sharedVendorFolderArtifacts(app));
    if (options.includeHeuristicSearch) {
        append(heuristicArtifacts(app, options.heuristicMaxDepth, options.heuristicMaxResults));
    }
    if (options.includeSystemHeuristicSearch) {
        append(systemHeuristicArtifacts(app, options.heuristicMaxDepth, options.heuristicMaxResults));
    }

    // Runs before sizing, so findings that are dropped are never measured.
    std::vector<Artifact> artifacts = deduplicatedArtifacts(std::move(found));

    if (options.computeSizes) {
        // Measured over the artifact's outermost URLs, so nested URLs of one finding are not
        // counted twice. A cancelled task's error propagates out of scan.
        for (auto& artifact : artifacts) artifact.size = measuredSizeCountingOnce(artifact.urls, fileSizeCalculator);
    }

    // Deduplication can leave a finding with no URLs once others claim its paths; such findings
    // are removed here, after they were measured as zero.
    std::erase_if(artifacts, [](const Artifact& a) { return a.urls.empty(); });

    // Unsized findings count as 0 bytes. Example: a 5 MB cache sorts before 2 MB of logs. Two
    // 0-byte findings titled "Logs" and "cache" put "cache" first. Equal titles keep their
    // deduplicated order.
    std::stable_sort(artifacts.begin(), artifacts.end(), [](const Artifact& a, const Artifact& b) {
        const std::int64_t sa = a.size ? a.size->allocatedBytes : 0;
        const std::int64_t sb = b.size ? b.size->allocatedBytes : 0;
        if (sa != sb) return sa > sb;
        return text::localizedCaseInsensitiveCompare(a.title, b.title) == text::ComparisonResult::orderedAscending;
    });
    return artifacts;
}

std::vector<std::string> ArtifactScanner::discoveredBundleIdentifiers() {
    std::vector<std::string> identifiers;
    // A fresh discovery client runs on every call; apps without a bundle identifier are skipped.
    for (const auto& app : AppDiscoveryClient().discoverApplications()) {
        if (app.bundleID) identifiers.push_back(*app.bundleID);
    }
    return identifiers;
}

SiblingApps ArtifactScanner::siblingApps(const AppEntity& app) const {
    // With no identifier or no lookup, the set is empty, so no item counts as a sibling's.
    if (!app.bundleID || !installedBundleIdentifiers) return {};
    return SiblingApps::of(app, installedBundleIdentifiers());
}

ArtifactScope ArtifactScanner::artifactScope(const URL& url) {
    // The home folder is standardized, and the check needs a "/" boundary: "/Users/x2/a" is system
    // when home is "/Users/x".
    const std::string home = fs::standardizePath(fs::homeDirectory());
    return fs::isSameOrDescendant(url.standardizedFileURL().path(), home) ? ArtifactScope::user : ArtifactScope::system;
}

void ArtifactScanner::appendArtifactIfPresent(const URL& url, const Artifact& templateArtifact,
                                              std::vector<Artifact>& out) {
    if (!fs::exists(url.path())) return;
    out.push_back(scanner::withURLs(templateArtifact, {url}));
}

std::vector<URL> ArtifactScanner::directoryEntries(const URL& folder, std::string_view prefix) {
    std::vector<URL> out;
    for (auto& url : scanner::listFolder(folder)) {
        // Only the last component is compared, so an empty prefix keeps every listed child.
        if (text::hasPrefix(fs::lastPathComponent(url.path()), prefix)) out.push_back(std::move(url));
    }
    return out;
}

std::vector<URL> ArtifactScanner::preferenceFiles(const URL& folder, std::string_view prefix) {
    std::vector<URL> out;
    for (auto& url : directoryEntries(folder, prefix)) {
        // The extension is lowercased first, so "Foo.PLIST" is kept.
        if (text::lowercased(fs::pathExtension(url.path())) == "plist") out.push_back(std::move(url));
    }
    return out;
}

std::string ArtifactScanner::normalizedToken(std::string_view textValue) {
    std::string folded = text::foldedLowercase(textValue);
    // Only spaces, hyphens and underscores are removed; dots stay. Example: "My-App_2" becomes
    // "myapp2".
    std::erase_if(folded, [](char c) { return c == ' ' || c == '-' || c == '_'; });
    return folded;
}

std::string ArtifactScanner::documentsMatchKey(std::string_view name) {
    const auto& alphanumerics = text::CharacterSet::alphanumerics();
    std::string out;
    for (char32_t scalar : text::scalars(text::foldedLowercase(name))) {
        // Keeps alphanumeric scalars only. Example: "Half-Life 2" becomes "halflife2".
        if (alphanumerics.contains(scalar)) out += text::encodeScalar(scalar);
    }
    return out;
}

std::vector<Artifact> ArtifactScanner::deduplicatedArtifacts(std::vector<Artifact> artifacts) {
    std::vector<Artifact> unique;
    StringSet ids;
    for (auto& a : artifacts) {
        // Keeps only the first finding of each id, so later families never replace an earlier one.
        if (ids.insert(a.id).second) unique.push_back(std::move(a));
    }
    // Longest first path first; repeated and nested paths go to the finding that claims them first.
    return VendorArtifactDeduplicator::deduplicate(std::move(unique));
}

}  // namespace pelko
