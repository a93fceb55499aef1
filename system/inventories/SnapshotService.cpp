/*
 * Lists, creates and deletes the local snapshots of a volume by running the disk tool and the
 * backup tool through a replaceable process runner. A listing asks the disk tool for the volume's
 * device identifier and then its snapshot plist, and asks the backup tool for its text listing.
 * Either listing is retried once if it timed out. The records are merged by name, keeping the
 * better-informed one, and sorted newest first. The all-volumes listing repeats this per volume,
 * then merges across volumes and removes duplicate errors. Dates and origins come only from
 * snapshot names; a separate small class reads the latest backup stamp.
 */
#include "system/inventories/SnapshotService.hpp"

#include "platform/base/Everlasting.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Volume.hpp"
#include "platform/json/Coding.hpp"
#include "platform/plist/PropertyList.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/Folding.hpp"
#include "platform/text/Localized.hpp"
#include "platform/text/Regex.hpp"
#include "platform/text/UTF8.hpp"
#include "platform/workspace/Workspace.hpp"
#include "system/process/BoundedProcessRunner.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <map>
#include <set>

namespace pelko {

using text::isValidUTF8;
using text::localized;
using text::Regex;
using text::trimmed;

namespace {

// Absolute tool paths, so the tools are not looked up through the search path.
constexpr const char* diskutilPath = "/usr/sbin/diskutil";
constexpr const char* tmutilPath = "/usr/bin/tmutil";
// Seconds. Callers' per-command timeouts are raised to minimumTimeout. Deletion's identifier
// lookup, the create and delete commands, and the latest-backup query each use their own fixed
// limit instead.
constexpr double minimumTimeout = 0.5;
constexpr double deleteLookupTimeout = 8;
constexpr double mutationTimeout = 30;
constexpr double latestBackupTimeout = 5;

// Built once on first use and shared by every caller. The capture group is the whole 17-character
// stamp, such as "2024-03-05-101530".
const Regex& stampPattern() {
    static const platform::Everlasting<Regex> pattern(R"((\d{4}-\d{2}-\d{2}-\d{6}))");
    return *pattern;
}

// Returns the leftmost stamp only. A name with two stamps is dated by the first.
std::optional<std::string> firstStamp(std::string_view text) {
    auto match = stampPattern().firstMatch(text);
    if (!match) return std::nullopt;
    return match->text();
}

/// "yyyy-MM-dd-HHmmss" in the current time zone; fields out of range (month 13, second 61) fail.
std::optional<std::chrono::system_clock::time_point> parseLocalStamp(std::string_view stamp) {
    // Four-digit year, three dashes and 2+2+6 digits make exactly 17 characters. Any other length
    // cannot be a stamp.
    if (stamp.size() != 17) return std::nullopt;
    // Reads a fixed-width digit run at the given offset and returns -1 on a non-digit. Callers
    // pass text matched by the stamp pattern, where every such position is a digit.
    auto number = [&](std::size_t at, std::size_t length) {
        int n = 0;
        for (std::size_t i = at; i < at + length; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(stamp[i]))) return -1;
            n = n * 10 + (stamp[i] - '0');
        }
        return n;
    };
    std::tm fields{};
    fields.tm_year = number(0, 4) - 1900;
    fields.tm_mon = number(5, 2) - 1;
    fields.tm_mday = number(8, 2);
    fields.tm_hour = number(11, 2);
    fields.tm_min = number(13, 2);
    fields.tm_sec = number(15, 2);
    // -1 lets mktime decide whether daylight saving applies at that local time.
    fields.tm_isdst = -1;
    // Keeps the fields as parsed, because mktime rewrites `fields` in place and the checks below
    // compare its normalised result with the original.
    const std::tm wanted = fields;
    if (wanted.tm_mon < 0 || wanted.tm_mon > 11 || wanted.tm_mday < 1 || wanted.tm_hour > 23 || wanted.tm_min > 59 ||
        wanted.tm_sec > 59)
        return std::nullopt;
    // An hour skipped by a daylight-saving change is not rejected here. Only the year, month and
    // day are compared afterwards, so a shifted hour still yields a date.
    const std::time_t seconds = std::mktime(&fields);
    // mktime returns -1 both on failure and for the real instant one second before the epoch. In a
    // zone at or east of UTC that instant falls on 31 December 1969 local time, so a result of -1
    // with year 69 and month 11 is accepted rather than treated as an error.
    if (seconds == static_cast<std::time_t>(-1) && !(fields.tm_year == 69 && fields.tm_mon == 11)) return std::nullopt;
    // mktime normalises out-of-range days (31 April becomes 1 May); a real date keeps its day.
    if (fields.tm_mday != wanted.tm_mday || fields.tm_mon != wanted.tm_mon || fields.tm_year != wanted.tm_year)
        return std::nullopt;
    // A clock tick is a nanosecond: years outside about 1678-2262 do not fit, and name no real snapshot.
    using Clock = std::chrono::system_clock;
    constexpr auto earliest = std::chrono::floor<std::chrono::seconds>(Clock::time_point::min()).time_since_epoch().count();
    constexpr auto latest = std::chrono::floor<std::chrono::seconds>(Clock::time_point::max()).time_since_epoch().count();
    // The one-second margins keep from_time_t strictly inside the range that the clock's
    // time_point can hold.
    if (seconds < earliest + 1 || seconds > latest - 1) return std::nullopt;
    return Clock::from_time_t(seconds);
}

