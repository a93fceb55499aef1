// FullDiskAccessService: whether this process holds Full Disk Access, probed by listing three
// protected folders of the user's library, and the way to the settings pane that grants it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/EnumText.hpp"
#include "platform/base/Error.hpp"

namespace pelko {

enum class FullDiskAccessStatus { granted, denied, unknown };

std::string_view toString(FullDiskAccessStatus status) noexcept;
template <>
std::optional<FullDiskAccessStatus> fromString<FullDiskAccessStatus>(std::string_view text);

class FullDiskAccessService {
public:
    /// Folders below the home, probed in this order.
    static constexpr const char* probeFolders[] = {"Library/Mail", "Library/Safari",
                                                   "Library/Application Support/com.apple.TCC"};

    /// denied when any probe folder refuses access, else granted when any can be listed, else unknown.
    FullDiskAccessStatus status() const;

    /// Starts the relaunch watchdog, then opens the Full Disk Access pane through the workspace.
    void openSystemSettings() const;

    static bool isAccessDeniedError(const platform::Error& error);
    static bool isMissingItemError(const platform::Error& error);

    /// The watchdog's deadline in seconds: the timeout rounded half away from zero, at least 30.
    static std::int64_t watchdogDeadline(double timeout);
    /// The shell script that waits for `pid` to end (or the deadline to pass) and then reopens the
    /// app with the opener (an absolute path). The app's path is not part of the text: it arrives
    /// as the script's "$1".
    static std::string watchdogScript(std::int64_t deadline, std::int32_t pid, std::string_view opener = "/usr/bin/open");
    /// Starts "/bin/sh -c <script> sh <appPath>" without waiting for it; false when it cannot start.
    static bool startRelaunchWatchdog(double timeout, const std::string& appPath);

private:
    double relaunchWatchdogTimeout_ = 1200;
};

}  // namespace pelko
