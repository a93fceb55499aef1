// SnapshotService: lists, creates and deletes the local snapshots of the startup volumes through
// the disk and backup tools, merging both tools' answers.
#pragma once

#include "models/SizeInfo.hpp"
#include "platform/base/EnumText.hpp"
#include "platform/json/Fwd.hpp"
#include "platform/url/URL.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelko {

/// Who made a snapshot, read from its name.
enum class SnapshotOrigin { timeMachine, osUpdate, synologyActiveBackup, unknown };

const char* toString(SnapshotOrigin origin);
template <>
std::optional<SnapshotOrigin> fromString<SnapshotOrigin>(std::string_view text);
/// The title shown for an origin.
std::string displayTitle(SnapshotOrigin origin);

/// One local snapshot of one volume.
struct SnapshotInfo {
    std::string id{};    ///< volume path + "::" + (UUID, else name)
    std::string name{};  ///< as the tool reported it
    std::optional<std::chrono::system_clock::time_point> date{};  ///< from the stamp in the name
    std::optional<std::string> uuid{};  ///< only the disk tool reports one
    SnapshotOrigin origin = SnapshotOrigin::unknown;
    /// Both fields hold the one byte count the disk tool reported.
    std::optional<SizeInfo> size{};
    std::optional<bool> isPurgeable{};
    URL volumeURL{};
    std::optional<std::string> volumeName{};

    bool operator==(const SnapshotInfo&) const = default;

    static SnapshotInfo decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

/// The outcome of a listing: what the sources that answered found, and why the others did not.
struct SnapshotLoadResult {
    std::vector<SnapshotInfo> snapshots{};
    std::vector<std::string> errors{};
    int successfulSourceCount = 0;  ///< two sources per volume
    bool didReachDeadline = false;

    bool isComplete() const { return successfulSourceCount > 0 && errors.empty() && !didReachDeadline; }
    bool failedCompletely() const { return successfulSourceCount == 0; }

    bool operator==(const SnapshotLoadResult&) const = default;
};

/// Value type; every call runs its tools afresh. All operations block the calling thread.
class SnapshotService {
public:
    /// What one tool run gives the service.
    struct CommandResult {
        bool success = false;
        /// Standard output as UTF-8, trimmed; absent when it is not UTF-8.
        std::optional<std::string> output{};
        std::optional<std::string> data{};  ///< the raw standard output
        std::optional<std::string> error{};
        bool didTimeout = false;

        bool operator==(const CommandResult&) const = default;
    };
    /// (executable path, arguments, timeout in seconds); may be called from any thread.
    using ProcessRunner =
        std::function<CommandResult(const std::string& executable, const std::vector<std::string>& arguments, double timeout)>;

    /// The service over the tools themselves.
    SnapshotService();
    /// Runs every tool through `processRunner` instead (tests).
    explicit SnapshotService(ProcessRunner processRunner);

    std::vector<SnapshotInfo> localSnapshots() const;
    std::vector<SnapshotInfo> localSnapshots(const URL& volume) const;
    /// Every volume of volumesToScan(); timeouts below 0.5 s are raised to it.
    SnapshotLoadResult localSnapshotsResult(double timeoutPerCommand) const;
    SnapshotLoadResult localSnapshotsResult(const URL& volume, double timeoutPerCommand) const;

    /// (success, failure text).
    std::pair<bool, std::optional<std::string>> createLocalSnapshot(const URL& volume) const;
    std::pair<bool, std::optional<std::string>> deleteSnapshot(const SnapshotInfo& snapshot, const URL& volume) const;

    /// Runs one tool through the bounded runner and turns its outcome into a CommandResult.
    static CommandResult defaultProcessRunner(const std::string& executable, const std::vector<std::string>& arguments,
                                              double timeout);
    /// "/" and, when it exists, "/System/Volumes/Data".
    static std::vector<URL> volumesToScan();
    /// The name the volume layer gives the volume; none when it gives none (the root volume).
    static std::optional<std::string> volumeName(const URL& volume);
    /// The first "yyyy-MM-dd-HHmmss" stamp in the name, in local time.
    static std::optional<std::chrono::system_clock::time_point> snapshotDate(std::string_view name);
    static SnapshotOrigin origin(std::string_view snapshotName);
    /// One snapshot per trimmed, lower-cased name; the better-informed record wins.
    static std::vector<SnapshotInfo> mergeSnapshots(const std::vector<SnapshotInfo>& snapshots);
    /// Dated first, newest first; then by name (also between equal dates).
    static bool snapshotPrecedes(const SnapshotInfo& a, const SnapshotInfo& b);

private:
    struct SourceResult {
        std::vector<SnapshotInfo> snapshots{};
        bool succeeded = false;
        std::optional<std::string> error{};
        bool didTimeout = false;
    };
    struct IdentifierLookup {
        std::optional<std::string> identifier{};
        std::optional<std::string> error{};
        bool didTimeout = false;
    };

    IdentifierLookup lookUpDiskIdentifier(const URL& volume, double timeout) const;
    SourceResult diskutilSnapshots(const URL& volume, const std::optional<std::string>& name, double timeout) const;
    SourceResult tmutilSnapshots(const URL& volume, const std::optional<std::string>& name, double timeout) const;
    SnapshotLoadResult volumeResult(const URL& volume, double timeout) const;

    ProcessRunner processRunner_;
};

/// The latest Time Machine backup and the Time Machine settings pane.
class TimeMachineService {
public:
    /// The stamp of "tmutil latestbackup" (5 s limit); none on any failure.
    std::optional<std::chrono::system_clock::time_point> latestBackupDate() const;
    /// Asks the workspace to open the Time Machine settings pane.
    void openSystemSettings() const;

    static constexpr const char* settingsURL = "x-apple.systempreferences:com.apple.TimeMachine-Settings.extension";
};

}  // namespace pelko