/// Tool arguments that start with "-" would be read as options; volumes are absolute Mac paths.
bool isUsableVolumePath(const std::string& path) { return !path.empty() && path.front() == '/'; }

std::string invalidVolumeText() { return localized("The volume path must be absolute."); }

// Returns nothing for missing or empty output, for unparsable bytes, and for a plist whose root is
// not a dictionary. Both diskutil callers treat all three as unreadable.
std::optional<plist::Value> parseDictionary(const std::optional<std::string>& bytes) {
    if (!bytes || bytes->empty()) return std::nullopt;
    auto value = plist::parse(*bytes);
    if (!value || value->type() != plist::Type::dictionary) return std::nullopt;
    return std::move(value).value();
}

// The merge key. " Com.Apple.X " and "com.apple.x" become the same snapshot.
std::string trimmedLower(std::string_view name) {
    return text::lowercased(trimmed(name));
}

// Ranks how much a record knows, from 0 to 4. For example, a disk-tool record with a UUID and a
// size on "/" scores 2+1+1 = 4, and a backup-tool record for the same name on the data volume
// scores 0.
int score(const SnapshotInfo& s) { return (s.uuid ? 2 : 0) + (s.size ? 1 : 0) + (s.volumeURL.path() == "/" ? 1 : 0); }

/// A listing source and, when it timed out while the task still runs, its one retry.
template <class Run>
auto withOneRetry(double timeout, Run run) {
    auto answer = run(timeout);
    // The retry gets four times the timeout but at least 60 seconds, so 0.5 s becomes 60 s and 30
    // s becomes 120 s. A cancelled task gets no retry and keeps its timed-out answer.
    if (answer.didTimeout && !platform::isCurrentTaskCancelled()) answer = run(std::max(4 * timeout, 60.0));
    return answer;
}

}  // namespace

// The switch covers all four enumerators. The trailing return only handles a value cast from
// outside the enum.
const char* toString(SnapshotOrigin origin) {
    switch (origin) {
        case SnapshotOrigin::timeMachine: return "timeMachine";
        case SnapshotOrigin::osUpdate: return "osUpdate";
        case SnapshotOrigin::synologyActiveBackup: return "synologyActiveBackup";
        case SnapshotOrigin::unknown: return "unknown";
    }
    return "unknown";
}

template <>
std::optional<SnapshotOrigin> fromString<SnapshotOrigin>(std::string_view text) {
    // Inverse of toString. The list order must match the enumerator order that caseNamed maps
    // positions onto.
    return caseNamed<SnapshotOrigin, 4>({"timeMachine", "osUpdate", "synologyActiveBackup", "unknown"}, text);
}

std::string displayTitle(SnapshotOrigin origin) {
    switch (origin) {
        case SnapshotOrigin::timeMachine: return "Time Machine";
        case SnapshotOrigin::osUpdate: return "macOS Update";
        case SnapshotOrigin::synologyActiveBackup: return localized("Active Backup for Business");
        case SnapshotOrigin::unknown: return localized("Unknown");
    }
    return localized("Unknown");
}

