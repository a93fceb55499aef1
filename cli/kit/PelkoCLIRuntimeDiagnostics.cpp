/*
 * Converts a diagnostic state to its word and back, and builds the pair of unavailable lines.
 * fromString tries each state's word in turn, so a word that toString does not produce never
 * parses.
 */
#include "cli/kit/PelkoCLIRuntimeDiagnostics.hpp"

namespace pelko {

std::string_view toString(PelkoCLIRuntimeDiagnostic::State state) {
    switch (state) {
    case PelkoCLIRuntimeDiagnostic::State::ok: return "ok";
    case PelkoCLIRuntimeDiagnostic::State::warning: return "warning";
    case PelkoCLIRuntimeDiagnostic::State::unavailable: return "unavailable";
    }
    // Reached only for a value outside the three enumerators; the empty result matches no word in
    // fromString.
    return {};
}

template <>
std::optional<PelkoCLIRuntimeDiagnostic::State> fromString<PelkoCLIRuntimeDiagnostic::State>(std::string_view raw) {
    for (auto state : {PelkoCLIRuntimeDiagnostic::State::ok, PelkoCLIRuntimeDiagnostic::State::warning,
                       PelkoCLIRuntimeDiagnostic::State::unavailable}) {
        if (toString(state) == raw) return state;
    }
    return std::nullopt;
}

PelkoCLIRuntimeDiagnostics PelkoCLIRuntimeDiagnostics::unavailable() {
    PelkoCLIRuntimeDiagnostic line{PelkoCLIRuntimeDiagnostic::State::unavailable, "not available", std::nullopt};
    return {line, line};
}

}  // namespace pelko
