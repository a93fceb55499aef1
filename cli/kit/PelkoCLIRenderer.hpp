// PelkoCLIRenderer: turns a command's payload into its screen, its one-line form or its JSON.
#pragma once

#include <optional>
#include <string>

#include "cli/kit/PelkoCLIDoctorPayload.hpp"
#include "cli/kit/PelkoCLIInspectionPayload.hpp"
#include "cli/kit/PelkoCLIOpenPayload.hpp"
#include "cli/kit/PelkoCLIQuarantinePayload.hpp"
#include "cli/kit/PelkoCLIRenderMode.hpp"
#include "cli/kit/PelkoCLIRuntimeDiagnostics.hpp"
#include "cli/kit/PelkoCLIStatusPayload.hpp"
#include "cli/kit/PelkoCLIStoragePayload.hpp"

namespace pelko {

struct PelkoCLIRenderer {
    PelkoCLIRenderer() = delete;

    /// The banner and the guide for `topic` (the main guide for no or an unknown topic). Uses only
    /// the mode's colour and width: help is never JSON and never quiet.
    static std::string help(const std::optional<std::string>& topic, const PelkoCLIRenderMode& mode);

    // The screens below return the payload's JSON in JSON mode (throwing the encoder's error),
    // else the one-line form when quiet, else the full screen.
    static std::string status(const PelkoCLIStatusPayload& payload,
                              const std::optional<PelkoCLIRuntimeDiagnostics>& diagnostics,
                              const PelkoCLIRenderMode& mode);
    static std::string doctor(const PelkoCLIDoctorPayload& payload,
                              const std::optional<PelkoCLIRuntimeDiagnostics>& diagnostics,
                              const PelkoCLIRenderMode& mode);
    static std::string opened(const PelkoCLIOpenPayload& payload, const PelkoCLIRenderMode& mode);
    /// Only the mode's `json` matters: the app object alone, or the version line.
    static std::string version(const PelkoCLIStatusPayload& payload, const PelkoCLIRenderMode& mode);
    static std::string inspection(const PelkoCLIInspectionPayload& payload, const PelkoCLIRenderMode& mode);
    static std::string storage(const PelkoCLIStoragePayload& payload, const PelkoCLIRenderMode& mode);
    static std::string quarantine(const PelkoCLIQuarantinePayload& payload, const PelkoCLIRenderMode& mode);

    /// "Apps", "Files", "Media", "Communication", "Games", "Development", "System Data", "Other";
    /// any other id unchanged.
    static std::string storageCategoryDisplayName(const std::string& id);
};

}  // namespace pelko
