// Homebrew records: installation status, package kind, HomebrewInstallation and HomebrewPackage.
#pragma once

#include "platform/base/EnumText.hpp"
#include "platform/json/Fwd.hpp"
#include "platform/url/URL.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko {

enum class HomebrewInstallationStatus {
    unknown,       ///< not determined; no operation returns it
    installed,     ///< a supported brew path is an executable file
    notInstalled,  ///< neither supported path is
};

enum class HomebrewPackageKind { formula, cask };

const char* toString(HomebrewInstallationStatus status);
template <>
std::optional<HomebrewInstallationStatus> fromString<HomebrewInstallationStatus>(std::string_view text);
const char* toString(HomebrewPackageKind kind);
template <>
std::optional<HomebrewPackageKind> fromString<HomebrewPackageKind>(std::string_view text);

struct HomebrewInstallation {
    URL brewURL;    ///< the brew executable
    URL prefixURL;  ///< as `brew --prefix` reports it

    /// The prefix path.
    std::string id() const { return prefixURL.path(); }
    URL cellarURL() const { return prefixURL.appendingPathComponent("Cellar", true); }
    URL caskroomURL() const { return prefixURL.appendingPathComponent("Caskroom", true); }

    bool operator==(const HomebrewInstallation&) const = default;

    static HomebrewInstallation decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

/// One installed formula or cask of one installation.
struct HomebrewPackage {
    std::string installationID;  ///< the id (prefix path) of the installation it was listed from
    URL brewURL;
    URL prefixURL;
    HomebrewPackageKind kind = HomebrewPackageKind::formula;
    std::string name;                   ///< as brew printed it
    std::vector<std::string> versions;  ///< as brew printed them, in order; may be empty

    /// "<installationID>|<kind>|<name>".
    std::string id() const;
    /// The versions joined with ", ".
    std::string versionText() const;

    bool operator==(const HomebrewPackage&) const = default;

    static HomebrewPackage decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

}  // namespace pelko

template <>
struct std::hash<pelko::HomebrewInstallation> {
    std::size_t operator()(const pelko::HomebrewInstallation& i) const noexcept;
};
template <>
struct std::hash<pelko::HomebrewPackage> {
    std::size_t operator()(const pelko::HomebrewPackage& p) const noexcept;
};
