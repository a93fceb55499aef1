// ProtectionMatchScope and ProtectionDecision: why a path is protected, naming the rule that matched.
#pragma once

#include "models/ProtectedItemRule.hpp"

namespace pelko {

/// How a path matched a rule.
enum class ProtectionMatchScope {
    exactFile,              ///< the path is the protected file itself
    folderDescendant,       ///< the path is a protected folder or lies inside one
    appBundle,              ///< the path is a protected app bundle or lies inside one
    containsProtectedItem,  ///< a protected item lies strictly inside the path
};

const char* toString(ProtectionMatchScope value);
template <>
std::optional<ProtectionMatchScope> fromString<ProtectionMatchScope>(std::string_view text);
template <>
constexpr auto allCases<ProtectionMatchScope>() {
    return allCasesOf<ProtectionMatchScope, 4>();
}

struct ProtectionDecision {
    platform::UUID ruleID{};  ///< id of the rule that matched
    ProtectedItemKind kind = ProtectedItemKind::folder;
    ProtectionMatchScope scope = ProtectionMatchScope::folderDescendant;
    std::string displayName{};
    std::string matchedRootPath{};  ///< the rule's normalizedPath

    bool operator==(const ProtectionDecision&) const = default;
};

}  // namespace pelko

template <>
struct std::hash<pelko::ProtectionDecision> {
    std::size_t operator()(const pelko::ProtectionDecision& decision) const noexcept;
};
