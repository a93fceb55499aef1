/*
 * Converts quarantine sessions, and the list of them, to and from JSON objects, with each member
 * stored under a key of the same name. source is the only optional field. createdAt goes through
 * the JSON date type, so its text depends on the writer's date options.
 */
#include "cli/kit/PelkoCLIQuarantinePayload.hpp"

#include "platform/json/Coding.hpp"

namespace pelko {

PelkoCLIQuarantineSessionPayload PelkoCLIQuarantineSessionPayload::decode(const json::Object& r) {
    return {r.required<std::string>("id"),       r.required<std::string>("appName"),
            r.required<std::string>("mode"),     r.optional<std::string>("source"),
            r.required<json::Date>("createdAt"), r.required<std::int64_t>("entryCount"),
            r.required<std::int64_t>("totalAllocatedBytes")};
}

// The order of these calls does not fix the output order under PelkoCLIJSON, which sorts the keys.
void PelkoCLIQuarantineSessionPayload::encode(json::ObjectWriter& w) const {
    w.field("id", id);
    w.field("appName", appName);
    w.field("mode", mode);
    w.optional("source", source);
    w.field("createdAt", createdAt);
    w.field("entryCount", entryCount);
    w.field("totalAllocatedBytes", totalAllocatedBytes);
}

// The list is stored under the single key "sessions", in the vector's order.
PelkoCLIQuarantinePayload PelkoCLIQuarantinePayload::decode(const json::Object& r) {
    return {r.required<std::vector<PelkoCLIQuarantineSessionPayload>>("sessions")};
}

void PelkoCLIQuarantinePayload::encode(json::ObjectWriter& w) const { w.field("sessions", sessions); }

}  // namespace pelko
