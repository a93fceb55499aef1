/*
 * Reports whether this process holds Full Disk Access by trying to list protected folders under
 * the home directory. Errors count as refusals or missing items by checking each error and then
 * its underlying chain. Opening the settings pane first launches a /bin/sh watchdog. The watchdog
 * polls this process's pid and reopens the app bundle once the process exits before the deadline.
 * The status enum's text form uses one name table for both directions.
 */
#include "system/management/FullDiskAccessService.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <limits>

#include "platform/bundle/Bundle.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/Root.hpp"
#include "platform/process/ChildProcess.hpp"
#include "platform/workspace/Workspace.hpp"

namespace pelko {

namespace {

// Indexed by the enum's value, so the order must stay granted, denied, unknown, as the enum
// declares it.
constexpr std::array<std::string_view, 3> accessStatusNames{"granted", "denied", "unknown"};

constexpr const char* privacySettingsURL = "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";

/// The Cocoa codes of a missing file and of a file that may not be read.
constexpr long cocoaNoSuchFile = 4;
constexpr long cocoaNoPermissionToRead = 257;

template <class Match>
bool matchesOrUnderlying(const platform::Error& error, Match match) {
    if (match(error)) return true;
    // Recurses down the underlying chain, so a refusal wrapped inside another error still matches.
    return error.underlying && matchesOrUnderlying(*error.underlying, match);
}

}  // namespace

std::string_view toString(FullDiskAccessStatus status) noexcept { return accessStatusNames[static_cast<std::size_t>(status)]; }

template <>
std::optional<FullDiskAccessStatus> fromString<FullDiskAccessStatus>(std::string_view text) {
    return caseNamed<FullDiskAccessStatus>(accessStatusNames, text);
}

bool FullDiskAccessService::isAccessDeniedError(const platform::Error& error) {
    return matchesOrUnderlying(error, [](const platform::Error& e) {
        return e.isPosix(EACCES) || e.isPosix(EPERM) ||
               (e.domain == platform::Error::cocoaDomain && e.code == cocoaNoPermissionToRead);
    });
}

bool FullDiskAccessService::isMissingItemError(const platform::Error& error) {
    return matchesOrUnderlying(error, [](const platform::Error& e) {
        return e.isPosix(ENOENT) || (e.domain == platform::Error::cocoaDomain && e.code == cocoaNoSuchFile);
    });
}

FullDiskAccessStatus FullDiskAccessService::status() const {
    bool denied = false, readable = false;
    const auto home = fs::homeDirectory();
    // Every folder is probed even after a refusal. Errors other than refusals, such as a missing
    // folder, set neither flag.
    for (const char* folder : probeFolders) {
        auto listed = fs::listDirectory(fs::appendingPathComponent(home, folder));
        if (listed) {
            readable = true;
        } else if (isAccessDeniedError(listed.error())) {
            denied = true;
        }
    }
    // A refusal outweighs a readable folder: Mail listed but Safari refused gives denied. All
    // folders missing gives unknown.
    if (denied) return FullDiskAccessStatus::denied;
    return readable ? FullDiskAccessStatus::granted : FullDiskAccessStatus::unknown;
}

void FullDiskAccessService::openSystemSettings() const {
    auto bundle = platform::Bundle::main();
    // The watchdog starts before the pane opens, and both results are ignored. With no main
    // bundle, only the pane opens.
    if (bundle) (void)startRelaunchWatchdog(relaunchWatchdogTimeout_, fs::standardizePath(bundle->bundleURL().path()));
    (void)platform::Workspace::shared().openURL(privacySettingsURL);
}

std::int64_t FullDiskAccessService::watchdogDeadline(double timeout) {
    // NaN gives the 30-second floor. Otherwise 10.4 gives 30, 45.5 gives 46, and the default 1200
    // stays 1200.
    if (std::isnan(timeout)) return 30;
    double rounded = std::round(timeout);  // halves away from zero
    // Values at or above the int64 maximum are clamped before the cast, which could not represent
    // them.
    if (rounded >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return rounded <= 30 ? std::int64_t{30} : static_cast<std::int64_t>(rounded);
}

std::string FullDiskAccessService::watchdogScript(std::int64_t deadline, std::int32_t pid, std::string_view opener) {
    // The deadline is measured from the script's start by $SECONDS. kill -0 only tests that the
    // pid still exists, polled every 0.2 s. Reaching the deadline exits without reopening
    // anything.
    return "deadline=$((SECONDS+" + std::to_string(deadline) + "))\n" +
           "while kill -0 " + std::to_string(pid) + " 2>/dev/null; do\n" +
           "    if [ \"$SECONDS\" -ge \"$deadline\" ]; then\n" +
           "        exit 0\n" +
           "    fi\n" +
           "    sleep 0.2\n" +
           "done\n" +
           std::string(opener) + " \"$1\"";
}

bool FullDiskAccessService::startRelaunchWatchdog(double timeout, const std::string& appPath) {
    platform::LaunchOptions options;
    options.executable = "/bin/sh";
    // The path travels as an argument: whatever its folder names hold, it is never script text.
    options.arguments = {"-c", watchdogScript(watchdogDeadline(timeout), static_cast<std::int32_t>(::getpid())), "sh",
                         fs::hostPath(appPath)};
    // No opener is passed, so the header's default is used. "sh" becomes $0 and the host form of
    // the app path becomes $1. Nothing waits for the child, so ok only means it started.
    auto launched = platform::ChildProcess::launch(options);
    return launched.ok();
}

}  // namespace pelko
