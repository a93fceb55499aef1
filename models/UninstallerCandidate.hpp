// UninstallerCandidate: a vendor uninstaller found for an app, with UninstallerKind and UninstallerLocation.
#pragma once

#include "platform/base/EnumText.hpp"
#include "platform/json/Fwd.hpp"
#include "platform/url/URL.hpp"

#include <functional>
#include <string>

namespace pelko {

enum class UninstallerKind { app, pkg, script, executable, unknown };

enum class UninstallerLocation { insideAppBundle, nearby };

const char* toString(UninstallerKind value);
const char* toString(UninstallerLocation value);
template <>
std::optional<UninstallerKind> fromString<UninstallerKind>(std::string_view text);
template <>
std::optional<UninstallerLocation> fromString<UninstallerLocation>(std::string_view text);
template <>
constexpr auto allCases<UninstallerKind>() {
    return allCasesOf<UninstallerKind, 5>();
}
template <>
constexpr auto allCases<UninstallerLocation>() {
    return allCasesOf<UninstallerLocation, 2>();
}

struct UninstallerCandidate {
    URL url{};  ///< an app bundle, an installer package, a script or an executable
    std::string name{};
    UninstallerKind kind = UninstallerKind::unknown;
    UninstallerLocation location = UninstallerLocation::nearby;
    double confidence = 0;  ///< how sure the finder is that this is the app's own uninstaller, at most 1

    /// The URL's path; candidates at one path share it.
    const std::string& id() const { return url.path(); }

    bool operator==(const UninstallerCandidate&) const = default;

    static UninstallerCandidate decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

}  // namespace pelko

template <>
struct std::hash<pelko::UninstallerCandidate> {
    std::size_t operator()(const pelko::UninstallerCandidate& c) const noexcept;
};
