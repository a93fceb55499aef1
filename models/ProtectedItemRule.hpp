// ProtectedItemKind and ProtectedItemRule: one item the user marked as protected.
#pragma once

#include "platform/base/EnumText.hpp"
#include "platform/base/UUID.hpp"
#include "platform/json/Fwd.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace pelko {

/// What was protected. Its text is also its id.
enum class ProtectedItemKind {
    folder,     ///< a folder and everything inside it
    file,       ///< one file, exactly
    appBundle,  ///< an application bundle and everything inside it
};

const char* toString(ProtectedItemKind value);
template <>
std::optional<ProtectedItemKind> fromString<ProtectedItemKind>(std::string_view text);
template <>
constexpr auto allCases<ProtectedItemKind>() {
    return allCasesOf<ProtectedItemKind, 3>();
}

/// JSON: every key always written and required; "createdAt" takes the document's date form.
struct ProtectedItemRule {
    platform::UUID id{};
    ProtectedItemKind kind = ProtectedItemKind::folder;
    std::string displayName{};
    std::string originalPath{};    ///< as the user chose it, standardized, links not resolved
    std::string normalizedPath{};  ///< standardized, then links resolved: what the evaluator compares
    std::chrono::system_clock::time_point createdAt{};

    bool operator==(const ProtectedItemRule&) const = default;

    static ProtectedItemRule decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

}  // namespace pelko

template <>
struct std::hash<pelko::ProtectedItemRule> {
    std::size_t operator()(const pelko::ProtectedItemRule& rule) const noexcept;
};
