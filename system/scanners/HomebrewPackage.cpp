/*
 * Gives the Homebrew enums their text names, codes installation and package records as JSON
 * objects, and hashes them for hashed containers. The names come from two arrays indexed by the
 * enumerator's value, so each array's order must follow its enum's order. A package's id joins its
 * installation id, its kind's name and its own name. Each hash covers exactly the fields
 * operator== compares, so equal records hash equally.
 */
#include "system/scanners/HomebrewPackage.hpp"

#include "platform/base/Hash.hpp"
#include "platform/json/Coding.hpp"
#include "platform/text/CharacterSet.hpp"

#include <array>

namespace pelko {

namespace {
// Entry i names enumerator i, so reordering the enum or this array changes both toString and
// fromString.
constexpr std::array<std::string_view, 3> statusNames{"unknown", "installed", "notInstalled"};
constexpr std::array<std::string_view, 2> kindNames{"formula", "cask"};
}  // namespace

// Indexes by the enumerator's value, so it holds only for the three declared enumerators.
const char* toString(HomebrewInstallationStatus status) {
    return statusNames[static_cast<std::size_t>(status)].data();
}

// The reverse of toString, read through the same table.
template <>
std::optional<HomebrewInstallationStatus> fromString<HomebrewInstallationStatus>(std::string_view text) {
    return caseNamed<HomebrewInstallationStatus>(statusNames, text);
}

const char* toString(HomebrewPackageKind kind) { return kindNames[static_cast<std::size_t>(kind)].data(); }

template <>
std::optional<HomebrewPackageKind> fromString<HomebrewPackageKind>(std::string_view text) {
    return caseNamed<HomebrewPackageKind>(kindNames, text);
}

// Uses the same keys encode writes, so an encoded installation decodes to an equal one.
HomebrewInstallation HomebrewInstallation::decode(const json::Object& r) {
    return HomebrewInstallation{r.required<URL>("brewURL"), r.required<URL>("prefixURL")};
}

void HomebrewInstallation::encode(json::ObjectWriter& w) const {
    w.field("brewURL", brewURL);
    w.field("prefixURL", prefixURL);
}

// For example, installationID "/opt/homebrew", kind cask and name "firefox" give
// "/opt/homebrew|cask|firefox".
std::string HomebrewPackage::id() const { return installationID + "|" + toString(kind) + "|" + name; }

// Versions {"1.2", "1.3"} give "1.2, 1.3".
std::string HomebrewPackage::versionText() const { return text::joined(versions, ", "); }

HomebrewPackage HomebrewPackage::decode(const json::Object& r) {
    HomebrewPackage p;
    p.installationID = r.required<std::string>("installationID");
    p.brewURL = r.required<URL>("brewURL");
    p.prefixURL = r.required<URL>("prefixURL");
    p.kind = r.required<HomebrewPackageKind>("kind");
    p.name = r.required<std::string>("name");
    // The key must be present even when the list is empty, which encode always writes.
    p.versions = r.requiredArray<std::string>("versions");
    return p;
}

void HomebrewPackage::encode(json::ObjectWriter& w) const {
    w.field("installationID", installationID);
    w.field("brewURL", brewURL);
    w.field("prefixURL", prefixURL);
    w.field("kind", kind);
    w.field("name", name);
    w.field("versions", versions);
}

}  // namespace pelko

// Hashes both fields operator== compares.
std::size_t std::hash<pelko::HomebrewInstallation>::operator()(const pelko::HomebrewInstallation& i) const noexcept {
    return pelko::Hasher().add(i.brewURL).add(i.prefixURL).value();
}

// The kind is hashed through its text name. Every compared field is included, versions as well.
std::size_t std::hash<pelko::HomebrewPackage>::operator()(const pelko::HomebrewPackage& p) const noexcept {
    return pelko::Hasher()
        .add(p.installationID)
        .add(p.brewURL)
        .add(p.prefixURL)
        .add(std::string(pelko::toString(p.kind)))
        .add(p.name)
        .add(p.versions)
        .value();
}
