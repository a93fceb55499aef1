// LaunchdScanner: the launchd jobs of the user and of the system, one entry per readable job file.
#pragma once

#include "models/ScannerRecords.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace pelko {

/// Reads "~/Library/LaunchAgents", "/Library/LaunchAgents" and "/Library/LaunchDaemons", in this
/// order, afresh on every call. Stateless; callable from any thread.
class LaunchdScanner {
public:
    /// Never fails: missing or unreadable folders and malformed job files are passed over. A job
    /// whose entry costs no more than the densest honest file of its size could (a one-letter
    /// string every two bytes) is always kept; one that costs more (it refers to one string many
    /// times, and its entry copies the string for each reference) is passed over when what jobs
    /// cost beyond that would pass what one job file may hold (1 MiB). A job passed over is not
    /// copied.
    std::vector<LaunchdEntry> scan() const;

    /// The entry of one job file's property list; none when it is no dictionary or has no text
    /// "Label", or when the list stands for more than a job file may (1 MiB of text).
    static std::optional<LaunchdEntry> parseJob(std::string_view propertyList, const URL& sourceURL);
};

}  // namespace pelko
