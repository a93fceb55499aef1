// PelkoCLIDefaultProvider: the production provider, answering the command line from the real system.
#pragma once

#include "cli/kit/PelkoCLIProviding.hpp"
#include "core/inspection/AppInspectionService.hpp"

namespace pelko {

/// An immutable value built once per run. Requests whose services are not part of this build
/// (status, doctor, open, runtime diagnostics, storage, quarantine) fail with PelkoCLIUserError
/// "This command is not built yet." (software).
class PelkoCLIDefaultProvider : public PelkoCLIProviding {
public:
    /// Never fails; touches the shared vendor registry, so the vendor catalog is loaded here.
    PelkoCLIDefaultProvider();

    /// The inspection service of the command line: default collaborators, except the deep
    /// inspector and the kernel-extension associator, which share the process-wide vendor
    /// registry, the associator looking at the current home folder.
    static AppInspectionService productionInspectionService();

    const AppInspectionService appInspectionService;

    PelkoCLIStatusPayload status() override;
    PelkoCLIRuntimeDiagnostics runtimeDiagnostics() override;
    PelkoCLIDoctorPayload doctor() override;
    PelkoCLIOpenPayload openApp() override;
    PelkoCLIInspectionPayload inspectApp(const URL& app, const PelkoCLIInspectionProgress& progress) override;
    PelkoCLIStoragePayload storageSummary(bool precise, const PelkoCLITextProgress& progress) override;
    PelkoCLIQuarantinePayload quarantineList() override;
};

}  // namespace pelko
