// ReceiptScanner: an app's installer receipts and the packages that own a file, from "/usr/sbin/pkgutil".
#pragma once

#include "models/AppEntity.hpp"
#include "models/ScannerRecords.hpp"
#include "platform/runtime/Clock.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace pelko {

/// Keeps only its limits. Each call blocks the calling thread until its pkgutil runs have ended; a
/// run is limited to 30 s (or stopped at once when the calling task is cancelled), then
/// interrupted, terminated 0.15 s later and, when it still has not ended 1 s after that, killed.
/// Every failure (no tool, a time-out, a cancelled task, a non-zero exit, output that is not
/// UTF-8) reads as an answer without packages or files.
class ReceiptScanner {
public:
    /// How long one pkgutil run may take and how it is stopped; tests shorten them.
    struct Limits {
        /// How long a run may take before it is stopped.
        platform::Clock::Duration runTimeout = std::chrono::seconds(30);
        /// Between the interrupt and the terminate request.
        platform::Clock::Duration interruptGrace = std::chrono::milliseconds(150);
        /// How long a tool that got both requests may still run (and write) before it is killed.
        platform::Clock::Duration terminationGrace = std::chrono::seconds(1);
        /// How long the readers may take to reach the end of the pipes once the tool has ended; a
        /// descendant that keeps a pipe open must not hold the call.
        platform::Clock::Duration drainLimit = std::chrono::seconds(1);
    };

    ReceiptScanner() = default;
    explicit ReceiptScanner(Limits limits) : limits_(limits) {}

    const Limits& limits() const { return limits_; }

    /// Files of a receipt kept as its sample.
    static constexpr std::size_t filesSampleLimit = 25;

    /// The receipts of the packages that match the app, in the database's order, each with its
    /// file count and the first files it lists.
    std::vector<ReceiptInfo> receiptsMatching(const AppEntity& app) const;

    /// The identifiers of the packages that installed the file at the path, in the tool's order,
    /// repeats kept.
    std::vector<std::string> packageIDs(std::string_view forFileAtPath) const;

    /// Whether the lower-cased package identifier contains the app's lower-cased bundle identifier
    /// or, failing that, its name folded for case and accents with spaces removed.
    bool matches(const AppEntity& app, std::string_view packageID) const;

private:
    Limits limits_;
};

}  // namespace pelko
