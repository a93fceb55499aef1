/*
 * Gives ProtectionMatchScope its text form in both directions from a single name table, and hashes
 * a ProtectionDecision over all five of its fields.
 */
#include "models/ProtectionDecision.hpp"

#include "platform/base/Hash.hpp"

#include <array>

namespace pelko {

namespace {
// toString indexes this table by the enum value, so its order must match the declaration:
// exactFile is 0, folderDescendant 1, appBundle 2 and containsProtectedItem 3.
constexpr std::array<std::string_view, 4> scopeNames{"exactFile", "folderDescendant", "appBundle",
                                                     "containsProtectedItem"};
}  // namespace

const char* toString(ProtectionMatchScope value) { return scopeNames[static_cast<std::size_t>(value)].data(); }
template <>
std::optional<ProtectionMatchScope> fromString<ProtectionMatchScope>(std::string_view text) {
    return caseNamed<ProtectionMatchScope>(scopeNames, text);
}

}  // namespace pelko

// Uses every field that the defaulted operator== compares, so equal decisions hash equally. Both
// enums enter the hash as int.
std::size_t std::hash<pelko::ProtectionDecision>::operator()(const pelko::ProtectionDecision& d) const noexcept {
    return pelko::Hasher()
        .add(d.ruleID)
        .add(static_cast<int>(d.kind))
        .add(static_cast<int>(d.scope))
        .add(d.displayName)
        .add(d.matchedRootPath)
        .value();
}
