// The category root tables: the fixed folders of every category, completed from folder listings,
// the vendor index and game discovery, and the exclusion lists of documents and system data.
#include "core/inspection/AppRemovalPlanner.hpp"
#include "core/storage/StorageDashboardService.hpp"
#include "core/vendors/VendorPathHintIndex.hpp"
#include "platform/base/Everlasting.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/Root.hpp"
#include "platform/text/Folding.hpp"
#include "system/removal/QuarantineManager.hpp"

#include <algorithm>
#include <initializer_list>

namespace pelko {

namespace {

// Each relative path is joined to home as a folder URL, in the order given, and no path is checked
// on disk. For example, home /Users/a with {"Pictures", ".npm"} gives /Users/a/Pictures/ and
// /Users/a/.npm/.
std::vector<URL> underHome(const URL& home, std::initializer_list<std::string_view> relativePaths) {
    std::vector<URL> out;
    out.reserve(relativePaths.size());
    for (auto relative : relativePaths) out.push_back(home.appendingPathComponent(relative, true));
    return out;
}

// Appends in order and keeps duplicates; they disappear only in callers that pass the list through
// droppingDuplicatesByCanonicalPath or pruning.
void append(std::vector<URL>& list, const std::vector<URL>& more) { list.insert(list.end(), more.begin(), more.end()); }

/// A folder's entries as URLs (a folder's URL marks it as one), sorted by name; empty when it
/// cannot be listed.
std::vector<URL> listedEntries(const URL& folder, bool includeHidden) {
    std::vector<URL> out;
    const auto path = folder.path();
    auto names = fs::listDirectory(path);
    // A folder that cannot be listed, whether missing or unreadable, gives an empty list, so
    // callers see no roots rather than an error.
    if (!names) return out;
    for (const auto& name : *names) {
        if (!includeHidden && fs::isHiddenName(name)) continue;
        const auto child = fs::appendingPathComponent(path, name);
        // lstat does not follow links, so a link to a folder is kept as a plain entry. An entry
        // whose status cannot be read is treated as a file.
        const auto status = fs::lstat(child);
        out.emplace_back(child, status && status->isDirectory());
    }
    return out;
}

}  // namespace

// Built once, on the first call, and returned by reference on every later call. The set compares
// names case-sensitively, so "music" is not excluded.
const std::set<std::string>& StorageDashboardService::homeDocumentFallbackExcludedTopLevelNames() {
    static const platform::Everlasting names(std::set<std::string>{"Applications", "Games", "Library", "Movies", "Music", "Pictures"});
    return *names;
}

std::vector<URL> StorageDashboardService::categoryRootList(StorageCategoryID category, const URL& home,
                                                           bool includeDiscovered) const {
    // Only games reads includeDiscovered; every other category gives the same list either way.
    // Free owns no folders and returns an empty list.
    switch (category) {
        case StorageCategoryID::apps: {
            std::vector<URL> out;
            // Apps are three system application folders followed by the home's Applications
            // folder. None is checked on disk, and the list is neither merged nor sorted.
            for (const char* path : {"/Applications", "/System/Applications", "/System/Library/CoreServices/Applications"}) {
                out.push_back(URL::folder(path));
            }
            out.push_back(home.appendingPathComponent("Applications", true));
            return out;
        }
        case StorageCategoryID::documents:
            return documentsRoots(home);
        case StorageCategoryID::photos:
            return photosRoots(home);
        case StorageCategoryID::communication:
            return communicationRoots(home);
        case StorageCategoryID::games:
            return gamesRoots(home, includeDiscovered);
        case StorageCategoryID::development:
            return developmentRoots(home);
        case StorageCategoryID::systemData:
            return systemDataSourceRoots(home);
        case StorageCategoryID::other:
            return otherRoots(home);
        case StorageCategoryID::free:
            return {};
    }
    // Reached only by a value outside the enumerated cases, which also gets no roots.
    return {};
}

std::vector<URL> StorageDashboardService::gamesRoots(const URL& home, bool includeDiscovered) const {
    // With discovery, the marker walk may be answered from the discovery cache because bypassCache
    // is false. Only its roots pass on; its completeness and error counts are dropped. Without
    // discovery, gameRoots gets an empty discovered list.
    return gameRoots(home, includeDiscovered ? discoverGameMarkerRoots(home, false).roots : std::vector<URL>{});
}

std::vector<URL> StorageDashboardService::developmentRoots(const URL& home) const {
    auto roots = underHome(home, {
                                     "Library/Developer",
                                     "Library/Application Support/Code",
                                     "Library/Application Support/Code - Insiders",
                                     "Library/Application Support/JetBrains",
                                     "Library/Caches/JetBrains",
                                     "Library/Application Support/Google/AndroidStudio",
                                     "Library/Caches/Google/AndroidStudio",
                                     ".vscode/extensions",
                                     ".vscode-insiders/extensions",
                                     ".gradle",
                                     ".m2",
                                     ".android",
                                     ".npm",
                                     ".cargo",
                                     ".rustup",
                                     ".pub-cache",
                                     ".composer",
                                     ".cocoapods",
                                     "Library/Caches/org.swift.swiftpm",
                                     "Library/Caches/CocoaPods",
                                     "Library/Caches/Homebrew",
                                     "Library/Caches/org.carthage.CarthageKit",
                                     "Library/Caches/org.carthage.Carthage",
                                     "Library/Application Support/Carthage",
                                     "Library/Containers/com.docker.docker",
                                     "Library/Application Support/Docker Desktop",
                                 });
    // Three system folders follow the home-relative ones, and the vendor index's development roots
    // are then merged in. Unlike photos and communication, this result is neither deduplicated by
    // canonical path nor sorted.
    for (const char* path : {"/Library/Developer", "/usr/local", "/opt/homebrew"}) roots.push_back(URL::folder(path));
    return mergingRoots(roots, vendorIndex().roots(StorageCategoryID::development));
}

std::vector<URL> StorageDashboardService::photosRoots(const URL& home) const {
    auto roots = underHome(home, {"Pictures", "Movies", "Music"});
    for (const char* path : {"/Library/Application Support/GarageBand", "/Library/Application Support/Logic"}) {
        roots.push_back(URL::folder(path));
    }
    // Vendor roots are merged in, duplicates by canonical path are dropped, and the list is then
    // sorted by path, so the two fixed system folders do not stay at the end.
    auto out = droppingDuplicatesByCanonicalPath(mergingRoots(roots, vendorIndex().roots(StorageCategoryID::photos)));
    AppRemovalPlanner::sortURLsByPath(out);
    return out;
}

std::vector<URL> StorageDashboardService::communicationRoots(const URL& home) const {
    auto roots = underHome(home, {
                                     "Library/Mail",
                                     "Library/Messages",
                                     "Library/Application Support/Slack",
                                     "Library/Application Support/Microsoft/Teams",
                                     "Library/Application Support/WhatsApp",
                                     "Library/Application Support/Signal",
                                     "Library/Application Support/Telegram Desktop",
                                     "Library/Application Support/Thunderbird",
                                     "Library/Application Support/Discord",
                                     "Library/Thunderbird",
                                     "Library/Containers/com.apple.mail",
                                     "Library/Containers/com.apple.iChat",
                                     "Library/Containers/com.tinyspeck.slackmacgap",
                                     "Library/Containers/com.microsoft.teams",
                                     "Library/Containers/com.whatsapp.WhatsApp",
                                     "Library/Containers/WhatsApp",
                                     "Library/Containers/org.whispersystems.Signal",
                                     "Library/Containers/ru.keepcoder.Telegram",
                                     "Library/Containers/org.mozilla.thunderbird",
                                     "Library/Group Containers/group.com.apple.mail",
                                     "Library/Group Containers/group.com.apple.messages",
                                     "Library/Group Containers/group.com.microsoft.teams",
                                     "Library/Group Containers/group.com.tinyspeck.slackmacgap",
                                 });
    // Same merge, deduplication and path sort as photos.
    auto out =
        droppingDuplicatesByCanonicalPath(mergingRoots(roots, vendorIndex().roots(StorageCategoryID::communication)));
    AppRemovalPlanner::sortURLsByPath(out);
    return out;
}

std::vector<URL> StorageDashboardService::documentsRoots(const URL& home) const {
    // This is the iCloud Drive folder. Its Downloads, Documents and Desktop come before it in the
    // list, and the cloud storage providers and home fallback entries come after. Only duplicates
    // by canonical path are dropped, so nested roots such as the drive and its Desktop both stay,
    // and the list is not re-sorted.
    const auto cloud = home.appendingPathComponent("Library/Mobile Documents/com~apple~CloudDocs", true);
    auto roots = underHome(home, {"Desktop", "Documents", "Downloads", "Public"});
    for (const char* child : {"Downloads", "Documents", "Desktop"}) roots.push_back(cloud.appendingPathComponent(child, true));
    roots.push_back(cloud);
    append(roots, cloudStorageRoots(home));
    append(roots, homeDocumentFallbackRoots(home));
    return droppingDuplicatesByCanonicalPath(roots);
}

std::vector<URL> StorageDashboardService::cloudStorageRoots(const URL& home) const {
    const auto folder = home.appendingPathComponent("Library/CloudStorage", true);
    // Without a CloudStorage folder there are no roots. Otherwise its visible subfolders are
    // returned, sorted by path; a link there is not a folder to listedEntries and is skipped.
    if (!fs::exists(folder.path())) return {};
    std::vector<URL> out;
    for (auto& entry : listedEntries(folder, false)) {
        if (entry.hasDirectoryPath()) out.push_back(std::move(entry));
    }
    AppRemovalPlanner::sortURLsByPath(out);
    return out;
}

std::vector<URL> StorageDashboardService::homeDocumentFallbackRoots(const URL& home) const {
    // Every visible top-level entry of home, files as well as folders, becomes a documents root
    // unless its name is excluded or is one of the four folders documentsRoots already lists. For
    // example, ~/Projects and ~/notes.txt are kept, while ~/Music and ~/Desktop are not.
    const auto& excluded = homeDocumentFallbackExcludedTopLevelNames();
    std::vector<URL> out;
    for (auto& entry : listedEntries(home, false)) {
        const auto name = entry.lastPathComponent();
        if (excluded.count(name) != 0 || name == "Desktop" || name == "Documents" || name == "Downloads" ||
            name == "Public" || name == ".localized" || name == ".DS_Store") {
            continue;
        }
        out.push_back(std::move(entry));
    }
    AppRemovalPlanner::sortURLsByPath(out);
    return out;
}

std::vector<URL> StorageDashboardService::otherRoots(const URL& home) const {
    // Collects the names of hidden home entries that development roots already own, as
    // hiddenHomeTopLevelName gives them, so that other does not count them again.
    std::set<std::string> claimed;
    for (const auto& root : developmentRoots(home)) {
        if (auto name = hiddenHomeTopLevelName(root, home)) claimed.insert(std::move(*name));
    }
    std::vector<URL> out;
    for (auto& entry : listedEntries(home, true)) {
        const auto name = entry.lastPathComponent();
        // Only hidden entries remain. .DS_Store and .localized are skipped, and the trash, matched
        // case-insensitively (.Trash or .TRASH), is left to system data's source roots.
        if (!fs::isHiddenName(name) || name == ".DS_Store" || name == ".localized" || text::lowercased(name) == ".trash" ||
            claimed.count(name) != 0) {
            continue;
        }
        out.push_back(std::move(entry));
    }
    AppRemovalPlanner::sortURLsByPath(out);
    return out;
}

std::vector<URL> StorageDashboardService::systemDataScanRoots(const URL& home) const {
    // These are the home Library, five system folders and the other users' home folders; the home
    // folder itself is not among them.
    std::vector<URL> roots{home.appendingPathComponent("Library", true)};
    for (const char* path : {"/Library", "/System", "/private/var", "/usr", "/Users/Shared"}) roots.push_back(URL::folder(path));
    append(roots, otherUserHomeFolders(home));
    return roots;
}

std::vector<URL> StorageDashboardService::systemDataSourceRoots(const URL& home) const {
    // The home trash comes first and belongs to the source roots only; systemDataScanRoots does
    // not include it.
    std::vector<URL> roots{home.appendingPathComponent(".Trash", true)};
    append(roots, systemDataScanRoots(home));
    return roots;
}

namespace {

// Searches linearly for the first list of the category. A category absent from the lists yields a
// shared empty list built once, so the returned reference never dangles and appending it adds
// nothing.
const std::vector<URL>& rootsOf(const CategoryRootLists& lists, StorageCategoryID category) {
    static const platform::Everlasting<std::vector<URL>> none;
    const auto found = std::find_if(lists.begin(), lists.end(), [category](const auto& list) { return list.first == category; });
    return found == lists.end() ? *none : found->second;
}

}  // namespace

CategoryRootLists StorageDashboardService::categoryRootLists(const URL& home, const std::vector<URL>& gameRoots) const {
    CategoryRootLists lists;
    for (const auto category : allCases<StorageCategoryID>()) {
        if (category == StorageCategoryID::free) continue;
        // Games takes the roots the caller already has, so no marker discovery runs here. The
        // other categories are built without discovery, which only games would use.
        lists.emplace_back(category, category == StorageCategoryID::games ? gameRoots
                                                                         : categoryRootList(category, home, false));
    }
    return lists;
}

std::vector<URL> StorageDashboardService::systemDataExclusions(const URL& home, bool includeDiscovered) const {
    using enum StorageCategoryID;
    // Builds five categories' roots from the disk at this call, then hands them to
    // systemDataExclusionsOf; nothing is pruned.
    return systemDataExclusionsOf(home, {{documents, documentsRoots(home)},
                                         {communication, communicationRoots(home)},
                                         {development, developmentRoots(home)},
                                         {photos, photosRoots(home)},
                                         {games, gamesRoots(home, includeDiscovered)}});
}

std::vector<URL> StorageDashboardService::systemDataExclusionsOf(const URL& home, const CategoryRootLists& lists) {
    using enum StorageCategoryID;
    std::vector<URL> out;
    // These categories' roots are left out of system data so that, for example, ~/Library/Mail,
    // counted in communication, is not counted again under the home Library. After them come the
    // two cloud folders, the system app folders, /System/Volumes, /usr/local (also a development
    // root) and the quarantine folder.
    for (const auto category : {documents, communication, development, photos, games}) append(out, rootsOf(lists, category));
    append(out, underHome(home, {"Library/CloudStorage", "Library/Mobile Documents/com~apple~CloudDocs"}));
    for (const char* path : {"/System/Applications", "/System/Library/CoreServices/Applications", "/System/Volumes",
                             "/usr/local"}) {
        out.push_back(URL::folder(path));
    }
    out.push_back(QuarantineManager().baseURL());  // the real user's, whatever home is measured
    return out;
}

std::vector<URL> StorageDashboardService::documentsExclusions(const URL& home, bool includeDiscovered) const {
    using enum StorageCategoryID;
    // Unlike systemDataExclusions, this result is pruned, so duplicates and existing exclusions
    // nested in another are dropped before any walk uses them.
    return pruneOverlappingRoots(documentsExclusionsOf(home, {{photos, photosRoots(home)},
                                                              {communication, communicationRoots(home)},
                                                              {development, developmentRoots(home)},
                                                              {games, gamesRoots(home, includeDiscovered)}}));
}

std::vector<URL> StorageDashboardService::documentsExclusionsOf(const URL& home, const CategoryRootLists& lists) {
    using enum StorageCategoryID;
    std::vector<URL> out;
    // Roots of photos, communication, development and games are carved out of documents, together
    // with the application folders and the quarantine folder, so a game library under ~/Documents
    // counts once, in its own category.
    for (const auto category : {photos, communication, development, games}) append(out, rootsOf(lists, category));
    out.push_back(URL::folder("/System/Applications"));
    out.push_back(URL::folder("/System/Library/CoreServices/Applications"));
    out.push_back(home.appendingPathComponent("Applications", true));
    out.push_back(QuarantineManager().baseURL());  // the real user's, whatever home is measured
    return out;
}

StoragePlaces StorageDashboardService::storagePlaces(const URL& home, const CategoryRootLists& lists) {
    StoragePlaces places;
    // Every category root is added with its category first, then both exclusion lists with no
    // category. A path that appears in several lists is added once per list.
    for (const auto& [category, roots] : lists) {
        for (const auto& root : roots) places.add(root, category);
    }
    for (const auto& excluded : systemDataExclusionsOf(home, lists)) places.add(excluded, std::nullopt);
    for (const auto& excluded : documentsExclusionsOf(home, lists)) places.add(excluded, std::nullopt);
    return places;
}

}  // namespace pelko
