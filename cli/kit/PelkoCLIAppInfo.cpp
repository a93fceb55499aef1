/*
 * Converts PelkoCLIAppInfo to and from a JSON object: decode requires "name" and reads the other
 * four keys as optional, and encode writes name as a plain field and the rest through the writer's
 * optional form.
 */
#include "cli/kit/PelkoCLIAppInfo.hpp"

#include "platform/json/Coding.hpp"

namespace pelko {

PelkoCLIAppInfo PelkoCLIAppInfo::decode(const json::Object& r) {
    // The initializers follow the struct's field order, because the braces fill the fields by
    // position.
    return {r.required<std::string>("name"), r.optional<std::string>("bundleIdentifier"),
            r.optional<std::string>("version"), r.optional<std::string>("build"), r.optional<std::string>("path")};
}

void PelkoCLIAppInfo::encode(json::ObjectWriter& w) const {
    w.field("name", name);
    w.optional("bundleIdentifier", bundleIdentifier);
    w.optional("version", version);
    w.optional("build", build);
    w.optional("path", path);
}

}  // namespace pelko