SnapshotInfo SnapshotInfo::decode(const json::Object& r) {
    return SnapshotInfo{
        .id = r.required<std::string>("id"),
        .name = r.required<std::string>("name"),
        .date = r.optional<json::Date>("date"),
        .uuid = r.optional<std::string>("uuid"),
        .origin = r.required<SnapshotOrigin>("origin"),
        .size = r.optional<SizeInfo>("size"),
        .isPurgeable = r.optional<bool>("isPurgeable"),
        .volumeURL = r.required<URL>("volumeURL"),
        .volumeName = r.optional<std::string>("volumeName"),
    };
}

// Writes the same keys that decode reads. Optional fields are passed through w.optional, while the
// four required ones always go through w.field.
void SnapshotInfo::encode(json::ObjectWriter& w) const {
    w.field("id", id);
    w.field("name", name);
    w.optional("date", date);
    w.optional("uuid", uuid);
    w.field("origin", origin);
    w.optional("size", size);
    w.optional("isPurgeable", isPurgeable);
    w.field("volumeURL", volumeURL);
    w.optional("volumeName", volumeName);
}

SnapshotService::SnapshotService() : processRunner_(&SnapshotService::defaultProcessRunner) {}

SnapshotService::SnapshotService(ProcessRunner processRunner) : processRunner_(std::move(processRunner)) {}

// Output is stored twice: `data` holds the raw bytes for plist parsing, and `output` holds trimmed
// text only when the bytes are valid UTF-8.
SnapshotService::CommandResult SnapshotService::defaultProcessRunner(const std::string& executable,
                                                                     const std::vector<std::string>& arguments,
                                                                     double timeout) {
    const BoundedProcessResult run =
        BoundedProcessRunner().run(URL::fileURLWithPath(executable), arguments, std::nullopt, timeout);
    CommandResult result;
    if (isValidUTF8(run.stdout)) result.output = trimmed(run.stdout);
    result.data = run.stdout;
    result.didTimeout = run.didTimeOut;
    result.success = run.succeeded();
    if (result.success) return result;
    // Error text is chosen by precedence: the timeout message, then non-empty UTF-8 standard
    // error, then the launch error, then the trimmed standard output. The last may itself be
    // absent when the output is not UTF-8.
    if (run.didTimeOut) {
        result.error = localized("Snapshot scan timed out.");
    } else if (std::string err = isValidUTF8(run.stderr) ? trimmed(run.stderr) : std::string(); !err.empty()) {
        result.error = err;
    } else if (run.launchErrorDescription) {
        result.error = run.launchErrorDescription;
    } else {
        result.error = result.output;
    }
    return result;
}

std::vector<URL> SnapshotService::volumesToScan() {
    std::vector<URL> volumes{URL::folder("/")};
    if (fs::exists("/System/Volumes/Data")) volumes.push_back(URL::folder("/System/Volumes/Data"));
    return volumes;
}

// volumeInfo is queried with the volume's path. Any failure there yields no name rather than an
// error.
std::optional<std::string> SnapshotService::volumeName(const URL& volume) {
    // Only the volume's own name: a mount source ("/dev/sda1") names a device, not the volume.
    auto info = fs::volumeInfo(volume.path());
    if (!info) return std::nullopt;
    return info.value().name;
}

std::optional<std::chrono::system_clock::time_point> SnapshotService::snapshotDate(std::string_view name) {
    auto stamp = firstStamp(name);
    if (!stamp) return std::nullopt;
    return parseLocalStamp(*stamp);
}

// Checks run in this order on the lower-cased name, and the first match wins. The third origin
// also matches names that merely contain both substrings anywhere.
SnapshotOrigin SnapshotService::origin(std::string_view snapshotName) {
    const std::string name = text::lowercased(snapshotName);
    // rfind with position 0 can only match at the start, so it acts as a prefix test.
    auto startsWith = [&](std::string_view prefix) { return name.rfind(prefix, 0) == 0; };
    if (startsWith("com.apple.timemachine.")) return SnapshotOrigin::timeMachine;
    if (startsWith("com.apple.os.update-")) return SnapshotOrigin::osUpdate;
    if (startsWith("com.synology.activebackup") ||
        (name.find("synology") != std::string::npos && name.find("activebackup") != std::string::npos))
        return SnapshotOrigin::synologyActiveBackup;
    return SnapshotOrigin::unknown;
}

