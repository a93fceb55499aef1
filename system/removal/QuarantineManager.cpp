#include "system/removal/QuarantineManager.hpp"

#include "platform/base/UUID.hpp"
#include "platform/fs/DirectoryEnumerator.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Leftovers.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/TreeWalker.hpp"
#include "platform/fs/WalkRoot.hpp"
#include "platform/json/Coding.hpp"
#include "platform/text/Localized.hpp"
#include "system/removal/QuarantinePermissions.hpp"

#include <cerrno>
#include <chrono>

namespace pelko {

namespace {

URL homeURL() { return URL::folder(fs::homeDirectory()); }

/// The path with every link resolved, so checks see where an operation really lands; none when the
/// links cannot be resolved (a loop), which every check treats as a refusal.
std::optional<std::string> physicalPath(std::string_view path) {
    auto resolved = fs::resolveSymlinks(path);
    if (!resolved) return std::nullopt;
    return resolved.value();
}
std::optional<std::string> physicalPath(const URL& url) { return physicalPath(url.standardizedFileURL().path()); }

bool isStrictlyInside(std::string_view path, std::string_view folder) {
    return path != folder && fs::isSameOrDescendant(path, folder);
}

std::int64_t nanosecondsSinceEpoch(fs::FileStatus::TimePoint t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

/// Removes the stale move leftovers in every folder of a session, without entering the leftovers.
void removeStaleMoveLeftovers(const URL& sessionURL) {
    std::vector<std::string> folders{sessionURL.path()};
    fs::DirectoryEnumerator walk(sessionURL.path(), fs::DirectoryEnumeratorOptions{.recursive = true,
                                                                                   .skipsHiddenFiles = false,
                                                                                   .skipsPackageDescendants = false,
                                                                                   .errorHandler = {}});
    while (const auto* entry = walk.next()) {
        if (!entry->isDirectory()) continue;
        if (fs::isMoveLeftover(entry->name)) {
            walk.skipDescendants();
            continue;
        }
        folders.push_back(entry->path);
    }
    for (const auto& folder : folders) fs::removeStaleMoveLeftovers(folder);
}

/// Whether the original folder holds what its copy holds: the same names, each of the same type,
/// and each entry but a folder of the same size and modification date (which the copy keeps). A
/// folder's size is its file system's. Sockets are left out, as the move leaves them out of the
/// copy. A tree that cannot be read whole counts as different.
bool holdsWhatTheCopyHolds(const fs::WalkRoot& original, const fs::WalkRoot& copy) {
    auto originalWalk = fs::TreeWalker::open(original);
    auto copyWalk = fs::TreeWalker::open(copy);
    if (!originalWalk || !copyWalk) return false;
    // The next entry of a walk to compare, or none at its end; `readable` turns false on an entry
    // whose facts are missing or a folder that could not be listed.
    bool readable = true;
    const auto next = [&readable](fs::TreeWalker& walk, bool skipsSockets) -> const fs::TreeWalkEntry* {
        while (const fs::TreeWalkEntry* entry = walk.read()) {
            if (entry->info == fs::TreeWalkInfo::directoryPostorder) continue;
            if (!entry->hasStat || entry->errorNumber != 0 || entry->info == fs::TreeWalkInfo::directoryCycle) {
                readable = false;
                return nullptr;
            }
            if (skipsSockets && entry->status.type == fs::FileType::socket) continue;
            return entry;
        }
        return nullptr;
    };
    for (;;) {
        const fs::TreeWalkEntry* mine = next(*originalWalk, true);
        const fs::TreeWalkEntry* copied = next(*copyWalk, false);
        if (!readable) return false;
        if (!mine || !copied) return !mine && !copied && originalWalk->readError() == 0 && copyWalk->readError() == 0;
        if (mine->path.substr(original.path().size()) != copied->path.substr(copy.path().size())) return false;
        if (mine->status.type != copied->status.type) return false;
        if (!mine->status.isDirectory() && (mine->status.size != copied->status.size ||
                                            mine->status.modificationDate != copied->status.modificationDate)) {
            return false;
        }
    }
}

}  // namespace

URL QuarantineManager::baseURL() const { return homeURL().appendingPathComponent(relativeBasePath, true); }

URL QuarantineManager::pelkoSupportURL() {
    return homeURL().appendingPathComponent("Library/Application Support/Pelko", true);
}

fs::Result<void> QuarantineManager::ensureBaseExists() const {
    return fs::createDirectory(baseURL().path(), fs::CreateDirectoryOptions{.withIntermediateDirectories = true, .mode = {}});
}

fs::Result<URL> QuarantineManager::createSessionDirectory(const AppRemovalPlanPreview& plan) const {
    return createSessionDirectory(plan.mode);
}

fs::Result<URL> QuarantineManager::createSessionDirectory(AppCleanupMode mode) const {
    if (auto made = ensureBaseExists(); !made) return made.error();
    const URL session =
        baseURL().appendingPathComponent(toString(mode), true).appendingPathComponent(platform::UUID().uuidString(), true);
    auto made = fs::createDirectory(session.path(), fs::CreateDirectoryOptions{.withIntermediateDirectories = true, .mode = {}});
    if (!made) return made.error();
    return session;
}

URL QuarantineManager::manifestURL(const URL& sessionURL) const {
    return sessionURL.appendingPathComponent(manifestFileName, false);
}

fs::Result<void> QuarantineManager::writeManifest(const QuarantineManifest& manifest, const URL& sessionURL) const {
    std::string text;
    try {
        text = json::encode(manifest);
    } catch (const json::EncodingError& e) {
        return platform::Error{.domain = platform::Error::cocoaDomain, .code = 4866, .description = e.what(), .underlying = {}};
    }
    return fs::writeFile(manifestURL(sessionURL).path(), text, fs::WriteOptions{.atomic = true, .mode = 0644});
}

std::optional<QuarantineManifest> QuarantineManager::loadManifest(const URL& manifestFileURL) const {
    auto text = fs::readFile(manifestFileURL.path());
    if (!text) return std::nullopt;
    try {
        return json::decode<QuarantineManifest>(*text);
    } catch (const json::DecodingError&) {
        return std::nullopt;
    }
}

URL QuarantineManager::quarantineDestination(const URL& item, const URL& sessionURL, const URL& home) {
    const std::string homePath = home.standardizedFileURL().path();
    const std::string itemPath = item.standardizedFileURL().path();
    const bool isDirectory = item.hasDirectoryPath();
    if (fs::isSameOrDescendant(itemPath, homePath)) {
        std::string relative = itemPath.substr(std::min(homePath.size(), itemPath.size()));
        while (!relative.empty() && relative.front() == '/') relative.erase(relative.begin());
        while (!relative.empty() && relative.back() == '/') relative.pop_back();
        if (relative.empty()) relative = item.lastPathComponent();
        return sessionURL.appendingPathComponent(relative, isDirectory);
    }
    std::string name = item.lastPathComponent();
    if (name.empty() || name == "/") name = platform::UUID().uuidString();
    return sessionURL.appendingPathComponent(externalFolderName, true)
        .appendingPathComponent(platform::UUID().uuidString() + "-" + name, isDirectory);
}

bool QuarantineManager::isSessionFolder(const URL& sessionURL) const {
    const auto base = physicalPath(baseURL());
    const auto session = physicalPath(sessionURL);
    if (!base || !session || !isStrictlyInside(*session, *base)) return false;
    // root/<mode>/<session>: exactly two levels down, so no mode folder or root passes as a session.
    return fs::pathComponents(*session).size() == fs::pathComponents(*base).size() + 2;
}

std::optional<std::string> QuarantineManager::entryRefusal(const QuarantineEntry& entry, const URL& sessionURL) const {
    if (!isSessionFolder(sessionURL)) {
        return text::localized("Refused: %@ is not a quarantine session folder.", {sessionURL.path()});
    }
    const auto& original = entry.originalPath;
    const auto components = fs::pathComponents(original);
    const bool plainOriginal = !original.empty() && original.front() == '/' && components.size() > 1 &&
                               std::none_of(components.begin(), components.end(),
                                            [](const std::string& c) { return c == "." || c == ".."; });
    if (!plainOriginal) {
        return text::localized("Refused: the original path %@ is not a plain absolute path.", {original});
    }
    const std::string session = sessionURL.standardizedFileURL().path();
    const std::string quarantined = fs::standardizePath(entry.quarantinePath);
    // The item itself may be a link (it is moved as one); what lies above it must not lead out.
    const bool inside = !entry.quarantinePath.empty() && entry.quarantinePath.front() == '/' &&
                        isStrictlyInside(quarantined, session) &&
                        [&] {
                            const auto parent = physicalPath(fs::deletingLastPathComponent(quarantined));
                            const auto folder = physicalPath(sessionURL);
                            return parent && folder && fs::isSameOrDescendant(*parent, *folder);
                        }();
    if (!inside) {
        return text::localized("Refused: %@ does not lie inside its quarantine session.", {entry.quarantinePath});
    }
    return std::nullopt;
}

fs::Result<void> QuarantineManager::putBack(const URL& quarantined, const URL& original,
                                           std::optional<std::int64_t> permissions) {
    auto parent = fs::createDirectory(original.deletingLastPathComponent().path(),
                                      fs::CreateDirectoryOptions{.withIntermediateDirectories = true, .mode = {}});
    if (!parent) return parent;
    // As a restore does: the saved mode first where it cannot stop the move, so an item never
    // comes back relaxed.
    const auto status = fs::lstat(quarantined.path());
    if (status && QuarantinePermissions::keepsItemMovable(permissions, status->isDirectory())) {
        (void)QuarantinePermissions::restorePermissions(permissions, quarantined);
    } else {
        (void)QuarantinePermissions::relaxRootPermissions(quarantined);
    }
    if (auto moved = fs::move(quarantined.path(), original.path()); !moved) return moved;
    (void)QuarantinePermissions::restorePermissions(permissions, original);
    return {};
}

void QuarantineManager::removeLeftoverManifestWrites(const URL& sessionURL) {
    auto names = fs::listDirectory(sessionURL.path());
    if (!names) return;
    for (const auto& name : *names) {
        if (fs::isAtomicWriteLeftover(name, manifestFileName)) {
            (void)fs::remove(sessionURL.appendingPathComponent(name, false).path());
        }
    }
}

bool QuarantineManager::holdsOnlyManifestAndEmptyFolders(const URL& sessionURL) {
    const std::string manifest = QuarantineManager().manifestURL(sessionURL).path();
    bool unreadable = false;
    fs::DirectoryEnumerator walk(sessionURL.path(), fs::DirectoryEnumeratorOptions{
                                                        .recursive = true,
                                                        .skipsHiddenFiles = false,
                                                        .skipsPackageDescendants = false,
                                                        .errorHandler = [&](const std::string&, const platform::Error&) {
                                                            unreadable = true;
                                                            return false;
                                                        },
                                                    });
    while (const auto* entry = walk.next()) {
        if (!entry->isDirectory() && entry->path != manifest) return false;
    }
    return !unreadable && !walk.hadError();
}

fs::Result<void> QuarantineManager::removeSessionIfEmpty(const URL& sessionURL) {
    removeLeftoverManifestWrites(sessionURL);
    removeStaleMoveLeftovers(sessionURL);
    if (!holdsOnlyManifestAndEmptyFolders(sessionURL)) return platform::Error::posix(ENOTEMPTY);
    return fs::removeAll(sessionURL.path());
}

QuarantineMoveMark QuarantineManager::moveMark(const fs::MovedCopy& moved) {
    return QuarantineMoveMark{
        .originalDevice = moved.source.device,
        .originalInode = moved.source.inode,
        .originalChanged = nanosecondsSinceEpoch(moved.source.statusChangeDate),
        .copyDevice = moved.copy.device,
        .copyInode = moved.copy.inode,
    };
}

void QuarantineManager::finishInterruptedMove(const QuarantineEntry& entry) {
    const std::string quarantined = fs::standardizePath(entry.quarantinePath);
    const auto copy = fs::lstat(quarantined);
    // A copy not (or only just) in place leaves its temporary folder beside the place meant for it.
    if (!copy || entry.moving) fs::removeStaleMoveLeftovers(fs::deletingLastPathComponent(quarantined));
    if (!entry.moving) return;
    const std::string original = fs::standardizePath(entry.originalPath);
    const auto& mark = *entry.moving;
    if (copy && copy->device == mark.copyDevice && copy->inode == mark.copyInode) {
        // Checked again on the item held as it is set aside: its folder may be one others write.
        const auto isOriginal = [&](const fs::FileStatus& status) {
            return status.device == mark.originalDevice && status.inode == mark.originalInode &&
                   nanosecondsSinceEpoch(status.statusChangeDate) == mark.originalChanged;
        };
        // A change deep inside a folder leaves the folder's own change date as it was: what it holds
        // is compared with the copy, on the folder held once, so the check and the walk see the
        // same item. A change in the moment between that and setting it aside is not seen.
        const auto holdsNothingNewer = [&](const fs::FileStatus& status) {
            if (!status.isDirectory()) return true;  // its own change date tells any change of it
            auto held = fs::WalkRoot::open(original);
            auto placed = fs::WalkRoot::open(quarantined);
            return held && placed && isOriginal(held->status()) && placed->status().device == mark.copyDevice &&
                   placed->status().inode == mark.copyInode && holdsWhatTheCopyHolds(*held, *placed);
        };
        if (const auto status = fs::lstat(original); status && isOriginal(*status) && holdsNothingNewer(*status)) {
            (void)fs::removeSettingAside(original, isOriginal);
        }
        (void)QuarantinePermissions::applyQuarantinePermissions(URL(quarantined, entry.isDirectory));
    }
    // An original set aside for removal once its copy was in place.
    fs::removeStaleMoveLeftovers(fs::deletingLastPathComponent(original));
}

bool QuarantineManager::touchesPelkoFiles(const URL& item) const {
    const auto related = [](std::string_view a, std::string_view b) {
        return fs::isSameOrDescendant(a, b) || fs::isSameOrDescendant(b, a);
    };
    const URL support = pelkoSupportURL();
    if (related(item.standardizedFileURL().path(), support.standardizedFileURL().path())) return true;
    const auto physicalItem = physicalPath(item);
    const auto physicalSupport = physicalPath(support);
    // An item whose links cannot be resolved is refused rather than guessed about.
    return !physicalItem || !physicalSupport || related(*physicalItem, *physicalSupport);
}

}  // namespace pelko
