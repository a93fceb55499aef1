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

/// What of an inspected bundle this user could not read or measure: the bundle's own row then has
/// no size. Shown on the text screen only; the JSON keeps the keys its readers know.
struct PelkoCLIBundleReadFailure {
    std::string part{};         ///< path of what could not be read, inside the bundle; empty for the bundle itself
    std::string reason{};       ///< the file system's words, e.g. "Permission denied"
    bool namedFromPath = true;  ///< its Info.plist could not be read either, so the path gave its name

    bool operator==(const PelkoCLIBundleReadFailure&) const = default;
};

struct PelkoCLIInspectionPayload {
    PelkoCLIAppInfo app;
    std::chrono::system_clock::time_point generatedAt;
    std::int64_t artifactCount = 0;
    std::int64_t uninstallerCount = 0;
    std::int64_t totalAllocatedBytes = 0;  ///< findings without a size count nothing
    std::vector<PelkoCLIArtifactPayload> artifacts;
    /// What of the bundle could not be read or measured, when anything could not.
    std::optional<PelkoCLIBundleReadFailure> bundleReadFailure = std::nullopt;

    static PelkoCLIInspectionPayload decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;

    bool operator==(const PelkoCLIInspectionPayload&) const = default;
};

}  // namespace pelko
