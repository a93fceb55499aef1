/*
 * Flattens each quarantine session's manifest into a session payload. It sums the sizes of the
 * manifest's entries and turns the mode and the optional source into their words.
 */
#include "cli/kit/PelkoCLIQuarantineQuery.hpp"

#include "platform/base/Bytes.hpp"

namespace pelko {

PelkoCLIQuarantinePayload PelkoCLIQuarantineQuery::payload(const std::vector<QuarantineSession>& sessions) {
    PelkoCLIQuarantinePayload payload;
    for (const auto& session : sessions) {
        const auto& manifest = session.manifest;
        std::int64_t bytes = 0;
        // Entries without a size add 0, so sizes 10, none and 5 give 15 bytes, while entryCount
        // still reports 3.
        for (const auto& entry : manifest.entries) bytes = satAdd(bytes, entry.size ? entry.size->allocatedBytes : 0);
        std::optional<std::string> source;
        // With no source in the manifest, the payload's source stays absent.
        if (manifest.source) source = toString(*manifest.source);
        payload.sessions.push_back({
            .id = manifest.id,
            .appName = manifest.appName,
            .mode = toString(manifest.mode),
            .source = source,
            .createdAt = manifest.createdAt,
            .entryCount = static_cast<std::int64_t>(manifest.entries.size()),
            .totalAllocatedBytes = bytes,
        });
    }
    return payload;
}

}  // namespace pelko
