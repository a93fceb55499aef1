// Heuristic searches: items of a few Library folders whose names look like the app's.
#include "core/inspection/ArtifactScanner.hpp"
#include "platform/base/StringSet.hpp"

#include "core/inspection/detail/ArtifactScannerSupport.hpp"
#include "platform/fs/DirectoryEnumerator.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/text/Folding.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/Localized.hpp"

#include <functional>
#include <unordered_set>

namespace pelko {
namespace {

using K = ArtifactKind;
using D = ArtifactDataClass;
using R = RiskLevel;

// One folder to walk, and the kind, data class and risk that every finding under it receives.
struct SearchRoot {
    const char* path;  ///< under the home folder for the user search, absolute for the system search
    K kind;
    D dataClass;
    R risk;
};

// CrashReporter lies inside Application Support, so its items can be reached from two roots. The
// shared reported set in search keeps whichever root reaches an item first in this order. Depth
// pruning can make that the second root: Application Support's walk may stop before
// CrashReporter's children.
constexpr SearchRoot userRoots[] = {
    {"Library/Application Support", K::applicationSupport, D::userData, R::caution},
    {"Library/Application Support/CrashReporter", K::logs, D::rebuildable, R::safe},
    {"Library/Caches", K::cache, D::rebuildable, R::safe},
    {"Library/Logs", K::logs, D::rebuildable, R::safe},
    {"Library/HTTPStorages", K::cache, D::rebuildable, R::safe},
};

// These absolute paths are resolved against "/". System Application Support is marked shared and
// danger, while the nested CrashReporter keeps the rebuildable classification for items reached
// only through it.
constexpr SearchRoot systemRoots[] = {
    {"/Library/Application Support", K::applicationSupport, D::shared, R::danger},
    {"/Library/Application Support/CrashReporter", K::logs, D::rebuildable, R::safe},
    {"/Library/Caches", K::cache, D::rebuildable, R::safe},
    {"/Library/Logs", K::logs, D::rebuildable, R::safe},
};

/// Gives the confidence of a matching item token, or none.
using Matcher = std::function<std::optional<double>(const std::string& itemToken)>;
/// Builds the finding of a matched item.
using FindingMaker = std::function<Artifact(const SearchRoot& root, const URL& item, double confidence)>;

// Walks each existing root recursively in the given order, skipping hidden files and package
// contents. It normalizes each entry name and asks match for a confidence; make turns each match
// into a finding. The walk stops once maxResults findings exist, so a maxResults of zero or less
// returns nothing.
std::vector<Artifact> search(const URL& base, std::initializer_list<SearchRoot> roots, std::int64_t maxDepth,
                             std::int64_t maxResults, const Matcher& match, const FindingMaker& make) {
    std::vector<Artifact> results;
    results.reserve(24);
    StringSet reported;  // shared by all roots: nested roots report an item once
    const auto full = [&] { return static_cast<std::int64_t>(results.size()) >= maxResults; };
    for (const auto& root : roots) {
        const URL rootURL = base.appendingPathComponent(root.path, true);
        if (!fs::exists(rootURL.path())) continue;
        if (full()) return results;
        fs::DirectoryEnumerator enumerator(rootURL.path(),
                                           {.recursive = true, .skipsHiddenFiles = true, .skipsPackageDescendants = true});
        while (const auto* entry = enumerator.next()) {
            if (full()) break;
            // An entry deeper than maxDepth is neither matched nor walked into: skipDescendants
            // prunes its whole subtree, which bounds the walk's cost.
            if (static_cast<std::int64_t>(entry->depth) > maxDepth) {
                enumerator.skipDescendants();
                continue;
            }
            const auto confidence = match(ArtifactScanner::normalizedToken(entry->name));
            // The path is recorded only after a match, so unmatched entries never fill the set. A
            // path already reported from an earlier root is dropped here.
            if (!confidence || !reported.insert(entry->path).second) continue;
            results.push_back(make(root, URL(entry->path, entry->isDirectory()), *confidence));
        }
    }
    return results;
}

/// The identifier's token, absent without a usable identifier: one that is not a plain name ("."
/// or "..") would match nearly every dotted item name.
std::optional<std::string> bundleToken(const AppEntity& app) {
    if (!app.bundleID || !fs::isPlainComponent(*app.bundleID)) return std::nullopt;
    return ArtifactScanner::normalizedToken(*app.bundleID);
}

}  // namespace

// Ranks a matched item in tiers. An item containing the bundle token gets 0.55, even if it also
// equals the name. An item equal to the name token gets 0.45. An item containing a name of more
// than five graphemes gets 0.35. Anything else gets 0.25.
double ArtifactScanner::heuristicConfidence(const std::optional<std::string>& bundleToken, std::string_view itemToken,
                                            std::string_view nameToken) {
    if (bundleToken && !bundleToken->empty() && text::contains(itemToken, *bundleToken)) return 0.55;
    if (itemToken == nameToken) return 0.45;
    if (text::contains(itemToken, nameToken) && text::graphemeCount(nameToken) > 5) return 0.35;
    return 0.25;
}

std::vector<Artifact> ArtifactScanner::heuristicArtifacts(const AppEntity& app, std::int64_t maxDepth,
                                                          std::int64_t maxResults) const {
    const std::string nameToken = normalizedToken(app.name);
    const auto bundle = bundleToken(app);
    // A name under six graphemes is too generic to search for by itself. With neither token
    // usable, no folder is walked at all.
    const bool bundleUsable = bundle && !bundle->empty();
    const bool nameUsable = text::graphemeCount(nameToken) >= 6;
    if (!bundleUsable && !nameUsable) return {};

    // Accepts only items that contain a usable token, then ranks them through heuristicConfidence.
    const Matcher match = [&](const std::string& item) -> std::optional<double> {
        const bool matches =
            (bundleUsable && text::contains(item, *bundle)) || (nameUsable && text::contains(item, nameToken));
        if (!matches) return std::nullopt;
        return heuristicConfidence(bundle, item, nameToken);
    };
    const std::string explanation =
        text::localized("Heuristic match: name/path looks related to the app. Review before deleting.");
    // The "Heuristic:" title lets ConfidenceScoringService find "heuristic" in it and apply its
    // heuristic penalties to these findings. The explanation is captured by reference, which holds
    // because search finishes before this function returns.
    const FindingMaker make = [&explanation](const SearchRoot& root, const URL& item, double confidence) {
        return Artifact(root.kind, root.dataClass, ArtifactScope::user, {item}, std::nullopt, root.risk, std::nullopt,
                        confidence, std::nullopt, "Heuristic: " + item.lastPathComponent(), explanation);
    };
    // Root paths are relative, so they resolve under the home folder.
    return search(scanner::homeURL(), {userRoots[0], userRoots[1], userRoots[2], userRoots[3], userRoots[4]}, maxDepth,
                  maxResults, match, make);
}

// The system search matches on the bundle token only, never the app name. Every hit gets a flat
// 0.35.
std::vector<Artifact> ArtifactScanner::systemHeuristicArtifacts(const AppEntity& app, std::int64_t maxDepth,
                                                                std::int64_t maxResults) const {
    const auto bundle = bundleToken(app);
    if (!bundle || bundle->empty()) return {};
    const Matcher match = [&bundle](const std::string& item) -> std::optional<double> {
        if (!text::contains(item, *bundle)) return std::nullopt;
        return 0.35;
    };
    const std::string explanation =
        text::localized("Heuristic match (System): name/path matches the bundle ID. Review before deleting.");
    const FindingMaker make = [&explanation](const SearchRoot& root, const URL& item, double confidence) {
        return Artifact(root.kind, root.dataClass, ArtifactScope::system, {item}, std::nullopt, root.risk, std::nullopt,
                        confidence, std::nullopt, "Heuristic (System): " + item.lastPathComponent(), explanation);
    };
    return search(URL::folder("/"), {systemRoots[0], systemRoots[1], systemRoots[2], systemRoots[3]}, maxDepth,
                  maxResults, match, make);
}

}  // namespace pelko
