// PelkoCLIInspectionPayload: the findings of inspecting one application.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "cli/kit/PelkoCLIAppInfo.hpp"
#include "platform/json/Fwd.hpp"

namespace pelko {

struct PelkoCLIArtifactPayload {
    std::string title;
    std::string kind;       ///< the ArtifactKind word, e.g. "cache"
    std::string scope;      ///< "user" or "system"
    std::string dataClass;  ///< the ArtifactDataClass word
    std::string risk;       ///< "safe", "caution" or "danger"
    double confidence = 0;  ///< 0 to 1
    std::optional<std::int64_t> allocatedBytes;  ///< absent when the finding has no size
    std::optional<std::int64_t> logicalBytes;
    std::vector<std::string> paths;

    static PelkoCLIArtifactPayload decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;

    bool operator==(const PelkoCLIArtifactPayload&) const = default;
};

struct PelkoCLIInspectionPayload {
    PelkoCLIAppInfo app;
    std::chrono::system_clock::time_point generatedAt;
    std::int64_t artifactCount = 0;
    std::int64_t uninstallerCount = 0;
    std::int64_t totalAllocatedBytes = 0;  ///< findings without a size count nothing
    std::vector<PelkoCLIArtifactPayload> artifacts;
    /// Why the bundle itself could not be read, when it could not: it was then inspected under the
    /// name its path gives. Shown on the text screen only; the JSON keeps the keys its readers know.
    std::optional<std::string> bundleReadFailure = std::nullopt;

    static PelkoCLIInspectionPayload decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;

    bool operator==(const PelkoCLIInspectionPayload&) const = default;
};

}  // namespace pelko
