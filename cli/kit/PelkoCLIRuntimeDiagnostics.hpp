// PelkoCLIRuntimeDiagnostics: the background-health lines (watcher, cache) of status and doctor.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/EnumText.hpp"

namespace pelko {

struct PelkoCLIRuntimeDiagnostic {
    enum class State { ok, warning, unavailable };

    State state = State::unavailable;
    std::string summary;
    std::optional<std::string> detail;

    bool operator==(const PelkoCLIRuntimeDiagnostic&) const = default;
};

std::string_view toString(PelkoCLIRuntimeDiagnostic::State state);
/// Exact, case-sensitive match of "ok", "warning" or "unavailable".
template <>
std::optional<PelkoCLIRuntimeDiagnostic::State> fromString<PelkoCLIRuntimeDiagnostic::State>(std::string_view raw);

struct PelkoCLIRuntimeDiagnostics {
    PelkoCLIRuntimeDiagnostic watcher;  ///< the storage dirty-state watcher
    PelkoCLIRuntimeDiagnostic cache;    ///< the storage snapshot cache

    /// Both lines "not available" in state unavailable.
    static PelkoCLIRuntimeDiagnostics unavailable();

    bool operator==(const PelkoCLIRuntimeDiagnostics&) const = default;
};

}  // namespace pelko
