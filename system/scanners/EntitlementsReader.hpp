// EntitlementsReader: the application-group identifiers an app's code-signing entitlements declare.
#pragma once

#include "models/ScannerRecords.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/url/URL.hpp"

namespace pelko {

/// Asks "/usr/bin/codesign -d --entitlements :- <bundle>" and reads its property-list answer.
/// Keeps only its limits; blocks the calling thread until the tool ends, its time limit passes or
/// the calling task is cancelled. A tool stopped early gets SIGTERM, then SIGKILL after a grace.
class EntitlementsReader {
public:
    struct Limits {
        /// How long the tool may take: a hung tool must not hold the inspection that asked.
        platform::Clock::Duration timeout = std::chrono::seconds(30);
        /// How long a tool that got SIGTERM may still run before it is killed.
        platform::Clock::Duration terminationGrace = std::chrono::milliseconds(350);
        /// How long the answer may still take to arrive once the tool has ended. What the tool
        /// wrote is waiting in the pipe by then; only a process it left behind, holding the pipe
        /// open, needs more.
        platform::Clock::Duration drainLimit = std::chrono::seconds(1);
    };

    EntitlementsReader() = default;
    explicit EntitlementsReader(Limits limits) : limits_(limits) {}

    const Limits& limits() const { return limits_; }

    /// Never fails: a missing tool, a non-zero exit, a time-out, a cancelled task, an unreadable
    /// answer or a wrongly typed value all give no identifiers.
    EntitlementsInfo readEntitlements(const URL& forAppAt) const;

    /// The identifiers under "com.apple.security.application-groups" of an entitlements property
    /// list: only an array whose every element is text counts.
    static EntitlementsInfo parseEntitlements(std::string_view propertyList);

private:
    Limits limits_;
};

}  // namespace pelko
