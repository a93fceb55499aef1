// The Documents heuristic: folders in ~/Documents named like the app.
#include "core/inspection/ArtifactScanner.hpp"
#include "platform/base/StringSet.hpp"

#include "core/inspection/detail/ArtifactScannerSupport.hpp"
#include "platform/fs/DirectoryEnumerator.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/Folding.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/Localized.hpp"

#include <algorithm>
#include <unordered_set>

namespace pelko {
namespace {

// A cap on enumerated entries, counted whatever their depth or kind, so a huge Documents tree ends
// the search early.
constexpr std::int64_t maxExaminedEntries = 25000;

struct DocumentsSearch {
    std::int64_t maxResults;
    std::vector<URL> results;
    StringSet visited;  ///< canonical paths: a folder reached twice counts once

    // Both the direct checks and the enumeration stop adding once this holds.
    bool full() const { return static_cast<std::int64_t>(results.size()) >= maxResults; }

    void offer(const URL& url) {
        if (full()) return;
        // The item itself: a link named like the app is not followed out of Documents.
        const auto status = fs::lstat(url.path());
        if (!status || !status->isDirectory()) return;
        auto resolved = fs::resolveSymlinks(url.path());
        // The canonical path is the key, so a direct folder that the enumeration reaches again is
        // kept once.
        if (!resolved || !visited.insert(fs::standardizePath(*resolved)).second) return;
        results.push_back(url);
    }
};

bool matchesAnyKey(const std::string& folderKey, const std::vector<std::string>& appKeys) {
    return std::any_of(appKeys.begin(), appKeys.end(), [&folderKey](const std::string& key) {
        // Keys longer than five characters match as substrings, shorter ones only whole. Example:
        // "portal" matches "portal2saves", while "doom" matches only "doom".
        if (text::graphemeCount(key) > 5) return folderKey.find(key) != std::string::npos;
        return folderKey == key;
    });
}

// Gives the path below the root, such as "My Games/Foo" for ".../Documents/My Games/Foo". It falls
// back to the last component when the folder is not below the root, or is the root itself.
std::string relativeTitlePath(const URL& folder, const URL& root) {
    const std::string path = folder.standardizedFileURL().path();
    const std::string rootPath = root.standardizedFileURL().path();
    if (text::hasPrefix(path, rootPath)) {
        std::string_view rest = std::string_view(path).substr(rootPath.size());
        if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
        if (!rest.empty()) return std::string(rest);
    }
    return folder.lastPathComponent();
}

}  // namespace

std::vector<Artifact> ArtifactScanner::documentsHeuristicArtifacts(const AppEntity& app, std::int64_t maxDepth,
                                                                   std::int64_t maxResults) const {
    // A negative depth or a result limit below one finds nothing.
    if (maxDepth < 0 || maxResults <= 0) return {};
    const URL root = scanner::homeURL().appendingPathComponent("Documents", true);
    if (!fs::exists(root.path())) return {};

    const std::string nameKey = documentsMatchKey(app.name);
    // A name with no letters or digits gives no key, so nothing is searched.
    if (nameKey.empty()) return {};
    std::vector<std::string> appKeys{nameKey};
    // The last identifier piece becomes a second key when it differs. Example:
    // "com.example.Editor" with the name "Editor Pro" adds "editor" to "editorpro".
    if (app.bundleID) {
        const auto pieces = text::splitDroppingEmpty(*app.bundleID, ".");
        if (!pieces.empty()) {
            std::string bundleKey = documentsMatchKey(pieces.back());
            if (!bundleKey.empty() && bundleKey != nameKey) appKeys.push_back(std::move(bundleKey));
        }
    }

    DocumentsSearch search{maxResults, {}, {}};
    // The reservation is capped at 12 so that a large limit does not allocate up front.
    search.results.reserve(static_cast<std::size_t>(std::min<std::int64_t>(maxResults, 12)));

    // The raw name as one component: a name that is not a plain one ("..") names no folder.
    if (const auto direct = scanner::childURL(root, "", app.name); direct && fs::exists(direct->path())) {
        search.offer(*direct);
    }
    // The conventional "My Games" subfolder is checked by exact name, like the direct folder.
    if (const auto games = scanner::childURL(root, "My Games", app.name); games && fs::exists(games->path())) {
        search.offer(*games);
    }

    // The direct hits count toward the limit, so the walk runs only when room is left.
    if (!search.full()) {
        fs::DirectoryEnumerator enumerator(root.path(),
                                           {.recursive = true, .skipsHiddenFiles = true, .skipsPackageDescendants = true});
        std::int64_t examined = 0;
        while (const auto* entry = enumerator.next()) {
            // Checked before counting, so exactly the examined entries use up the 25,000 budget.
            if (search.full() || examined >= maxExaminedEntries) break;
            ++examined;
            // An entry deeper than allowed is not matched, and its whole subtree is skipped.
            if (static_cast<std::int64_t>(entry->depth) > maxDepth) {
                enumerator.skipDescendants();
                continue;
            }
            if (!entry->isDirectory()) continue;
            const std::string folderKey = documentsMatchKey(entry->name);
            if (folderKey.empty() || !matchesAnyKey(folderKey, appKeys)) continue;
            search.offer(URL::folder(entry->path));
        }
    }

    // Results come out in path order, whatever order they were found in.
    std::stable_sort(search.results.begin(), search.results.end(), urlStandardizedPathPrecedes);

    const std::string explanation =
        text::localized("Possible game saves/config in Documents. Not selected automatically; review carefully.");
    std::vector<Artifact> out;
    out.reserve(search.results.size());
    for (const auto& url : search.results) {
        const std::string key = documentsMatchKey(url.lastPathComponent());
        // A folder whose whole key equals an app key gets 0.55. A substring match gets 0.4. Every
        // finding is danger and unsized.
        const bool exact = std::find(appKeys.begin(), appKeys.end(), key) != appKeys.end();
        out.emplace_back(ArtifactKind::unknown, ArtifactDataClass::userData, ArtifactScope::user, std::vector<URL>{url},
                         std::nullopt, RiskLevel::danger, std::nullopt, exact ? 0.55 : 0.4, std::nullopt,
                         text::localized("Documents: %@", {relativeTitlePath(url, root)}), explanation);
    }
    return out;
}

}  // namespace pelko
