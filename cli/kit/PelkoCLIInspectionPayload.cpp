/*
 * Encodes and decodes inspection results and their artifacts as JSON objects with fixed keys. An
 * artifact's two byte counts are optional; every other key is required when read.
 */
#include "cli/kit/PelkoCLIInspectionPayload.hpp"

#include "platform/json/Coding.hpp"

namespace pelko {

PelkoCLIArtifactPayload PelkoCLIArtifactPayload::decode(const json::Object& r) {
    // The initialisers must follow the struct's field order, from title through paths.
    return {r.required<std::string>("title"),           r.required<std::string>("kind"),
            r.required<std::string>("scope"),           r.required<std::string>("dataClass"),
            r.required<std::string>("risk"),            r.required<double>("confidence"),
            r.optional<std::int64_t>("allocatedBytes"), r.optional<std::int64_t>("logicalBytes"),
            r.required<std::vector<std::string>>("paths")};
}

void PelkoCLIArtifactPayload::encode(json::ObjectWriter& w) const {
    w.field("title", title);
    w.field("kind", kind);
    w.field("scope", scope);
    w.field("dataClass", dataClass);
    w.field("risk", risk);
    w.field("confidence", confidence);
    // Both sizes go through optional, matching decode, which reads these two keys as optional.
    w.optional("allocatedBytes", allocatedBytes);
    w.optional("logicalBytes", logicalBytes);
    w.field("paths", paths);
}

PelkoCLIInspectionPayload PelkoCLIInspectionPayload::decode(const json::Object& r) {
    // Aggregate initialisation follows the field order. bundleReadFailure is not listed, so a
    // decoded payload always has none.
    return {r.required<PelkoCLIAppInfo>("app"),
            r.required<json::Date>("generatedAt"),
            r.required<std::int64_t>("artifactCount"),
            r.required<std::int64_t>("uninstallerCount"),
            r.required<std::int64_t>("totalAllocatedBytes"),
            r.required<std::vector<PelkoCLIArtifactPayload>>("artifacts")};
}

// The read-failure note is never written, so JSON readers see only these six keys.
void PelkoCLIInspectionPayload::encode(json::ObjectWriter& w) const {
    w.field("app", app);
    w.field("generatedAt", generatedAt);
    w.field("artifactCount", artifactCount);
    w.field("uninstallerCount", uninstallerCount);
    w.field("totalAllocatedBytes", totalAllocatedBytes);
    w.field("artifacts", artifacts);
}

}  // namespace pelko