// Output keeps the order in which each key first appeared. A later duplicate replaces the stored
// record only with a strictly higher score, so on a tie the earlier record stays. Names that trim
// to empty are dropped.
std::vector<SnapshotInfo> SnapshotService::mergeSnapshots(const std::vector<SnapshotInfo>& snapshots) {
    std::vector<SnapshotInfo> merged;
    std::map<std::string, std::size_t> slotOfKey;
    for (const SnapshotInfo& snapshot : snapshots) {
        std::string key = trimmedLower(snapshot.name);
        if (key.empty()) continue;
        auto [it, isNew] = slotOfKey.try_emplace(std::move(key), merged.size());
        if (isNew) {
            merged.push_back(snapshot);
        } else if (score(snapshot) > score(merged[it->second])) {
            merged[it->second] = snapshot;
        }
    }
    return merged;
}

// Strict weak ordering for stable_sort. For example, a record dated 5 March precedes one dated 4
// March, and both precede any undated record. Undated records and records with equal dates order
// by byte-wise name comparison.
bool SnapshotService::snapshotPrecedes(const SnapshotInfo& a, const SnapshotInfo& b) {
    if (a.date.has_value() != b.date.has_value()) return a.date.has_value();
    if (a.date && *a.date != *b.date) return *a.date > *b.date;
    return a.name < b.name;
}

SnapshotService::IdentifierLookup SnapshotService::lookUpDiskIdentifier(const URL& volume, double timeout) const {
    const CommandResult run = processRunner_(diskutilPath, {"info", "-plist", volume.path()}, timeout);
    // A failed run keeps the tool's own error and timeout flag, so the caller can retry on
    // timeout.
    if (!run.success) return {.identifier = std::nullopt, .error = run.error, .didTimeout = run.didTimeout};
    // Empty output on success gives a lookup with neither identifier nor error. diskutilSnapshots
    // then substitutes its generic message.
    if (!run.data || run.data->empty()) return {};
    auto info = parseDictionary(run.data);
    if (!info) return {.identifier = std::nullopt, .error = localized("Couldn’t determine disk identifier."), .didTimeout = false};
    // The identifier is absent when the key is missing or is not a string.
    return {.identifier = (*info)["DeviceIdentifier"].asString(), .error = std::nullopt, .didTimeout = false};
}

SnapshotService::SourceResult SnapshotService::diskutilSnapshots(const URL& volume, const std::optional<std::string>& name,
                                                                 double timeout) const {
    const IdentifierLookup lookup = lookUpDiskIdentifier(volume, timeout);
    if (!lookup.identifier) {
        return {.snapshots = {},
                .succeeded = false,
                .error = lookup.error ? lookup.error : localized("Couldn’t determine disk identifier."),
                .didTimeout = lookup.didTimeout};
    }
    // Uses the device identifier, not the mount path, and the same timeout as the lookup. A retry
    // therefore repeats both calls with the longer limit.
    const CommandResult run = processRunner_(diskutilPath, {"apfs", "listSnapshots", *lookup.identifier, "-plist"}, timeout);
    if (!run.success || !run.data || run.data->empty())
        return {.snapshots = {}, .succeeded = false, .error = run.error, .didTimeout = run.didTimeout};
    auto listing = parseDictionary(run.data);
    if (!listing)
        return {.snapshots = {}, .succeeded = false, .error = localized("Snapshot information couldn’t be read."), .didTimeout = false};

    // From here the source counts as succeeded, even when the plist has no snapshot array or every
    // entry is skipped.
    SourceResult result{.snapshots = {}, .succeeded = true, .error = std::nullopt, .didTimeout = false};
    const plist::Value::Array* entries = (*listing)["Snapshots"].asArray();
    if (!entries) return result;
    // Tried in this order, and the first key holding an integer or a real gives the size. Both
    // SizeInfo fields get that one byte count.
    static constexpr std::array sizeKeys{"SnapshotSize", "SnapshotSizeBytes", "Size", "SizeBytes", "UsedBytes", "ReferencedBytes"};
    for (const plist::Value& entry : *entries) {
        if (entry.type() != plist::Type::dictionary) continue;
        auto snapshotName = entry["SnapshotName"].asString();
        if (!snapshotName) continue;
        SnapshotInfo info;
        info.name = *snapshotName;
        info.uuid = entry["SnapshotUUID"].asString();
        info.isPurgeable = entry["Purgeable"].asBool();
        for (const char* key : sizeKeys) {
            const plist::Value& value = entry[key];
            if (auto n = value.asInt64()) {
                info.size = SizeInfo{.allocatedBytes = *n, .logicalBytes = *n};
                break;
            }
            if (auto r = value.asReal()) {
                // Clamping to about ±9.2e18, just inside the int64 limits of about ±9.22e18, keeps
                // the conversion of a huge or infinite real in range.
                const auto n = static_cast<std::int64_t>(std::clamp(*r, -9.2e18, 9.2e18));
                info.size = SizeInfo{.allocatedBytes = n, .logicalBytes = n};
                break;
            }
        }
        info.date = snapshotDate(info.name);
        info.origin = origin(info.name);
        // A UUID, when present, makes the id stable even if two snapshots share a name. For
        // example, "/::1A2B-…" or "/::com.apple.TimeMachine.…".
        info.id = volume.path() + "::" + (info.uuid ? *info.uuid : info.name);
        info.volumeURL = volume;
        info.volumeName = name;
        result.snapshots.push_back(std::move(info));
    }
    return result;
}

