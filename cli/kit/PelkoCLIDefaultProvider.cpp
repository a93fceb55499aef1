/*
 * Answers each command-line request from live services built once in the constructor: the helper
 * and agent managers, the storage dashboard, the quarantine store and app inspection. Status,
 * doctor and diagnostics share one agent-running answer, which an injected option can replace.
 * Storage requests fill any service the options leave empty with a default bound to this provider.
 * Each request passes the facts it gathers to a query type that shapes the payload.
 */
#include "cli/kit/PelkoCLIDefaultProvider.hpp"

#include <chrono>

#include "cli/kit/PelkoCLIDoctorChecks.hpp"
#include "cli/kit/PelkoCLIInspectionQuery.hpp"
#include "cli/kit/PelkoCLIQuarantineQuery.hpp"
#include "cli/kit/PelkoCLIRuntimeDiagnosis.hpp"
#include "cli/kit/PelkoCLIStatusQuery.hpp"
#include "platform/process/ProcessInfo.hpp"
#include "platform/runtime/Clock.hpp"

namespace pelko {

PelkoCLIDefaultProvider::PelkoCLIDefaultProvider() : PelkoCLIDefaultProvider(PelkoCLIDefaultProviderOptions{}) {}

// Members initialise in declaration order and options_ comes last, so the managers read
// options.helper and options.agent before the options are moved.
PelkoCLIDefaultProvider::PelkoCLIDefaultProvider(PelkoCLIDefaultProviderOptions options)
    : helperManager(options.helper),
      agentManager(options.agent),
      storageService(),
      quarantineStore(),
      appInspectionService(AppInspectionService::production()),
      options_(std::move(options)) {}

bool PelkoCLIDefaultProvider::isAgentRunning() const {
    // An injected callback, when set, replaces the agent manager's answer.
    return options_.agentRunning ? options_.agentRunning() : agentManager.isRunning();
}

PelkoCLIStatusPayload PelkoCLIDefaultProvider::status() {
    return PelkoCLIStatusQuery::status({
        .helperStatus = helperManager.status(),
        .agentStatus = agentManager.status(),
        .agentStatusReason = agentManager.statusErrorReason(),
        .agentRunning = isAgentRunning(),
        .macOSVersion = platform::operatingSystemVersionString(),
        .processArguments = options_.processArguments ? options_.processArguments() : platform::processArguments(),
    });
}

PelkoCLIRuntimeDiagnostics PelkoCLIDefaultProvider::runtimeDiagnostics() {
    return PelkoCLIRuntimeDiagnosis::diagnose(isAgentRunning(), std::chrono::system_clock::now(),
                                              options_.journalLockWait);
}

PelkoCLIDoctorPayload PelkoCLIDefaultProvider::doctor() {
    // make takes only the app path and the Homebrew context from this status; the helper and agent
    // checks use the facts read below, not the status's own helper and agent fields.
    const auto current = status();
    // The helper is probed first; the agent is asked after it, anew.
    const HelperStatus helper = helperManager.responsiveStatus(PelkoCLIDoctorChecks::helperProbeTimeout);
    const PelkoAgentStatus agent = agentManager.status();
    return PelkoCLIDoctorChecks::make(current, {.responsiveHelperStatus = helper,
                                                .agentStatus = agent,
                                                .agentRunning = isAgentRunning(),
                                                .agentStatusReason = agentManager.statusErrorReason()});
}

PelkoCLIOpenPayload PelkoCLIDefaultProvider::openApp() { return PelkoCLIStatusQuery::openApp(); }

PelkoCLIInspectionPayload PelkoCLIDefaultProvider::inspectApp(const URL& app,
                                                              const PelkoCLIInspectionProgress& progress) {
    return PelkoCLIInspectionQuery::inspect(appInspectionService, app, progress);
}

PelkoCLIStorageQuery::Services PelkoCLIDefaultProvider::storageServices() const {
    // Starts from the injected services and fills only the empty ones, so one service can be
    // replaced while the rest stay real.
    PelkoCLIStorageQuery::Services services = options_.storage;
    // The lambdas hold a pointer to this provider's storage service, so the returned services must
    // not outlive the provider.
    const StorageDashboardService* storage = &storageService;
    if (!services.overview) services.overview = [storage] { return storage->initialOverview(); };
    if (!services.measure) {
        services.measure = [storage] {
            return storage->calculatePartitionedCategorySizesResult(StorageDashboardPartitionScanMode::precisePartition,
                                                                    std::nullopt, true);
        };
    }
    // Full Disk Access is asked anew on each call, through a fresh service object.
    if (!services.fullDiskAccess) services.fullDiskAccess = [] { return FullDiskAccessService().status(); };
    if (!services.sleep) {
        // Sleeps on the steady clock for whatever slice the storage query passes in.
        services.sleep = [](std::chrono::milliseconds slice) { platform::Clock::steady()->sleepFor(slice); };
    }
    return services;
}

PelkoCLIStoragePayload PelkoCLIDefaultProvider::storageSummary(bool precise, const PelkoCLITextProgress& progress) {
    return PelkoCLIStorageQuery::summary(precise, progress, storageServices());
}

PelkoCLIQuarantinePayload PelkoCLIDefaultProvider::quarantineList() {
    return PelkoCLIQuarantineQuery::payload(quarantineStore.listSessions());
}

}  // namespace pelko
