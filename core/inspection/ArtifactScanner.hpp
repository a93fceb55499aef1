// ArtifactScanner: finds what one app has left in fixed and heuristic locations of the file system
// and turns each finding into an unscored Artifact; with the Documents heuristic and the two
// orderings shared with other components.
#pragma once

#include "core/inspection/SiblingApps.hpp"
#include "models/AppEntity.hpp"
#include "models/Artifact.hpp"
#include "models/ScannerRecords.hpp"
#include "platform/url/URL.hpp"
#include "system/measurement/FileSizeCalculator.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko {

/// The first artifact's first URL has a longer path (in characters) than the second's; no URL counts 0.
bool artifactHasLongerFirstPath(const Artifact& a, const Artifact& b);
/// The first URL's standardized path sorts before the second's in plain string order.
bool urlStandardizedPathPrecedes(const URL& a, const URL& b);

/// Reads the file system only; nothing it meets is reported as an error. Bundle identifiers, app
/// names and group identifiers are used only as single path components: a value that is empty,
/// "." or "..", or holds "/" or NUL, skips the location built from it.
class ArtifactScanner {
public:
    /// Every caller states every field.
    struct Options {
        bool includeHeuristicSearch;
        std::int64_t heuristicMaxDepth;    ///< depth limit of both heuristic searches
        std::int64_t heuristicMaxResults;  ///< result limit of each heuristic search on its own
        bool includeVendorHeuristics;      ///< the shared vendor folders
        bool includeSystemArtifacts;       ///< the system-wide locations
        bool includeSystemHeuristicSearch;
        bool computeSizes;
    };

    explicit ArtifactScanner(FileSizeCalculator fileSizeCalculator = {}) : fileSizeCalculator(fileSizeCalculator) {}

    FileSizeCalculator fileSizeCalculator;
    /// The bundle identifiers of the apps installed on this system (app discovery's by default):
    /// the identifier-based rules leave an installed sibling's items to that sibling.
    std::function<std::vector<std::string>()> installedBundleIdentifiers = discoveredBundleIdentifiers;

    /// The identifiers of the apps that app discovery finds.
    static std::vector<std::string> discoveredBundleIdentifiers();
    /// The installed apps other than `app`.
    SiblingApps siblingApps(const AppEntity& app) const;

    /// The "App" finding, then the families in their fixed order, deduplicated, optionally sized,
    /// sorted by allocated bytes (largest first) and then by title. Throws
    /// platform::CancellationError when the calling task is cancelled while findings are sized.
    std::vector<Artifact> scan(const AppEntity& app, const EntitlementsInfo& entitlements, const Options& options) const;

    // Families.

    /// Caches, logs, preferences, saved state, containers and support folders named by the bundle
    /// identifier (or the name) under the user's Library. Needs a bundle identifier.
    /// Listed items that begin with an installed sibling's identifier are the sibling's.
    std::vector<Artifact> exactLocationArtifacts(const AppEntity& app) const;
    std::vector<Artifact> exactLocationArtifacts(const AppEntity& app, const SiblingApps& siblings) const;
    /// Folders of related identifiers of the same vendor (com.example.EditorHelper for
    /// com.example.Editor); an identifier or item that an installed sibling claims is left out.
    std::vector<Artifact> relatedFamilyArtifacts(const AppEntity& app) const;
    std::vector<Artifact> relatedFamilyArtifacts(const AppEntity& app, const SiblingApps& siblings) const;
    /// The app's caches, logs, preferences and support data in "/Library". Needs a bundle identifier.
    std::vector<Artifact> systemLocationArtifacts(const AppEntity& app) const;
    /// One finding per existing application-group container, in the entitlements' order.
    std::vector<Artifact> groupContainerArtifacts(const EntitlementsInfo& entitlements) const;
    /// The finding of one group container below `home`, or none when it does not exist.
    static std::optional<Artifact> groupContainerArtifact(std::string_view identifier, const URL& home);
    /// The Adobe and Microsoft folders that every app of those suites shares.
    std::vector<Artifact> sharedVendorFolderArtifacts(const AppEntity& app) const;
    /// Items of five user Library folders whose names look like the app's name or identifier.
    std::vector<Artifact> heuristicArtifacts(const AppEntity& app, std::int64_t maxDepth, std::int64_t maxResults) const;
    /// Items of four "/Library" folders whose names contain the app's identifier.
    std::vector<Artifact> systemHeuristicArtifacts(const AppEntity& app, std::int64_t maxDepth,
                                                   std::int64_t maxResults) const;
    /// Folders in ~/Documents named like the app (game saves, hand-made configuration), sorted by path.
    std::vector<Artifact> documentsHeuristicArtifacts(const AppEntity& app, std::int64_t maxDepth,
                                                      std::int64_t maxResults) const;

    /// 0.55 (identifier match), 0.45 (name equal), 0.35 (long name contained) or 0.25.
    static double heuristicConfidence(const std::optional<std::string>& bundleToken, std::string_view itemToken,
                                      std::string_view nameToken);

    // Related identifiers.

    /// Related identifiers found in the user's Library, sorted, at most 16; those an installed
    /// sibling claims are not taken.
    static std::vector<std::string> relatedBundleIdentifiers(const AppEntity& app,
                                                             std::string_view lowercasedBundleIdentifier,
                                                             const SiblingApps& siblings = {});
    /// "com.example.App.plist" → "com.example.App"; a per-host file's hexadecimal host part is dropped.
    static std::optional<std::string> bundleIdentifier(std::string_view preferenceFileName);
    /// At least three dot-separated pieces of letters, digits, "_" and "-".
    static bool looksLikeBundleIdentifier(std::string_view text);
    static bool containsNonIdentifierCharacter(std::string_view text);
    static bool allIdentifierComponentsValid(const std::vector<std::string>& pieces);
    /// False for the empty text; else whether a character lies outside "0123456789abcdef-".
    static bool containsNonHexCharacter(std::string_view text);

    // Shared helpers.

    /// user inside the home folder (with a "/" boundary), else system.
    static ArtifactScope artifactScope(const URL& url);
    /// Appends the template with `url` as its only URL when something exists there (links followed).
    static void appendArtifactIfPresent(const URL& url, const Artifact& templateArtifact, std::vector<Artifact>& out);
    /// Non-hidden direct children ending in ".plist" (any case) whose names start with the prefix.
    static std::vector<URL> preferenceFiles(const URL& folder, std::string_view prefix);
    /// Non-hidden direct children whose names start with the prefix.
    static std::vector<URL> directoryEntries(const URL& folder, std::string_view prefix);
    /// Case- and diacritic-folded, lower-cased, without spaces, hyphens and underscores.
    static std::string normalizedToken(std::string_view text);
    /// Letters, marks and digits of the folded, lower-cased text.
    static std::string documentsMatchKey(std::string_view name);
    /// One finding per identifier (first wins), then nested and repeated paths removed, longest first path first.
    static std::vector<Artifact> deduplicatedArtifacts(std::vector<Artifact> artifacts);
};

}  // namespace pelko
