#include "system/removal/QuarantineStore.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Leftovers.hpp"
#include "platform/fs/Path.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/Localized.hpp"
#include "system/removal/PelkoMarketingMutationSimulator.hpp"
#include "system/removal/ProtectedItemsStore.hpp"
#include "system/removal/QuarantinePermissions.hpp"

#include <algorithm>

namespace pelko {

namespace {

using Simulator = PelkoMarketingMutationSimulator;

std::vector<std::string> visibleNames(const std::string& folder) {
    auto names = fs::listDirectory(folder);
    if (!names) return {};
    std::vector<std::string> out;
    for (auto& name : *names) {
        if (!fs::isHiddenName(name)) out.push_back(std::move(name));
    }
    return out;
}

/// The item an earlier restore of this entry moved out, when it still is exactly that item: its
/// file identity matches the mark, and it lies beside the original path (where restores put items).
std::optional<URL> markedItem(const QuarantineEntry& entry) {
    if (!entry.restoring) return std::nullopt;
    const auto& mark = *entry.restoring;
    if (fs::deletingLastPathComponent(fs::standardizePath(mark.path)) !=
        fs::deletingLastPathComponent(fs::standardizePath(entry.originalPath))) {
        return std::nullopt;
    }
    auto status = fs::lstat(mark.path);
    if (!status || status->device != mark.device || status->inode != mark.inode) return std::nullopt;
    return URL(mark.path, entry.isDirectory);
}

}  // namespace

QuarantineStore::QuarantineStore() : QuarantineStore(ProtectedItemsStore::shared()) {}

QuarantineStore::QuarantineStore(const ProtectedItemsStore& protectedItems, ManifestWriter writer)
    : protectedItems_(&protectedItems), writeManifest_(std::move(writer)) {
    if (!writeManifest_) {
        writeManifest_ = [manager = manager_](const QuarantineManifest& manifest, const URL& session) {
            return manager.writeManifest(manifest, session);
        };
    }
}

std::optional<QuarantineSession> QuarantineStore::session(const URL& url) const {
    if (Simulator::isActive()) {
        const URL wanted = url.standardizedFileURL();
        for (auto& s : listSessions()) {
            if (s.url.standardizedFileURL() == wanted) return s;
        }
        return std::nullopt;
    }
    auto manifest = manager_.loadManifest(manager_.manifestURL(url));
    if (!manifest) return std::nullopt;
    return QuarantineSession{.manifest = std::move(*manifest), .url = url};
}

std::vector<QuarantineSession> QuarantineStore::listSessions() const {
    if (Simulator::isActive()) return Simulator::simulatedQuarantineSessions();
    const URL base = manager_.baseURL();
    std::vector<QuarantineSession> sessions;
    if (!fs::exists(base.path())) return sessions;
    for (const auto& modeName : visibleNames(base.path())) {
        const URL modeFolder = base.appendingPathComponent(modeName, true);
        for (const auto& sessionName : visibleNames(modeFolder.path())) {
            const URL folder = modeFolder.appendingPathComponent(sessionName, true);
            if (auto manifest = manager_.loadManifest(manager_.manifestURL(folder))) {
                sessions.push_back(QuarantineSession{.manifest = std::move(*manifest), .url = folder});
            }
        }
    }
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const auto& a, const auto& b) { return a.manifest.createdAt > b.manifest.createdAt; });
    return sessions;
}

void QuarantineStore::finishInterruptedMoves() const {
    if (Simulator::isActive()) return;
    for (const auto& session : listSessions()) {
        for (const auto& entry : session.manifest.entries) {
            if (!manager_.entryRefusal(entry, session.url)) QuarantineManager::finishInterruptedMove(entry);
        }
    }
}

URL QuarantineStore::freeRestoreURL(const URL& original) {
    const URL parent = original.deletingLastPathComponent();
    const std::string extension = original.pathExtension();
    const std::string base = original.deletingPathExtension().lastPathComponent();
    const std::string suffix = extension.empty() ? std::string() : "." + extension;
    URL candidate = parent.appendingPathComponent(base + " (Quarantine)" + suffix, original.hasDirectoryPath());
    for (long n = 2; fs::exists(candidate.path(), false); ++n) {
        candidate = parent.appendingPathComponent(base + " (Quarantine " + std::to_string(n) + ")" + suffix,
                                                  original.hasDirectoryPath());
    }
    return candidate;
}