SnapshotService::SourceResult SnapshotService::tmutilSnapshots(const URL& volume, const std::optional<std::string>& name,
                                                               double timeout) const {
    // Lists by the volume's mount path. Snapshot names come from the text output only, so these
    // records never carry a UUID, a size or a purgeable flag.
    const CommandResult run = processRunner_(tmutilPath, {"listlocalsnapshots", volume.path()}, timeout);
    if (!run.success) return {.snapshots = {}, .succeeded = false, .error = run.error, .didTimeout = run.didTimeout};
    SourceResult result{.snapshots = {}, .succeeded = true, .error = std::nullopt, .didTimeout = false};
    for (const std::string& line : text::splitDroppingEmpty(run.output.value_or(""), text::CharacterSet::newlines())) {
        std::string piece = trimmed(line);
        // Keeps only lines starting with "com.". Header or other text lines in the listing are
        // ignored.
        if (piece.rfind("com.", 0) != 0) continue;
        SnapshotInfo info;
        info.name = piece;
        info.date = snapshotDate(piece);
        info.origin = origin(piece);
        info.id = volume.path() + "::" + piece;
        info.volumeURL = volume;
        info.volumeName = name;
        result.snapshots.push_back(std::move(info));
    }
    return result;
}

SnapshotLoadResult SnapshotService::volumeResult(const URL& volume, double timeout) const {
    // A path that is not absolute is reported as an error without running either tool.
    if (!isUsableVolumePath(volume.path()))
        return {.snapshots = {}, .errors = {invalidVolumeText()}, .successfulSourceCount = 0, .didReachDeadline = false};
    const std::optional<std::string> name = volumeName(volume);
    // The volume name is read once and copied into both sources' records.
    const SourceResult disk = withOneRetry(timeout, [&](double t) { return diskutilSnapshots(volume, name, t); });
    const SourceResult backup = withOneRetry(timeout, [&](double t) { return tmutilSnapshots(volume, name, t); });

    SnapshotLoadResult result;
    // Each source adds its error, if any, and counts toward successfulSourceCount when it
    // answered. A timeout in either source sets didReachDeadline.
    for (const SourceResult* source : {&disk, &backup}) {
        if (source->error) result.errors.push_back(*source->error);
        if (source->succeeded) ++result.successfulSourceCount;
        result.didReachDeadline = result.didReachDeadline || source->didTimeout;
    }
    // Disk-tool records come first. Equal-scoring duplicates therefore keep the disk tool's
    // record.
    std::vector<SnapshotInfo> all = disk.snapshots;
    all.insert(all.end(), backup.snapshots.begin(), backup.snapshots.end());
    result.snapshots = mergeSnapshots(all);
    std::stable_sort(result.snapshots.begin(), result.snapshots.end(), snapshotPrecedes);
    return result;
}

SnapshotLoadResult SnapshotService::localSnapshotsResult(const URL& volume, double timeoutPerCommand) const {
    // Raises the timeout to minimumTimeout. For example, 0.1 s becomes 0.5 s.
    return volumeResult(volume, std::max(timeoutPerCommand, minimumTimeout));
}

