// PelkoIPC: the notifications and launch arguments Pelko's processes exchange without XPC, their
// posting functions and parsers.
#pragma once

#include "platform/notify/Notification.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko {

struct PelkoIPC {
    PelkoIPC() = delete;

    static constexpr std::string_view openAppInspectorArgument = "--pelko-open-app-inspector";
    static constexpr std::string_view openQuarantineDropArgument = "--pelko-open-quarantine-drop";

    /// {"bundlePath": text}
    static constexpr std::string_view openAppInspectorNotification = "io.munvo.pelko.openAppInspector";
    /// {"paths": list of non-empty texts}
    static constexpr std::string_view openQuarantineDropNotification = "io.munvo.pelko.openQuarantineDrop";
    /// No user info.
    static constexpr std::string_view quarantineDidChangeNotification = "io.munvo.pelko.quarantineDidChange";
    /// {"active": Boolean, "source": non-empty text, "expiresAt": seconds since 1970}
    static constexpr std::string_view busyStateNotification = "io.munvo.pelko.busyState";
    /// {"requestID": text, "watcherSessionID": text}
    static constexpr std::string_view storageWatcherFlushRequestNotification =
        "io.munvo.pelko.storageWatcherFlushRequest";

    static constexpr std::string_view storageWatcherFlushRequestIDKey = "requestID";
    static constexpr std::string_view storageWatcherExpectedSessionIDKey = "watcherSessionID";
    static constexpr std::string_view openAppInspectorBundlePathKey = "bundlePath";
    static constexpr std::string_view droppedPathsKey = "paths";
    static constexpr std::string_view busyStateActiveKey = "active";
    static constexpr std::string_view busyStateSourceKey = "source";
    static constexpr std::string_view busyStateExpiresAtKey = "expiresAt";
    /// Seconds a busy state lasts unless renewed.
    static constexpr double busyStateDefaultTTL = 15.0;

    /// The argument after the first "--pelko-open-app-inspector", unchanged; none when the flag is
    /// missing or last. `arguments` starts with the program path.
    static std::optional<std::string> extractOpenAppInspectorBundlePath(const std::vector<std::string>& arguments);
    /// The arguments after the first "--pelko-open-quarantine-drop" (empty ones kept), up to the
    /// next argument starting with "--pelko-".
    static std::vector<std::string> extractOpenQuarantineDropPaths(const std::vector<std::string>& arguments);

    // Every post goes to this process's local center first (observers there run inside the call),
    // then to the distributed center, which reaches every observing process of the user, this one
    // included. Posting reports no failure.

    /// The path is sent as given.
    static void postOpenAppInspector(const std::string& bundlePath);
    /// Sends the non-empty paths in their order; nothing when there are none.
    static void postOpenQuarantineDrop(const std::vector<std::string>& paths);
    static void postQuarantineDidChange();
    /// Nothing when `source` is empty. The state lapses at now + max(ttl, 1 s); a NaN ttl counts as 1 s.
    static void postBusyState(bool isBusy, const std::string& source, double ttl,
                              std::chrono::system_clock::time_point now);

    /// A received busy-state message.
    struct BusyState {
        bool active = false;
        std::string source;
        std::chrono::system_clock::time_point expiresAt;

        bool operator==(const BusyState&) const = default;
    };
    /// Reads a busy-state notification: none when it has another name, no user info, or a source
    /// that is missing, not text or empty. "active" must be a Boolean or a number (non-zero is
    /// true), else false. "expiresAt" must be a finite number of seconds since 1970, else the state
    /// lasts busyStateDefaultTTL from `now`.
    static std::optional<BusyState> readBusyState(const platform::Notification& notification,
                                                  std::chrono::system_clock::time_point now);

    /// Posts `name` with `userInfo` (a dictionary, or null for none) on the local and then the
    /// distributed default center.
    static void post(std::string_view name, const plist::Value& userInfo);
};

}  // namespace pelko
