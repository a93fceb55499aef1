// Small root rules: other users' homes, cloud folders and the links inside them, hidden home
// entries, and how vendor roots join a fixed list.
#include "core/storage/StorageDashboardService.hpp"
#include "core/storage/detail/PartitionClassification.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/text/Folding.hpp"

#include <algorithm>

namespace pelko {

// Lists /Users entries that lstat shows as real directories, so links are skipped. Hidden names,
// the home's own name, Shared and Guest are left out, and an unreadable /Users gives an empty
// list.
std::vector<URL> StorageDashboardService::otherUserHomeFolders(const URL& home) const {
    std::vector<URL> out;
    auto names = fs::listDirectory("/Users");
    if (!names) return out;
    const auto homeName = home.lastPathComponent();
    for (const auto& name : *names) {
        if (fs::isHiddenName(name) || name == homeName || name == "Shared" || name == "Guest") continue;
        const auto path = fs::appendingPathComponent("/Users", name);
        const auto status = fs::lstat(path);
        if (status && status->isDirectory()) out.push_back(URL::folder(path));
    }
    return out;
}

// For a cloud location or ubiquitous root, returns the direct children whose canonical path
// differs from their standardized path. They must resolve outside the root but onto, into or
// around one of the other linked roots.
std::vector<URL> StorageDashboardService::cloudLinkedChildren(const URL& root, const std::vector<URL>& linkedRoots) const {
    if (!isCloudStorageLocation(root) && !isUbiquitousItem(root)) return {};
    auto names = fs::listDirectory(root.path());
    if (!names) return {};
    const auto rootStd = standardizedPath(root);
    const auto rootRes = canonicalPath(root);
    std::vector<std::string> targets;
    for (const auto& linked : linkedRoots) {
        auto stdPath = standardizedPath(linked);
        auto res = canonicalPath(linked);
        // The root itself is not a target. Each other linked root is matched under both its
        // standardized and its canonical path.
        if (stdPath == rootStd || res == rootRes) continue;
        targets.push_back(std::move(stdPath));
        targets.push_back(std::move(res));
    }
    std::vector<URL> out;
    for (const auto& name : *names) {
        if (fs::isHiddenName(name)) continue;
        const auto childPath = fs::appendingPathComponent(root.path(), name);
        const auto status = fs::lstat(childPath);
        const URL child(childPath, status && status->isDirectory());
        const auto cs = standardizedPath(child);
        const auto cr = canonicalPath(child);
        if (cr == cs) continue;  // only links (or items behind one) can reach another root
        // A child that resolves back inside the root is not a crossing, under either spelling of
        // the root.
        if (fs::isSameOrDescendant(cr, rootStd) || fs::isSameOrDescendant(cr, rootRes)) continue;
        const bool reachesLinkedRoot = std::any_of(targets.begin(), targets.end(), [&cr](const std::string& w) {
            // Both directions count: the child's target lies inside a linked root, or it contains
            // one.
            return fs::isSameOrDescendant(cr, w) || fs::isSameOrDescendant(w, cr);
        });
        if (reachesLinkedRoot) out.push_back(child);
    }
    return out;
}

bool StorageDashboardService::isCloudStorageLocation(const URL& url) const {
    // Checks both the standardized and the resolved path, so a link pointing into either cloud
    // folder also counts.
    const auto homePath = home().path();
    const std::string prefixes[] = {homePath + "/Library/CloudStorage", homePath + "/Library/Mobile Documents"};
    // A plain prefix, without a "/" boundary: a sibling named "CloudStorageBackup" counts too.
    for (const auto& path : {standardizedPath(url), canonicalPath(url)}) {
        for (const auto& prefix : prefixes) {
            if (text::hasPrefix(path, prefix)) return true;
        }
    }
    return false;
}

bool StorageDashboardService::isUbiquitousItem(const URL& url) {
    const auto status = fs::lstat(url.path());
    // Reads the ubiquitous flag from a resource snapshot of the item's lstat status. A missing
    // item is not ubiquitous.
    return status && FileSizeCalculator::resourceSnapshot(*status, std::nullopt).isUbiquitous;
}

std::optional<std::string> StorageDashboardService::hiddenHomeTopLevelName(const URL& url, const URL& home) {
    const auto path = standardizedPath(url);
    const auto name = hiddenTopLevelName(path, standardizedPath(home));
    // Returns the hidden top-level entry name of url under home as an owned string, or nothing.
    return name ? std::optional<std::string>(*name) : std::nullopt;
}

std::vector<URL> StorageDashboardService::mergingRoots(const std::vector<URL>& base, const std::vector<URL>& extra) {
    // With nothing extra, the base list comes back as it is, without the canonical-path
    // deduplication done below.
    if (extra.empty()) return base;
    auto list = base;
    std::vector<std::string> listed = standardizedPaths(list);
    for (const auto& root : extra) {
        const auto path = standardizedPath(root);
        const bool overlaps = std::any_of(listed.begin(), listed.end(), [&path](const std::string& other) {
            return fs::isSameOrDescendant(path, other) || fs::isSameOrDescendant(other, path);
        });
        if (overlaps) continue;  // the narrower fixed root wins over a vendor root around it
        list.push_back(root);
        listed.push_back(path);
    }
    // Overlap is judged on standardized paths. This last pass also removes roots that only
    // coincide once links are resolved.
    return droppingDuplicatesByCanonicalPath(list);
}

}  // namespace pelko
