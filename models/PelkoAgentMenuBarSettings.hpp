// PelkoAgentMenuBarSettings: the agent's two menu-bar settings, kept in the shared defaults suite.
#pragma once

#include "platform/defaults/UserDefaults.hpp"

#include <cstddef>
#include <functional>
#include <string_view>

namespace pelko {

struct PelkoAgentMenuBarSettings {
    bool isHidden = defaultIsHidden;    ///< the agent shows no menu-bar item
    bool usesColor = defaultUsesColor;  ///< the agent draws its icon in colour

    static constexpr std::string_view defaultsSuiteName = "io.munvo.pelko.shared";
    static constexpr std::string_view hiddenDefaultsKey = "PelkoAgent.MenuBar.Hidden";
    static constexpr std::string_view coloredIconDefaultsKey = "PelkoAgent.MenuBar.ColoredIcon";
    /// No user info; observers re-read the settings.
    static constexpr std::string_view didChangeNotification = "io.munvo.pelko.agentMenuBarSettingsChanged";
    static constexpr bool defaultIsHidden = false;
    static constexpr bool defaultUsesColor = true;

    bool operator==(const PelkoAgentMenuBarSettings&) const = default;

    /// The shared suite (which also holds the protection rules), or the standard defaults when the
    /// suite cannot be opened.
    static platform::UserDefaults defaults();
    /// A value that is missing or not a Boolean (numbers count) gives that setting's default.
    static PelkoAgentMenuBarSettings read(const platform::UserDefaults& defaults);
    /// Stores both values; posts nothing (postDidChange does).
    static void write(const PelkoAgentMenuBarSettings& settings, platform::UserDefaults& defaults);
    /// Posts didChangeNotification locally, then to the user's other processes.
    static void postDidChange();
};

}  // namespace pelko

template <>
struct std::hash<pelko::PelkoAgentMenuBarSettings> {
    std::size_t operator()(const pelko::PelkoAgentMenuBarSettings& s) const noexcept;
};
