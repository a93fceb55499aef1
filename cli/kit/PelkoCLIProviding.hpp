// PelkoCLIProviding: the data requests through which the runner reaches the system.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "cli/kit/PelkoCLIDoctorPayload.hpp"
#include "cli/kit/PelkoCLIInspectionPayload.hpp"
#include "cli/kit/PelkoCLIOpenPayload.hpp"
#include "cli/kit/PelkoCLIQuarantinePayload.hpp"
#include "cli/kit/PelkoCLIRuntimeDiagnostics.hpp"
#include "cli/kit/PelkoCLIStatusPayload.hpp"
#include "cli/kit/PelkoCLIStoragePayload.hpp"
#include "core/inspection/AppInspectionService.hpp"
#include "platform/url/URL.hpp"

namespace pelko {

/// Receives each inspection phase as the inspection enters it. May be called from any thread; may be empty.
using PelkoCLIInspectionProgress = std::function<void(AppInspectionPhase phase)>;
/// Receives one line of status text. May be called from any thread; may be empty.
using PelkoCLITextProgress = std::function<void(const std::string& text)>;

/// The system as the command line sees it. The production implementation is the default provider;
/// tests supply their own. Failing requests throw PelkoCLIUserError for failures meant for the
/// user, platform::CancellationError when cancelled, or any other exception.
class PelkoCLIProviding {
public:
    virtual ~PelkoCLIProviding() = default;

    virtual PelkoCLIStatusPayload status() = 0;
    /// Providers that cannot observe the background services keep this default: both lines unavailable.
    virtual PelkoCLIRuntimeDiagnostics runtimeDiagnostics() { return PelkoCLIRuntimeDiagnostics::unavailable(); }
    virtual PelkoCLIDoctorPayload doctor() = 0;
    /// May fail.
    virtual PelkoCLIOpenPayload openApp() = 0;
    /// May fail. `app` is the file URL of the bundle to inspect.
    virtual PelkoCLIInspectionPayload inspectApp(const URL& app, const PelkoCLIInspectionProgress& progress) = 0;
    /// May fail. `precise` measures every category rather than only the volume totals.
    virtual PelkoCLIStoragePayload storageSummary(bool precise, const PelkoCLITextProgress& progress) = 0;
    virtual PelkoCLIQuarantinePayload quarantineList() = 0;
};

}  // namespace pelko
