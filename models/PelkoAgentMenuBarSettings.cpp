/*
 * Reads, writes and announces the agent's menu-bar settings. Read and write take the defaults
 * store as a parameter, and postDidChange is a separate call that comes after write.
 */
#include "models/PelkoAgentMenuBarSettings.hpp"

#include "models/PelkoIPC.hpp"
#include "platform/base/Hash.hpp"

namespace pelko {

platform::UserDefaults PelkoAgentMenuBarSettings::defaults() {
    // With the standard defaults as the fallback, the settings are still stored, but outside the
    // shared suite.
    if (auto suite = platform::UserDefaults::suite(defaultsSuiteName)) return std::move(*suite);
    return platform::UserDefaults::standard();
}

PelkoAgentMenuBarSettings PelkoAgentMenuBarSettings::read(const platform::UserDefaults& defaults) {
    return PelkoAgentMenuBarSettings{
        .isHidden = defaults.boolValue(hiddenDefaultsKey).value_or(defaultIsHidden),
        .usesColor = defaults.boolValue(coloredIconDefaultsKey).value_or(defaultUsesColor),
    };
}

void PelkoAgentMenuBarSettings::write(const PelkoAgentMenuBarSettings& settings, platform::UserDefaults& defaults) {
    (void)defaults.set(hiddenDefaultsKey, settings.isHidden);
    (void)defaults.set(coloredIconDefaultsKey, settings.usesColor);
}

void PelkoAgentMenuBarSettings::postDidChange() { PelkoIPC::post(didChangeNotification, plist::Value()); }

}  // namespace pelko

std::size_t std::hash<pelko::PelkoAgentMenuBarSettings>::operator()(
    const pelko::PelkoAgentMenuBarSettings& s) const noexcept {
    // Hashes the same two fields that operator== compares.
    return pelko::Hasher().add(s.isHidden).add(s.usesColor).value();
}
