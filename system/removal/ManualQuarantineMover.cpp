/*
 * Moves hand-picked items into a new quarantine session folder and records them in a manifest.
 * Items are de-duplicated, checked against the protected-items guard and against Pelko's own
 * files, then measured and listed in the manifest before anything moves. Each item is then moved
 * and re-measured, and its permissions are locked down, with progress reported after every item.
 * The final manifest rewrite decides the outcome: if it fails, the moved items are put back,
 * newest first. In the marketing build everything is simulated instead.
 */
#include "system/removal/ManualQuarantineMover.hpp"

#include "models/PelkoIPC.hpp"
#include "platform/base/UUID.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/text/Localized.hpp"
#include "system/measurement/EmptyFolderCleaner.hpp"
#include "system/measurement/FileSizeCalculator.hpp"
#include "system/removal/PelkoMarketingMutationSimulator.hpp"
#include "system/removal/QuarantineManager.hpp"
#include "system/removal/QuarantinePermissions.hpp"
#include "system/removal/QuarantineStore.hpp"
#include "system/removal/RemovalExecutor.hpp"

#include <set>

namespace pelko {

namespace {

// entryIndex points into manifest.entries, since the entries vector is moved into the manifest.
// estimatedBytes is the fallback when the item cannot be measured after its move.
struct PlannedMove {
    URL sourceURL;
    URL destinationURL;
    std::size_t entryIndex = 0;
    std::int64_t estimatedBytes = 0;
};

// Unknown, zero or negative sizes count as 0, so they never lower a total.
std::int64_t allocatedAtLeastOne(const std::optional<SizeInfo>& size) {
    return size && size->allocatedBytes >= 1 ? size->allocatedBytes : 0;
}

}  // namespace

ManualQuarantineMover::ManualQuarantineMover() : protectedMutationGuard_() {}

QuarantineMoveResult ManualQuarantineMover::moveToQuarantine(const std::vector<URL>& urls, const std::string& appName,
                                                             AppCleanupMode mode, QuarantineSource source,
                                                             const Progress& progress) const {
    // Does nothing when no progress callback was given.
    const auto report = [&](std::int64_t i, std::int64_t n, std::int64_t bytes, std::int64_t total,
                            std::optional<std::string> path) {
        if (progress) progress(QuarantineMoveProgress{i, n, bytes, total, std::move(path)});
    };
    if (PelkoMarketingMutationSimulator::isActive()) {
        // The simulated result records an in-memory session. A single progress report at n of n
        // follows.
        auto result = PelkoMarketingMutationSimulator::quarantineMoveResult(urls, appName, std::nullopt, mode, source, true);
        const auto n = static_cast<std::int64_t>(result.moved.size());
        report(n, n, result.totalBytes, result.totalBytes, std::nullopt);
        return result;
    }

    // The same item named twice (e.g. once with a "." in its path) is moved once.
    std::vector<URL> items;
    std::set<std::string> seen;
    for (const auto& url : urls) {
        URL standardized = url.standardizedFileURL();
        // Only the first URL with a given standardized path is kept, and input order is kept.
        if (seen.insert(standardized.path()).second) items.push_back(std::move(standardized));
    }
    QuarantineMoveResult result;
    if (items.empty()) return result;

    const auto validation = protectedMutationGuard_.validate(items);
    // A blocked validation refuses the whole request with one failure message, before any session
    // exists.
    if (validation.isBlocked()) {
        result.failures.push_back(ProtectedItemsMutationGuard::failureMessage(validation));
        return result;
    }

    QuarantineStore().finishInterruptedMoves();
    const QuarantineManager manager;
    // Standardized so the descendant test at the cleanup step compares like with like.
    const URL home = URL::folder(fs::homeDirectory()).standardizedFileURL();
    auto sessionOrError = manager.createSessionDirectory(mode);
    if (!sessionOrError) {
        result.failures.push_back(
            text::localized("Couldn’t create quarantine: %@", {sessionOrError.error().localizedDescription()}));
        return result;
    }
    const URL session = *sessionOrError;

    const FileSizeCalculator calculator;
    std::vector<QuarantineEntry> entries;
    std::vector<PlannedMove> plan;
    std::int64_t total = 0;
    for (const auto& item : items) {
        auto status = fs::lstat(item.path());
        if (!status) continue;  // missing items are no failure
        // A refused item adds a failure but does not stop the others.
        if (manager.touchesPelkoFiles(item)) {
            result.failures.push_back(text::localized(
                "Couldn’t quarantine %@: it is or holds Pelko’s own files, which stay where they are.", {item.path()}));
            continue;
        }
        const URL destination = QuarantineManager::quarantineDestination(item, session, home);
        // Measured before the move; used for the total and as a fallback later.
        const std::int64_t estimate = allocatedAtLeastOne(calculator.resourceSize(item, true, true));
        total += estimate;
        entries.push_back(QuarantineEntry{
            .originalPath = item.path(),
            .quarantinePath = destination.path(),
            .size = std::nullopt,
            .isDirectory = status->isDirectory(),
            .originalPermissions = QuarantinePermissions::captureOriginalPermissions(item),
        });
        // The entry was just appended, so its index is size() - 1.
        plan.push_back(PlannedMove{item, destination, entries.size() - 1, estimate});
    }
    // Nothing to move: the fresh session folder is removed if it is empty and no manifest is
    // written.
    if (plan.empty()) {
        (void)QuarantineManager::removeSessionIfEmpty(session);
        return result;
    }
    const auto n = static_cast<std::int64_t>(plan.size());
    report(0, n, 0, total, std::nullopt);

    QuarantineManifest manifest{
        .id = platform::UUID().uuidString(),
        .appName = appName,
        .appBundleID = platform::Bundle::mainBundleIdentifier(),
        .mode = mode,
        .source = source,
        .createdAt = std::chrono::system_clock::now(),
        .entries = std::move(entries),
    };
    // This first manifest lists every planned item before any move. If it cannot be written,
    // nothing has moved, so only the failure and the estimated total are returned.
    if (auto written = manager.writeManifest(manifest, session); !written) {
        (void)QuarantineManager::removeSessionIfEmpty(session);
        result.failures.push_back(
            text::localized("Couldn’t write manifest: %@", {written.error().localizedDescription()}));
        result.totalBytes = total;
        return result;
    }

    std::vector<const PlannedMove*> movedPlans;
    std::int64_t i = 0;
    for (const auto& move : plan) {
        ++i;
        // If the parent folders cannot be created, that error stands in for the move's result.
        auto parent = fs::createDirectory(move.destinationURL.deletingLastPathComponent().path(),
                                          fs::CreateDirectoryOptions{.withIntermediateDirectories = true, .mode = {}});
        // Across volumes the entry also names the copy and the original just before the copy goes
        // in place, so that the original an ended process left can be told and removed.
        auto& entry = manifest.entries[move.entryIndex];
        const fs::MoveOptions options{
            .replaceExisting = false,
            .beforePlacing = [&](const fs::MovedCopy& moved) {
                // The manifest on disk gains a moving mark for this entry, and the write's result
                // is handed back to fs::move.
                entry.moving = QuarantineManager::moveMark(moved);
                return manager.writeManifest(manifest, session);
            },
        };
        auto moved = parent ? fs::move(move.sourceURL.path(), move.destinationURL.path(), options) : parent;
        // Cleared after every attempt, so the final manifest carries no moving marks.
        entry.moving.reset();
        if (!moved) {
            result.failures.push_back(text::localized("Quarantine failed: %@: %@",
                                                      {move.sourceURL.path(), moved.error().localizedDescription()}));
        } else {
            result.moved.push_back(move.sourceURL);
            movedPlans.push_back(&move);
            // Only items under home get empty-parent cleanup. Home is added to the stops so it is
            // never removed itself.
            if (fs::isSameOrDescendant(move.sourceURL.path(), home.path())) {
                // The removal executor's stops: folders such as ~/Desktop stay even when emptied.
                auto stops = RemovalExecutor::cleanupStops(move.sourceURL);
                stops.push_back(home);
                (void)EmptyFolderCleaner().removeEmptyAncestors(move.sourceURL, stops);
            }
            // Measured before mode 0 is set, which would hide the item from the measurement.
            const auto size = calculator.resourceSize(move.destinationURL, true, true);
            auto status = fs::lstat(move.destinationURL.path());
            (void)QuarantinePermissions::applyQuarantinePermissions(move.destinationURL);
            entry.size = size;
            entry.isDirectory = status && status->isDirectory();
            // If measuring fails, the estimate is used; for example, an estimate of 4096 adds
            // 4096. A value below 1 adds nothing.
            const std::int64_t bytes = size ? size->allocatedBytes : move.estimatedBytes;
            if (bytes >= 1) result.movedBytes += bytes;
        }
        // Reported after each item, whether it moved or failed.
        report(i, n, result.movedBytes, total, move.sourceURL.path());
    }

    if (!result.moved.empty()) {
        // This final write stores the measured sizes and directory flags.
        if (auto written = manager.writeManifest(manifest, session); !written) {
            result.failures.push_back(
                text::localized("Couldn’t write manifest: %@", {written.error().localizedDescription()}));
            // No manifest that lists them may be left: put the moved items back where they were.
            std::vector<URL> stillMoved;
            std::int64_t stillMovedBytes = 0;
            // Undone in reverse order of the moves.
            for (auto it = movedPlans.rbegin(); it != movedPlans.rend(); ++it) {
                const auto& move = **it;
                if (QuarantineManager::putBack(move.destinationURL, move.sourceURL,
                                               manifest.entries[move.entryIndex].originalPermissions)) {
                    continue;
                }
                result.failures.push_back(text::localized("Couldn’t put back %@; it stays in %@",
                                                          {move.sourceURL.path(), move.destinationURL.path()}));
                // Inserting at the front restores move order, despite the reverse walk.
                stillMoved.insert(stillMoved.begin(), move.sourceURL);
                // Uses the size measured after the move; an unmeasured item counts 0.
                stillMovedBytes += allocatedAtLeastOne(manifest.entries[move.entryIndex].size);
            }
            result.moved = std::move(stillMoved);
            result.movedBytes = stillMovedBytes;
            // If every item went back, the session folder is removed if it is empty.
            if (result.moved.empty()) (void)QuarantineManager::removeSessionIfEmpty(session);
        }
        // Others are told only when some item really stays in quarantine.
        if (!result.moved.empty()) PelkoIPC::postQuarantineDidChange();
    } else {
        (void)QuarantineManager::removeSessionIfEmpty(session);
    }
    report(n, n, result.movedBytes, total, std::nullopt);
    result.totalBytes = total;
    // sessionURL stays empty unless at least one item was moved.
    if (!result.moved.empty()) result.sessionURL = session;
    return result;
}

}  // namespace pelko
