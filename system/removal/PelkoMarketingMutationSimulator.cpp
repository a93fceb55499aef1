/*
 * Imitates quarantine moves and removals for the marketing build without touching the disk.
 * quarantineMoveResult measures each distinct item and reports every one as moved. When asked, it
 * also records a session in a process-wide in-memory store guarded by a mutex. The other functions
 * list, remove or clear those sessions. removalReport marks every operation of a plan as succeeded
 * and records its quarantine moves as one session.
 */
#include "system/removal/PelkoMarketingMutationSimulator.hpp"

#include "platform/base/Everlasting.hpp"
#include "platform/base/UUID.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Root.hpp"
#include "platform/text/Localized.hpp"
#include "system/measurement/FileSizeCalculator.hpp"
#include "system/removal/QuarantinePermissions.hpp"

#include <algorithm>
#include <mutex>
#include <set>

namespace pelko {

namespace {

// A single process-wide instance, reached through shared(); lock must be held for every access to
// sessions.
struct SimulatedQuarantineStore {
    std::mutex lock;
    std::vector<QuarantineSession> sessions;

    static SimulatedQuarantineStore& shared() {
        static platform::Everlasting<SimulatedQuarantineStore> store;
        return *store;
    }
};

}  // namespace

bool PelkoMarketingMutationSimulator::isActive() {
    // Compared on each call; nothing is cached.
    return platform::Bundle::mainBundleIdentifier() == marketingBundleIdentifier;
}

QuarantineMoveResult PelkoMarketingMutationSimulator::quarantineMoveResult(
    const std::vector<URL>& urls, const std::string& appName, const std::optional<std::string>& appBundleID,
    AppCleanupMode mode, std::optional<QuarantineSource> source, bool recordSession) {
    std::set<URL> distinct;
    // The set drops duplicates and orders items by URL's ordering, so result.moved follows that
    // order rather than the input order.
    for (const auto& url : urls) distinct.insert(url.standardizedFileURL());
    const std::string id = platform::UUID().uuidString();
    // A path under the temporary folder that is never created.
    const URL session = URL::folder(fs::temporaryDirectory())
                            .appendingPathComponent("PelkoMarketingQuarantine", true)
                            .appendingPathComponent(id, true);
    const FileSizeCalculator calculator;
    QuarantineMoveResult result;
    std::vector<QuarantineEntry> entries;
    for (const auto& url : distinct) {
        const auto size = calculator.resourceSize(url, true, true);
        // Only positive sizes add to the total.
        if (size && size->allocatedBytes >= 1) result.totalBytes += size->allocatedBytes;
        auto status = fs::lstat(url.path());
        entries.push_back(QuarantineEntry{
            .originalPath = url.path(),
            .quarantinePath = session.appendingPathComponent(url.lastPathComponent()).path(),
            .size = size,
            .isDirectory = status ? status->isDirectory() : url.hasDirectoryPath(),
            .originalPermissions = QuarantinePermissions::captureOriginalPermissions(url),
        });
        result.moved.push_back(url);
    }
    // Every item counts as moved, so the moved bytes equal the total.
    result.movedBytes = result.totalBytes;
    // Nothing is recorded for an empty input or when recording is not asked for.
    if (recordSession && !entries.empty()) {
        QuarantineSession recorded{
            .manifest = QuarantineManifest{.id = id,
                                           .appName = appName,
                                           .appBundleID = appBundleID,
                                           .mode = mode,
                                           .source = source,
                                           .createdAt = std::chrono::system_clock::now(),
                                           .entries = std::move(entries)},
            .url = session,
        };
        auto& store = SimulatedQuarantineStore::shared();
        std::lock_guard lock(store.lock);
        // Any session with the same id is replaced rather than duplicated.
        std::erase_if(store.sessions, [&](const QuarantineSession& s) { return s.manifest.id == id; });
        store.sessions.push_back(std::move(recorded));
    }
    return result;
}

std::vector<QuarantineSession> PelkoMarketingMutationSimulator::simulatedQuarantineSessions() {
    auto& store = SimulatedQuarantineStore::shared();
    std::vector<QuarantineSession> copy;
    {
        std::lock_guard lock(store.lock);
        // Copied under the lock; sorting happens afterwards, outside it.
        copy = store.sessions;
    }
    // Newest first. stable_sort keeps insertion order for sessions created at the same moment.
    std::stable_sort(copy.begin(), copy.end(),
                     [](const auto& a, const auto& b) { return a.manifest.createdAt > b.manifest.createdAt; });
    return copy;
}

void PelkoMarketingMutationSimulator::removeSimulatedQuarantineSession(const std::string& id) {
    auto& store = SimulatedQuarantineStore::shared();
    std::lock_guard lock(store.lock);
    std::erase_if(store.sessions, [&](const QuarantineSession& s) { return s.manifest.id == id; });
}

void PelkoMarketingMutationSimulator::resetSimulatedQuarantineSessions() {
    auto& store = SimulatedQuarantineStore::shared();
    std::lock_guard lock(store.lock);
    store.sessions.clear();
}

RemovalExecutionReport PelkoMarketingMutationSimulator::removalReport(const AppRemovalPlanPreview& plan) {
    const auto startedAt = std::chrono::system_clock::now();
    std::vector<URL> quarantined;
    bool deletes = false;
    // URLs from every quarantine operation are gathered so they form one recorded session.
    for (const auto& operation : plan.operations) {
        if (operation.type == RemovalOperationType::moveToQuarantine) {
            quarantined.insert(quarantined.end(), operation.urls.begin(), operation.urls.end());
        }
        deletes = deletes || operation.type == RemovalOperationType::deleteItems;
    }
    if (!quarantined.empty()) {
        (void)quarantineMoveResult(quarantined, plan.app.name, plan.app.bundleID, plan.mode, plan.quarantineSource, true);
    }
    RemovalExecutionReport report;
    report.plan = plan;
    report.startedAt = startedAt;
    // Nothing runs, so the report shows zero duration.
    report.finishedAt = startedAt;
    for (const auto& operation : plan.operations) {
        // Each operation is reported as succeeded with the same simulation message.
        report.results.push_back(ExecutedOperationResult{
            .type = operation.type,
            .urls = operation.urls,
            .succeeded = true,
            .message = text::localized("Simulated in the Pelko Marketing build."),
        });
    }
    // Bytes are claimed only if the plan has a delete operation, and never below 0. For example, a
    // quarantine-only plan reports 0, and an estimate of -1 gives 0.
    report.reclaimedBytes = deletes ? std::max<std::int64_t>(plan.estimatedReclaimableAllocatedBytes, 0) : 0;
    return report;
}

}  // namespace pelko