// Volumes are scanned one after another, so the worst-case time grows with the volume count and
// the retries.
SnapshotLoadResult SnapshotService::localSnapshotsResult(double timeoutPerCommand) const {
    const double t = std::max(timeoutPerCommand, minimumTimeout);
    SnapshotLoadResult total;
    std::vector<SnapshotInfo> all;
    for (const URL& volume : volumesToScan()) {
        SnapshotLoadResult one = volumeResult(volume, t);
        all.insert(all.end(), one.snapshots.begin(), one.snapshots.end());
        total.errors.insert(total.errors.end(), one.errors.begin(), one.errors.end());
        total.successfulSourceCount += one.successfulSourceCount;
        total.didReachDeadline = total.didReachDeadline || one.didReachDeadline;
    }
    // A name listed on both "/" and the data volume collapses into one record. The score's
    // root-volume point lets a record from "/" beat an otherwise equal one from the data volume.
    total.snapshots = mergeSnapshots(all);
    std::stable_sort(total.snapshots.begin(), total.snapshots.end(), snapshotPrecedes);
    // The set removes repeated messages, such as the same failure on each volume, and also leaves
    // the errors in sorted order.
    std::set<std::string> distinct(total.errors.begin(), total.errors.end());
    total.errors.assign(distinct.begin(), distinct.end());
    return total;
}

// Thirty seconds per command, applied per volume and per source before any retry.
std::vector<SnapshotInfo> SnapshotService::localSnapshots() const { return localSnapshotsResult(30).snapshots; }

std::vector<SnapshotInfo> SnapshotService::localSnapshots(const URL& volume) const {
    return localSnapshotsResult(volume, 30).snapshots;
}

std::pair<bool, std::optional<std::string>> SnapshotService::createLocalSnapshot(const URL& volume) const {
    if (!isUsableVolumePath(volume.path())) return {false, invalidVolumeText()};
    std::vector<std::string> arguments{"localsnapshot"};
    // For "/" no path argument is passed, and the tool is left to its default volume.
    if (volume.path() != "/") arguments.push_back(volume.path());
    const CommandResult run = processRunner_(tmutilPath, arguments, mutationTimeout);
    return {run.success, run.error};
}

std::pair<bool, std::optional<std::string>> SnapshotService::deleteSnapshot(const SnapshotInfo& snapshot,
                                                                            const URL& volume) const {
    // Time Machine snapshots with a stamp are deleted by stamp through the backup tool. This path
    // neither uses nor checks `volume`.
    if (snapshot.origin == SnapshotOrigin::timeMachine) {
        if (auto stamp = firstStamp(snapshot.name)) {
            const CommandResult run = processRunner_(tmutilPath, {"deletelocalsnapshots", *stamp}, mutationTimeout);
            return {run.success, run.error};
        }
    }
    if (!isUsableVolumePath(volume.path())) return {false, invalidVolumeText()};
    const IdentifierLookup lookup = lookUpDiskIdentifier(volume, deleteLookupTimeout);
    // The lookup's own error or timeout is discarded here in favour of the generic message.
    if (!lookup.identifier) return {false, localized("Couldn’t determine disk identifier.")};
    std::vector<std::string> arguments{"apfs", "deleteSnapshot", *lookup.identifier};
    // The UUID is preferred, since names from the disk tool need not be unique. Records from the
    // backup tool alone have no UUID and are deleted by name.
    if (snapshot.uuid) {
        arguments.insert(arguments.end(), {"-uuid", *snapshot.uuid});
    } else {
        arguments.insert(arguments.end(), {"-name", snapshot.name});
    }
    const CommandResult run = processRunner_(diskutilPath, arguments, mutationTimeout);
    return {run.success, run.error};
}

std::optional<std::chrono::system_clock::time_point> TimeMachineService::latestBackupDate() const {
    // Runs the bounded runner directly rather than through an injectable runner, so a test cannot
    // replace this call.
    const BoundedProcessResult run =
        BoundedProcessRunner().run(URL::fileURLWithPath(tmutilPath), {"latestbackup"}, std::nullopt, latestBackupTimeout);
    if (!run.succeeded() || !isValidUTF8(run.stdout)) return std::nullopt;
    const std::string output = trimmed(run.stdout);
    // Blank output means no backup stamp to read, and yields no date.
    if (output.empty()) return std::nullopt;
    auto stamp = firstStamp(output);
    if (!stamp) return std::nullopt;
    return parseLocalStamp(*stamp);
}

// The result of openURL is discarded, so a failure to open the pane is not reported.
void TimeMachineService::openSystemSettings() const { (void)platform::Workspace::shared().openURL(settingsURL); }

}  // namespace pelko