QuarantineRestoreResult QuarantineStore::restore(const QuarantineSession& session) const {
    QuarantineRestoreResult result;
    if (Simulator::isActive()) {
        Simulator::removeSimulatedQuarantineSession(session.manifest.id);
        result.restored = static_cast<std::int64_t>(session.manifest.entries.size());
        return result;
    }
    // Parents come back before what lies inside them.
    std::vector<std::pair<std::size_t, std::size_t>> order;  // (length, entry index)
    const auto& entries = session.manifest.entries;
    for (std::size_t i = 0; i < entries.size(); ++i) order.emplace_back(text::graphemeCount(entries[i].originalPath), i);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // The manifest as this restore leaves it: marks of moves under way come and go.
    QuarantineManifest manifest = session.manifest;
    bool marksChanged = false;

    // What moves of an earlier run, cut short, left is finished first, so that every place below
    // is seen as that run would have left it.
    for (const auto& entry : entries) {
        if (manager_.entryRefusal(entry, session.url)) continue;
        QuarantineManager::finishInterruptedMove(entry);
        // A restore across volumes leaves its copy's temporary folder beside the place it marked.
        if (entry.restoring) fs::removeStaleMoveLeftovers(fs::deletingLastPathComponent(entry.restoring->path));
    }

    // An item whose saved mode would stop its own move goes back relaxed and gets its mode after
    // the move; its move is marked in the manifest first, so that the next restore recognises the
    // item and sets the mode should this one end in between. The marks of all such items are
    // written together, before any move: one write, not one per item. An item an earlier restore
    // already put back keeps the mark that recognises it.
    std::vector<std::optional<platform::Error>> markUnwritten(entries.size());
    bool marked = false;
    for (const auto& [length, index] : order) {
        const auto& entry = entries[index];
        if (QuarantinePermissions::keepsItemMovable(entry.originalPermissions, entry.isDirectory) ||
            manager_.entryRefusal(entry, session.url) || markedItem(entry)) {
            continue;
        }
        const auto status = fs::lstat(entry.quarantinePath);
        if (!status) continue;
        const URL original(entry.originalPath, entry.isDirectory);
        const URL destination = fs::exists(original.path(), false) ? freeRestoreURL(original) : original;
        manifest.entries[index].restoring =
            QuarantineRestoreMark{.path = destination.path(), .device = status->device, .inode = status->inode};
        marked = true;
    }
    if (marked) {
        if (auto written = writeManifest_(manifest, session.url); written) {
            marksChanged = true;
        } else {
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (manifest.entries[i].restoring == entries[i].restoring) continue;
                manifest.entries[i].restoring = entries[i].restoring;
                markUnwritten[i] = written.error();
            }
        }
    }

    for (const auto& [length, index] : order) {
        const QuarantineEntry* entry = &entries[index];
        if (auto refusal = manager_.entryRefusal(*entry, session.url)) {
            result.failures.push_back(std::move(*refusal));
            continue;
        }
        const URL quarantined(entry->quarantinePath, entry->isDirectory);
        const URL original(entry->originalPath, entry->isDirectory);
        const bool inQuarantine = fs::exists(quarantined.path(), false);
        const bool atOriginal = fs::exists(original.path(), false);
        if (auto back = markedItem(*entry)) {
            // An earlier restore moved it and ended before its mode was set again, or, across
            // volumes, before the quarantined item was gone once its copy was in place.
            if (inQuarantine) {
                QuarantinePermissions::relaxPermissionsRecursively(quarantined);
                (void)fs::removeSettingAside(quarantined.path());
            }
            ++result.restored;
            if (back->path() != original.path()) result.renamed.push_back(back->path());
            if (!QuarantinePermissions::restorePermissions(entry->originalPermissions, *back)) {
                result.failures.push_back(text::localized("Couldn’t restore permissions: %@", {back->path()}));
            }
            manifest.entries[index].restoring.reset();
            marksChanged = true;
            continue;
        }
        if (!inQuarantine) {
            if (atOriginal) {
                ++result.restored;
            } else {
                result.failures.push_back(text::localized("Missing in Quarantine: %@", {entry->originalPath}));
            }
            continue;
        }
        if (const auto& unwritten = markUnwritten[index]) {
            // Moved without its mark, a restore cut short would leave it relaxed for good.
            result.failures.push_back(
                text::localized("Restore failed: %@: %@", {entry->originalPath, unwritten->localizedDescription()}));
            continue;
        }
        const URL destination = atOriginal ? freeRestoreURL(original) : original;
        auto& mark = manifest.entries[index].restoring;
        if (mark && mark->path != destination.path()) {
            // An earlier move of this restore took the place its mark names.
            mark->path = destination.path();
            if (auto written = writeManifest_(manifest, session.url); !written) {
                mark = entry->restoring;
                result.failures.push_back(
                    text::localized("Restore failed: %@: %@", {entry->originalPath, written.error().localizedDescription()}));
                continue;
            }
            marksChanged = true;
        }
        auto parent = fs::createDirectory(destination.deletingLastPathComponent().path(),
                                          fs::CreateDirectoryOptions{.withIntermediateDirectories = true, .mode = {}});
        if (!parent) {
            result.failures.push_back(
                text::localized("Restore failed: %@: %@", {entry->originalPath, parent.error().localizedDescription()}));
            continue;
        }
        // The saved mode goes on before the move wherever it cannot stop the move, so a restore cut
        // short never leaves the relaxed mode behind; the others were marked above.
        if (QuarantinePermissions::keepsItemMovable(entry->originalPermissions, entry->isDirectory)) {
            (void)QuarantinePermissions::restorePermissions(entry->originalPermissions, quarantined);
        } else {
            (void)QuarantinePermissions::relaxRootPermissions(quarantined);
        }
        // Across volumes the mark names the copy, which is what stands at the destination once in place.
        const fs::MoveOptions options{
            .replaceExisting = false,
            .beforePlacing = [&](const fs::MovedCopy& moved) -> fs::Result<void> {
                const auto before = mark;
                mark = QuarantineRestoreMark{.path = destination.path(), .device = moved.copy.device, .inode = moved.copy.inode};
                if (auto written = writeManifest_(manifest, session.url); !written) {
                    mark = before;
                    return written;
                }
                marksChanged = true;
                return {};
            },
        };
        auto moved = fs::move(quarantined.path(), destination.path(), options);
        if (!moved) {
            QuarantinePermissions::relaxPermissionsRecursively(quarantined);
            moved = fs::move(quarantined.path(), destination.path(), options);
        }
        if (!moved) {
            result.failures.push_back(
                text::localized("Restore failed: %@: %@", {entry->originalPath, moved.error().localizedDescription()}));
            continue;
        }
        ++result.restored;
        if (destination.path() != original.path()) result.renamed.push_back(destination.path());
        if (!QuarantinePermissions::restorePermissions(entry->originalPermissions, destination)) {
            result.failures.push_back(text::localized("Couldn’t restore permissions: %@", {destination.path()}));
        }
        if (mark) {
            mark.reset();
            marksChanged = true;
        }
    }

    const bool itemsLeft = std::any_of(entries.begin(), entries.end(),
                                       [](const auto& e) { return fs::exists(e.quarantinePath, false); });
    if (!manager_.isSessionFolder(session.url)) return result;
    QuarantineManager::removeLeftoverManifestWrites(session.url);
    // Anything the manifest does not list (a half-finished writer's item, a stray file) keeps the
    // folder: deleting it would lose that item with no listing left to find it.
    if (!itemsLeft && QuarantineManager::removeSessionIfEmpty(session.url).ok()) return result;
    if (marksChanged) (void)writeManifest_(manifest, session.url);
    return result;
}

bool QuarantineStore::purge(const QuarantineSession& session) const {
    if (Simulator::isActive()) {
        Simulator::removeSimulatedQuarantineSession(session.manifest.id);
        return true;
    }
    const std::string folder = session.url.path();
    if (!fs::exists(folder, false)) return true;
    if (!manager_.isSessionFolder(session.url)) return false;
    const auto loaded = protectedItems_->loadResult();
    if (loaded.isCorrupt) return false;
    if (!ProtectionEvaluator{loaded.rules}.blockingDecisions({session.url}).empty()) return false;
    if (fs::removeAll(folder)) return true;
    QuarantinePermissions::relaxPermissionsRecursively(session.url);
    return fs::removeAll(folder).ok();
}

}  // namespace pelko
