/*
 * Gives ProtectedItemKind its text form in both directions and reads and writes a
 * ProtectedItemRule as one JSON object, with a hash over every field. toString and fromString
 * share one name table, so they always agree. decode requires all six keys, and encode writes the
 * same six keys in the same order.
 */
#include "models/ProtectedItemRule.hpp"

#include "platform/base/Hash.hpp"
#include "platform/json/Coding.hpp"

#include <array>

namespace pelko {

namespace {
// toString indexes this table by the enum's underlying value, so its order must follow the
// declaration: folder is 0, file is 1, appBundle is 2.
constexpr std::array<std::string_view, 3> kindNames{"folder", "file", "appBundle"};
}  // namespace

const char* toString(ProtectedItemKind value) { return kindNames[static_cast<std::size_t>(value)].data(); }
template <>
std::optional<ProtectedItemKind> fromString<ProtectedItemKind>(std::string_view text) {
    return caseNamed<ProtectedItemKind>(kindNames, text);
}

ProtectedItemRule ProtectedItemRule::decode(const json::Object& r) {
    ProtectedItemRule rule;
    const json::Value idValue = r.member("id");
    const std::string idText = idValue.string();
    auto id = platform::UUID::parse(idText);
    // The id arrives as text. A text that does not parse as a UUID is reported as corrupted data
    // on the id's own JSON value.
    if (!id) idValue.dataCorrupted("Attempted to decode UUID from invalid UUID string.");
    rule.id = *id;
    rule.kind = r.required<ProtectedItemKind>("kind");
    rule.displayName = r.required<std::string>("displayName");
    rule.originalPath = r.required<std::string>("originalPath");
    rule.normalizedPath = r.required<std::string>("normalizedPath");
    rule.createdAt = r.required<json::Date>("createdAt");
    return rule;
}

void ProtectedItemRule::encode(json::ObjectWriter& w) const {
    w.field("id", id.uuidString());
    w.field("kind", kind);
    w.field("displayName", displayName);
    w.field("originalPath", originalPath);
    w.field("normalizedPath", normalizedPath);
    w.field("createdAt", createdAt);
}

}  // namespace pelko

// Hashes the same six fields that operator== compares, with kind reduced to its int value, so
// equal rules always hash equally.
std::size_t std::hash<pelko::ProtectedItemRule>::operator()(const pelko::ProtectedItemRule& r) const noexcept {
    return pelko::Hasher()
        .add(r.id)
        .add(static_cast<int>(r.kind))
        .add(r.displayName)
        .add(r.originalPath)
        .add(r.normalizedPath)
        .add(r.createdAt)
        .value();
}
