// PelkoCLIRuntimeDiagnosis: the judgements behind the status and doctor screens' "storage runtime"
// lines: the agent's storage watcher, read from the dirty-state journal, and the snapshot cache.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "cli/kit/PelkoCLIRuntimeDiagnostics.hpp"
#include "system/measurement/PelkoStorageDirtyState.hpp"

namespace pelko {

struct PelkoCLIRuntimeDiagnosis {
    PelkoCLIRuntimeDiagnosis() = delete;

    using Date = std::chrono::system_clock::time_point;

    /// The only journal schema the judgement accepts.
    static constexpr std::int64_t supportedSchemaVersion = 6;
    /// A heartbeat older than this many seconds is stale.
    static constexpr std::int64_t heartbeatStalenessLimit = 4500;
    /// How long status waits for the journal's lock before it reports the journal as not
    /// initialized: an agent stuck while holding it must not hang the command.
    static constexpr std::chrono::milliseconds journalLockWait{2000};

    /// Both judgements at `now`.
    static PelkoCLIRuntimeDiagnostics diagnose(bool agentRunning, Date now,
                                               std::chrono::milliseconds lockWait = journalLockWait);

    /// The watcher line: "agent not running" without reading anything when the agent does not run;
    /// else read from the journal at its default place (waiting at most `lockWait` for its lock).
    static PelkoCLIRuntimeDiagnostic watcher(bool agentRunning, Date now,
                                             std::chrono::milliseconds lockWait = journalLockWait);
    /// The watcher line for a journal that was read: schema, refresh request, clean stop, then the
    /// heartbeat's age decide.
    static PelkoCLIRuntimeDiagnostic judgeWatcher(const PelkoStorageDirtyState& state, Date now);

    /// The cache line, from the size and modification date of "store-snapshot.json" alone.
    static PelkoCLIRuntimeDiagnostic cache();
};

}  // namespace pelko
