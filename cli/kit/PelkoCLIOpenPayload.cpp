/*
 * Maps the open command's result to and from a JSON object with a required "opened" flag and an
 * optional "appPath".
 */
#include "cli/kit/PelkoCLIOpenPayload.hpp"

#include "platform/json/Coding.hpp"

namespace pelko {

PelkoCLIOpenPayload PelkoCLIOpenPayload::decode(const json::Object& r) {
    return {r.required<bool>("opened"), r.optional<std::string>("appPath")};
}

void PelkoCLIOpenPayload::encode(json::ObjectWriter& w) const {
    w.field("opened", opened);
    w.optional("appPath", appPath);
}

}  // namespace pelko
