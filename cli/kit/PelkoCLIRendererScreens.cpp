#include "cli/kit/PelkoCLIJSON.hpp"
#include "cli/kit/PelkoCLIRenderer.hpp"

#include <stdexcept>

namespace pelko {

namespace {

// The text forms of these screens are not part of this library yet; until they are, a text run
// of such a command fails with this message (exit 70) instead of printing something made up.
[[noreturn]] void textFormMissing(const char* screen) {
    throw std::logic_error(std::string("The ") + screen + " screen is not available as text yet; use --json.");
}

}  // namespace

std::string PelkoCLIRenderer::status(const PelkoCLIStatusPayload& payload,
                                     const std::optional<PelkoCLIRuntimeDiagnostics>&,
                                     const PelkoCLIRenderMode& mode) {
    if (mode.json) return PelkoCLIJSON::encode(payload);
    textFormMissing("status");
}

std::string PelkoCLIRenderer::doctor(const PelkoCLIDoctorPayload& payload,
                                     const std::optional<PelkoCLIRuntimeDiagnostics>&,
                                     const PelkoCLIRenderMode& mode) {
    if (mode.json) return PelkoCLIJSON::encode(payload);
    textFormMissing("doctor");
}

std::string PelkoCLIRenderer::opened(const PelkoCLIOpenPayload& payload, const PelkoCLIRenderMode& mode) {
    if (mode.json) return PelkoCLIJSON::encode(payload);
    textFormMissing("open");
}

std::string PelkoCLIRenderer::version(const PelkoCLIStatusPayload& payload, const PelkoCLIRenderMode& mode) {
    if (mode.json) return PelkoCLIJSON::encode(payload.app);
    textFormMissing("version");
}

std::string PelkoCLIRenderer::storage(const PelkoCLIStoragePayload& payload, const PelkoCLIRenderMode& mode) {
    if (mode.json) return PelkoCLIJSON::encode(payload);
    textFormMissing("storage");
}

std::string PelkoCLIRenderer::quarantine(const PelkoCLIQuarantinePayload& payload, const PelkoCLIRenderMode& mode) {
    if (mode.json) return PelkoCLIJSON::encode(payload);
    textFormMissing("quarantine");
}

}  // namespace pelko
