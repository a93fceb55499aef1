// PelkoAgentSuppressionBus: the message that tells the agent to ignore items this system moves to the Trash.
#pragma once

#include "platform/notify/Notification.hpp"
#include "platform/url/URL.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko {

namespace platform {
class DistributedNotificationCenter;
}

struct PelkoAgentSuppressionPayload {
    std::vector<std::string> canonicalPaths{};      ///< absolute, canonical, unique, ascending
    std::vector<std::string> normalizedAppNames{};  ///< normalized, unique, ascending
    std::chrono::system_clock::time_point expiresAt{};

    bool operator==(const PelkoAgentSuppressionPayload&) const = default;
};

/// Goes to the distributed center only: the agent's coordinator is the one reader.
/// User info: "paths" (texts), "names" (texts), "expiresAt" (seconds since 1970).
struct PelkoAgentSuppressionBus {
    PelkoAgentSuppressionBus() = delete;

    static constexpr std::string_view notificationName = "io.munvo.pelko.pelko-agent-suppression";
    static constexpr double minimumSeconds = 5;
    static constexpr double maximumSeconds = 120;
    /// The lifetime a decoded message gets when it names no valid expiry.
    static constexpr double defaultDecodedSeconds = 30;

    /// Posts the canonical paths of the URLs and the normalized names, for the duration clamped to
    /// 5–120 s; nothing when both lists come out empty. Never fails.
    static void post(const std::vector<URL>& urls, const std::vector<std::string>& additionalAppNames,
                     double suppressFor);
    /// The same, to a given center and from a given moment (tests).
    static void post(const std::vector<URL>& urls, const std::vector<std::string>& additionalAppNames,
                     double suppressFor, platform::DistributedNotificationCenter& center,
                     std::chrono::system_clock::time_point now);

    /// The payload of a message of this name; none for another name, no user info, or nothing to
    /// suppress. Values of the wrong type count as absent. Paths are made canonical again; names
    /// are taken as posted (already normalized), only trimmed and lower-cased. An expiry later
    /// than `now` plus the longest a poster may ask for is cut to that.
    static std::optional<PelkoAgentSuppressionPayload> decode(const platform::Notification& notification);
    static std::optional<PelkoAgentSuppressionPayload> decode(const platform::Notification& notification,
                                                              std::chrono::system_clock::time_point now);

    /// Standardized, links resolved, standardized again; a relative path is taken from the working
    /// directory.
    static std::string canonicalPath(std::string_view path);
    /// Trimmed, lower-cased, without a final ".app", then without a final " <digits>", trimmed
    /// again; empty means nothing to suppress.
    static std::string normalizedAppName(std::string_view name);
};

}  // namespace pelko
