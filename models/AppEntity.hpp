// AppEntity: the record of one installed application.
#pragma once

#include "models/SizeInfo.hpp"
#include "platform/json/Fwd.hpp"
#include "platform/url/URL.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace pelko {

namespace platform {
enum class BundleNamePreference;
}

/// No validation: an empty name or an empty bundle identifier is a valid value.
struct AppEntity {
    std::string name{};
    std::optional<std::string> bundleID{};
    URL bundleURL{};
    std::optional<std::string> version{};
    std::optional<SizeInfo> size{};  ///< the measured bundle size; absent when not measured
    std::optional<std::chrono::system_clock::time_point> dateAdded{};

    /// "<bundleID or no.bundle.id>|<bundle path>", e.g. "no.bundle.id|/Applications/Example.app".
    /// Computed, never written.
    std::string id() const;

    bool operator==(const AppEntity&) const = default;

    /// The app at `bundleURL` as its Info.plist describes it: the name by `preference`, the
    /// identifier and the short version; a bundle without a readable Info.plist is named after its
    /// folder and has neither. Its Info.plist is only read, through the bundle reader's size cap.
    static AppEntity fromBundle(const URL& bundleURL, platform::BundleNamePreference preference);

    static AppEntity decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

}  // namespace pelko

template <>
struct std::hash<pelko::AppEntity> {
    std::size_t operator()(const pelko::AppEntity& app) const noexcept;
};
