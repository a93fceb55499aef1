// PelkoCLIDefaultProvider: the production provider, answering the command line from the real system.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cli/kit/PelkoCLIProviding.hpp"
#include "cli/kit/PelkoCLIRuntimeDiagnosis.hpp"
#include "cli/kit/PelkoCLIStorageQuery.hpp"
#include "core/inspection/AppInspectionService.hpp"
#include "core/storage/StorageDashboardService.hpp"
#include "system/management/HelperManager.hpp"
#include "system/management/PelkoAgentManager.hpp"
#include "system/removal/QuarantineStore.hpp"

namespace pelko {

/// What the provider is built from besides its services; every field has the production default.
struct PelkoCLIDefaultProviderOptions {
    HelperManagerOptions helper{};
    PelkoAgentManagerOptions agent{};
    /// Whether the canonical agent runs; none: the agent manager's answer.
    std::function<bool()> agentRunning = nullptr;
    /// The process's arguments, program path first; none: the platform's.
    std::function<std::vector<std::string>()> processArguments = nullptr;
    /// The longest wait for the storage journal's lock while judging the watcher.
    std::chrono::milliseconds journalLockWait = PelkoCLIRuntimeDiagnosis::journalLockWait;
    /// Replaces single services of the storage command (tests); empty fields take the defaults
    /// over the provider's storage service, the Full Disk Access probe and the real clock.
    PelkoCLIStorageQuery::Services storage{};
};

/// An immutable value built once per run. Every request but openApp only reads.
class PelkoCLIDefaultProvider : public PelkoCLIProviding {
public:
    /// Never fails; touches the shared vendor registry and loads the storage signatures.
    PelkoCLIDefaultProvider();
    explicit PelkoCLIDefaultProvider(PelkoCLIDefaultProviderOptions options);

    const HelperManager helperManager;
    const PelkoAgentManager agentManager;
    const StorageDashboardService storageService;
    const QuarantineStore quarantineStore;
    const AppInspectionService appInspectionService;

    PelkoCLIStatusPayload status() override;
    PelkoCLIRuntimeDiagnostics runtimeDiagnostics() override;
    PelkoCLIDoctorPayload doctor() override;
    PelkoCLIOpenPayload openApp() override;
    PelkoCLIInspectionPayload inspectApp(const URL& app, const PelkoCLIInspectionProgress& progress) override;
    PelkoCLIStoragePayload storageSummary(bool precise, const PelkoCLITextProgress& progress) override;
    PelkoCLIQuarantinePayload quarantineList() override;

private:
    bool isAgentRunning() const;
    PelkoCLIStorageQuery::Services storageServices() const;

    PelkoCLIDefaultProviderOptions options_;
};

}  // namespace pelko
