/*
 * Judges the two "storage runtime" lines. watcher loads the dirty-state journal from its default
 * place, waiting only a bounded time for its lock, and judgeWatcher then checks the loaded state
 * in a fixed order. cache only stats the snapshot file and never reads it. Each result is a state,
 * a short summary and an optional detail, which categoryText builds from the journal's dirty
 * categories.
 */
#include "cli/kit/PelkoCLIRuntimeDiagnosis.hpp"

#include <algorithm>
#include <vector>

#include "cli/kit/PelkoCLIByteFormatter.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Root.hpp"
#include "platform/json/DateCoding.hpp"
#include "system/measurement/PelkoStorageDirtyStateStore.hpp"

namespace pelko {

namespace {

using State = PelkoCLIRuntimeDiagnostic::State;

/// "dirty: apps, photos" (free left out, identifiers sorted) or "no dirty categories".
std::string categoryText(const PelkoStorageDirtyState& state) {
    std::vector<std::string> names;
    for (const auto category : state.dirtyCategories()) {
        // The free category is never listed.
        if (category != StorageCategoryID::free) names.emplace_back(toString(category));
    }
    if (names.empty()) return "no dirty categories";
    // Sorting makes the text independent of the set's order: {photos, apps} yields "dirty: apps,
    // photos".
    std::sort(names.begin(), names.end());
    std::string text = "dirty: ";
    // A ", " separator goes before every name except the first.
    for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + names[i];
    return text;
}

}  // namespace

PelkoCLIRuntimeDiagnostics PelkoCLIRuntimeDiagnosis::diagnose(bool agentRunning, Date now,
                                                              std::chrono::milliseconds lockWait) {
    return {watcher(agentRunning, now, lockWait), cache()};
}

PelkoCLIRuntimeDiagnostic PelkoCLIRuntimeDiagnosis::watcher(bool agentRunning, Date now,
                                                            std::chrono::milliseconds lockWait) {
    // When the agent is not running nothing is read and the result is only a warning.
    if (!agentRunning) return {State::warning, "agent not running", std::nullopt};
    const auto url = PelkoStorageDirtyStateStore::defaultURL();
    if (!url) return {State::unavailable, "state path unavailable", std::nullopt};
    PelkoStorageDirtyStateStore store(*url);
    const auto state = store.load(lockWait);
    // An empty load result, which per the header also covers a lock wait that ran out, is reported
    // as not initialized, with the journal path as detail.
    if (!state) return {State::unavailable, "not initialized", url->path()};
    return judgeWatcher(*state, now);
}

PelkoCLIRuntimeDiagnostic PelkoCLIRuntimeDiagnosis::judgeWatcher(const PelkoStorageDirtyState& state, Date now) {
    const std::string categories = categoryText(state);
    // The schema check comes first, so an unsupported journal is never judged on its timestamps.
    if (state.schemaVersion != supportedSchemaVersion) {
        return {State::warning, "incompatible state", "schema " + std::to_string(state.schemaVersion) + "; " + categories};
    }
    if (state.requiresFullRefresh) return {State::warning, "full refresh required", categories};
    const auto& heartbeat = state.lastWatcherHeartbeatAt;
    const auto& stopped = state.watcherStoppedCleanlyAt;
    // A clean stop counts only if it is no older than the last heartbeat. A stop at 10:00 with a
    // heartbeat at 10:05 means the watcher came back, so the heartbeat is judged instead.
    if (stopped && (!heartbeat || *stopped >= *heartbeat)) {
        return {State::warning, "stopped cleanly", "stopped " + json::iso8601(*stopped) + "; " + categories};
    }
    if (heartbeat) {
        // 4500 seconds is 75 minutes. A heartbeat exactly that old still counts as fresh, because
        // the test is strictly greater.
        if (now - *heartbeat > std::chrono::seconds(heartbeatStalenessLimit)) {
            return {State::warning, "heartbeat stale", "last " + json::iso8601(*heartbeat) + "; " + categories};
        }
        // Pending is found by comparing against categoryText's empty wording, so the two strings
        // must stay identical.
        const bool pending = categories != "no dirty categories";
        return {State::ok, pending ? "active, changes pending" : "active",
                "heartbeat " + json::iso8601(*heartbeat) + "; " + categories};
    }
    // With no heartbeat, a missing ready time reads as starting; once ready without any heartbeat,
    // it reads as heartbeat unavailable.
    if (!state.watcherReadyAt) return {State::warning, "starting", categories};
    return {State::warning, "heartbeat unavailable", categories};
}

PelkoCLIRuntimeDiagnostic PelkoCLIRuntimeDiagnosis::cache() {
    const std::string home = fs::homeDirectory();
    // An empty home directory means no path can be built, so nothing is checked.
    if (home.empty()) return {State::unavailable, "path unavailable", std::nullopt};
    const std::string file = URL::folder(home)
                                 .appendingPathComponent("Library/Application Support", true)
                                 .appendingPathComponent("Pelko", true)
                                 .appendingPathComponent("Cache", true)
                                 .appendingPathComponent("store-snapshot.json", false)
                                 .path();
    const auto status = fs::stat(file);
    // A failed stat, whatever the cause, is reported as not initialized, with the path as detail.
    if (!status) return {State::unavailable, "not initialized", file};
    // The content is never read: a damaged snapshot still counts as present.
    return {State::ok, "available",
            PelkoCLIByteFormatter::string(static_cast<std::int64_t>(status->size)) + ", updated " +
                json::iso8601(status->modificationDate)};
}

}  // namespace pelko
