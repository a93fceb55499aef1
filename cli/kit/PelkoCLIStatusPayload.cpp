/*
 * Maps the status payload to and from a JSON object under fixed keys: five required fields, then
 * three optional ones whose absence is allowed on both sides.
 */
#include "cli/kit/PelkoCLIStatusPayload.hpp"

#include "platform/json/Coding.hpp"

namespace pelko {

// The values initialise the struct's fields in declaration order, so this list must keep the
// header's field order.
PelkoCLIStatusPayload PelkoCLIStatusPayload::decode(const json::Object& r) {
    return {r.required<PelkoCLIAppInfo>("app"),        r.required<std::string>("macOSVersion"),
            r.required<std::string>("helperStatus"),   r.required<std::string>("agentStatus"),
            r.required<bool>("agentRunning"),          r.optional<std::string>("invocationPath"),
            r.optional<std::string>("homebrewContext"), r.optional<std::string>("agentStatusReason")};
}

void PelkoCLIStatusPayload::encode(json::ObjectWriter& w) const {
    w.field("app", app);
    w.field("macOSVersion", macOSVersion);
    w.field("helperStatus", helperStatus);
    w.field("agentStatus", agentStatus);
    w.field("agentRunning", agentRunning);
    w.optional("invocationPath", invocationPath);
    w.optional("homebrewContext", homebrewContext);
    w.optional("agentStatusReason", agentStatusReason);
}

}  // namespace pelko
