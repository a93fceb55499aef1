/*
 * Builds the storage watcher's configuration from the dashboard's watcher roots and exclusions for
 * each category, and classifies one event path into the categories it may have resized. make()
 * canonicalizes every root and turns it into a category rule and a candidate watch root. It prunes
 * the candidates to existing directories, sorts the rules longest first, and records the product's
 * own folders, the home folder and the temporary folder. categories() canonicalizes the event path
 * and returns nothing for the product's own folders. Otherwise it collects every rule that
 * contains the path and does not exclude it, then applies the systemData, home-document and games
 * adjustments. The helpers compare canonical path strings only.
 */
#include "agent/watcher/StorageWatchConfiguration.hpp"

#include "core/storage/StorageAccountingPlan.hpp"
#include "core/storage/StorageDashboardService.hpp"
#include "platform/base/Everlasting.hpp"
#include "platform/fs/CanonicalPaths.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/Root.hpp"
#include "system/measurement/PelkoStorageDirtyStateStore.hpp"
#include "system/process/BoundedProcessRunner.hpp"
#include "system/removal/QuarantineManager.hpp"
#include "models/PelkoIdentifiers.hpp"

#include <algorithm>

namespace pelko {

namespace {

std::string canonical(const URL& url) { return canonicalPath(url.standardized()); }

/// Longest first by character count; equal lengths keep their order.
void sortLongestFirst(std::vector<std::string>& paths) {
    std::stable_sort(paths.begin(), paths.end(),
                     [](const std::string& a, const std::string& b) { return pathLength(a) > pathLength(b); });
}

// Duplicates are kept; only the order changes, with equal lengths keeping their input order.
std::vector<std::string> canonicalSortedLongestFirst(const std::vector<URL>& urls) {
    std::vector<std::string> out;
    out.reserve(urls.size());
    for (const auto& url : urls) out.push_back(canonical(url));
    sortLongestFirst(out);
    return out;
}

/// The rest of `path` after `prefix` when the path continues the prefix.
std::optional<std::string_view> remainderAfter(std::string_view path, std::string_view prefix) {
    // A path equal to the prefix gives nothing, and the remainder need not begin with "/". For
    // example, "/tmp/h/a" after "/tmp/h" gives "/a", "/tmp/hx" gives "x", and "/tmp/h" gives
    // nothing, so callers check for a leading "/" themselves.
    if (prefix.empty() || path.size() <= prefix.size() || path.substr(0, prefix.size()) != prefix) return std::nullopt;
    return path.substr(prefix.size());
}

/// The first non-empty piece of `rest` split at "/", and what follows it (without its "/").
std::pair<std::string_view, std::string_view> firstPiece(std::string_view rest) {
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    // Leading slashes are dropped first. For example, "//Logs/Pelko/x" gives {"Logs", "Pelko/x"}
    // and "Logs" gives {"Logs", ""}.
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return {rest, {}};
    return {rest.substr(0, slash), rest.substr(slash + 1)};
}

// substr clamps to the text, so a text shorter than the prefix compares whole and fails; an empty
// prefix matches everything.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

/// fs::isSameOrDescendant, quicker for the canonical paths compared here: every event is held
/// against every rule, the rules share long prefixes and differ near their ends, so the boundary
/// after the folder and its last character rule out most of them before the whole comparison.
bool isInside(std::string_view path, std::string_view folder) {
    const std::size_t n = folder.size();
    // The root "/", an empty folder, trailing slashes and an empty path take the general
    // comparison, because the boundary test below assumes neither string ends in "/".
    if (n < 2 || folder.back() == '/' || path.empty() || path.back() == '/')
        return fs::isSameOrDescendant(path, folder);
    // For example, with folder "/tmp/h/Music" (12 characters), "/tmp/h/Musicx" fails because
    // path[12] is 'x' and not '/'. "/tmp/h/Music/a" passes both checks and then needs only the
    // first 11 characters to match.
    if (path.size() < n || (path.size() > n && path[n] != '/') || path[n - 1] != folder[n - 1]) return false;
    return path.compare(0, n - 1, folder.substr(0, n - 1)) == 0;
}

bool isInsideAny(std::string_view path, const std::vector<std::string>& folders) {
    return std::any_of(folders.begin(), folders.end(),
                       [path](const std::string& folder) { return isInside(path, folder); });
}

}  // namespace

const std::set<StorageCategoryID>& StorageWatchConfiguration::allCategoriesExceptFree() {
    // Built once on the first call and shared by every later call.
    static const platform::Everlasting categories([] {
        std::set<StorageCategoryID> out;
        for (auto category : allCases<StorageCategoryID>()) {
            if (category != StorageCategoryID::free) out.insert(category);
        }
        return out;
    }());
    return *categories;
}

std::vector<std::string> StorageWatchConfiguration::makeIgnoredPaths() {
    std::vector<std::string> out;
    // With a home folder, the product's support folder is ignored. Without one, the folder two
    // levels above the journal's default file is ignored, and nothing is added when the journal
    // has no default location.
    if (!fs::homeDirectory().empty()) {
        out.push_back(canonical(QuarantineManager::pelkoSupportURL()));
    } else if (auto journal = PelkoStorageDirtyStateStore::defaultURL()) {
        out.push_back(canonical(journal->deletingLastPathComponent().deletingLastPathComponent()));
    }
    // The quarantine tree is always ignored. make() sorts the list, so in a home at /tmp/h the
    // quarantine folder comes before the support folder that holds it.
    out.push_back(canonical(QuarantineManager().baseURL()));
    return out;
}

StorageWatchConfiguration StorageWatchConfiguration::make(const StorageDashboardService& dashboardService) {
    StorageWatchConfiguration configuration;
    const URL home = URL::folder(fs::homeDirectory()).standardized();
    configuration.homePath = canonical(home);

    // The game marker bases are also candidate watch roots, which is how /Users/Shared outside the
    // home can be watched.
    const std::vector<URL> markerBases{home.appendingPathComponent("Library/Application Support", true),
                                       home.appendingPathComponent("Library/Containers", true),
                                       home.appendingPathComponent("Library/Group Containers", true),
                                       URL::folder("/Users/Shared")};
    std::vector<URL> roots{home};
    roots.insert(roots.end(), markerBases.begin(), markerBases.end());

    for (auto category : allCases<StorageCategoryID>()) {
        if (category == StorageCategoryID::free) continue;
        // Exclusions are stored for every category except free, even when empty. As a result the
        // systemDataExclusionPaths fallback in categories() is reached only for a configuration
        // not built here.
        const auto ownership = dashboardService.ownership(category, StorageCategoryRootScope::watcher, false);
        for (const auto& root : ownership.roots) {
            auto path = canonical(root);
            // A root that canonicalizes to an empty path becomes neither a rule nor a watch root.
            if (path.empty()) continue;
            configuration.categoryRules.push_back({category, std::move(path)});
            roots.push_back(root);
        }
        configuration.categoryExclusionPaths[category] = canonicalSortedLongestFirst(ownership.exclusions);
        if (category == StorageCategoryID::systemData) {
            configuration.systemDataExclusionPaths = configuration.categoryExclusionPaths[category];
        }
    }

    // The pruning keeps only roots the existence check accepts. The std::set then drops
    // non-directories and duplicates and gives watchPaths its ascending order.
    const auto kept = StorageDashboardService::pruneOverlappingExistingRoots(
        roots, [](const std::string& path) { return fs::exists(path); });
    std::set<std::string> watchPaths;
    for (const auto& url : kept) {
        auto path = canonical(url);
        if (fs::isDirectory(path)) watchPaths.insert(std::move(path));
    }
    configuration.watchPaths.assign(watchPaths.begin(), watchPaths.end());

    std::stable_sort(configuration.categoryRules.begin(), configuration.categoryRules.end(),
                     [](const StorageWatchCategoryRule& a, const StorageWatchCategoryRule& b) {
                         const auto la = pathLength(a.path), lb = pathLength(b.path);
                         // Rules of equal length are ordered by path; rules with the same path
                         // stay in category declaration order because the sort is stable.
                         return la != lb ? la > lb : a.path < b.path;
                     });
    configuration.gameMarkerBasePaths = canonicalSortedLongestFirst(markerBases);
    configuration.ignoredPaths = makeIgnoredPaths();
    sortLongestFirst(configuration.ignoredPaths);
    configuration.temporaryDirectoryPath = canonical(URL::folder(fs::temporaryDirectory()));
    return configuration;
}

std::set<StorageCategoryID> StorageWatchConfiguration::categories(std::string_view eventPath) const {
    // A fresh resolution cache for each call; bursts use the other overload to share one.
    fs::CanonicalPaths canonicalPaths;
    return categories(eventPath, canonicalPaths);
}

std::set<StorageCategoryID> StorageWatchConfiguration::categories(std::string_view eventPath,
                                                                  fs::CanonicalPaths& canonicalPaths) const {
    const std::string path = canonicalPaths.canonical(eventPath);
    // The product's own folders are checked before any rule. These checks are the only way the
    // result can be empty.
    if (isInsideAny(path, ignoredPaths)) return {};
    if (isBoundedProcessTemporaryPath(path) || isOwnLibraryPath(path)) return {};

    std::set<StorageCategoryID> result;
    // Categories with no exclusion entry, other than systemData, are checked against this empty
    // list.
    static const platform::Everlasting<std::vector<std::string>> none;
    for (const auto& rule : categoryRules) {
        if (!isInside(path, rule.path)) continue;
        const std::vector<std::string>* exclusions = &*none;
        if (auto entry = categoryExclusionPaths.find(rule.categoryID); entry != categoryExclusionPaths.end()) {
            exclusions = &entry->second;
        } else if (rule.categoryID == StorageCategoryID::systemData) {
            exclusions = &systemDataExclusionPaths;
        }
        if (!isInsideAny(path, *exclusions)) result.insert(rule.categoryID);
    }
    // systemData survives only when no other category matched. For example, a path inside both a
    // systemData root and a development root counts for development alone.
    if (result.count(StorageCategoryID::systemData) && result.size() > 1) result.erase(StorageCategoryID::systemData);
    result.erase(StorageCategoryID::free);
    // A path that no rule claims still counts for something: a home-level fallback category, or
    // other.
    if (result.empty()) result.insert(homeDocumentFallbackCategory(path).value_or(StorageCategoryID::other));
    // Games is added on top of whatever matched, so a save file under Application Support can
    // count for both its own category and games.
    if (isInsideAny(path, gameMarkerBasePaths)) result.insert(StorageCategoryID::games);
    return result;
}

bool StorageWatchConfiguration::isBoundedProcessTemporaryPath(std::string_view path) const {
    if (temporaryDirectoryPath.empty()) return false;
    auto rest = remainderAfter(path, temporaryDirectoryPath);
    // The "/" check keeps a sibling such as "/tmpx" from being read as inside "/tmp".
    if (!rest || rest->front() != '/') return false;
    return startsWith(firstPiece(*rest).first, BoundedProcessRunner::folderPrefix);
}

bool StorageWatchConfiguration::isOwnLibraryPath(std::string_view path) const {
    if (homePath.empty()) return false;
    constexpr std::string_view library = "/Library/";
    auto rest = remainderAfter(path, homePath);
    // Only paths below home + "/Library/" with something after it qualify. For example,
    // "/tmp/h/Library/Logs/Pelko/agent.log" leaves first = "Logs" and remainder =
    // "Pelko/agent.log", which is counted as the product's own.
    if (!rest || rest->size() <= library.size() || !startsWith(*rest, library)) return false;
    rest->remove_prefix(library.size());
    const auto [first, remainder] = firstPiece(*rest);
    if (first.empty()) return false;
    if (first == "Logs") return remainder == "Pelko" || startsWith(remainder, "Pelko/");
    if (first == "Preferences" || first == "Saved Application State") {
        // The folder or file directly inside Preferences or Saved Application State must begin
        // with the bundle identifier.
        return startsWith(firstPiece(remainder).first, PelkoIdentifiers::bundleIdentifier);
    }
    return false;
}

std::optional<StorageCategoryID> StorageWatchConfiguration::homeDocumentFallbackCategory(std::string_view path) const {
    if (homePath.empty()) return std::nullopt;
    auto rest = remainderAfter(path, homePath);
    // The home folder itself gives nothing, and so does any path outside it.
    if (!rest || rest->front() != '/') return std::nullopt;
    const auto first = firstPiece(*rest).first;
    if (first.empty()) return std::nullopt;
    // In a home at /tmp/h, "/tmp/h/.zshrc" gives other and "/tmp/h/notes.txt" gives documents. A
    // top-level name in the excluded set gives nothing, which categories() turns into other.
    if (first.front() == '.') return StorageCategoryID::other;
    if (StorageDashboardService::homeDocumentFallbackExcludedTopLevelNames().count(std::string(first))) {
        return std::nullopt;
    }
    return StorageCategoryID::documents;
}

}  // namespace pelko
