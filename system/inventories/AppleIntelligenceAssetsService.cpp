/*
 * Measures model assets by reading the sizes recorded in descriptor files, not by walking asset
 * folders. scanRoots lists each configured folder, keeps the names that start with a candidate
 * prefix and groups the copies of each name across folders, first root first. For every copy,
 * computeReport calls decodeDescriptor, which goes outer plist → embedded keyed-archive data →
 * resolved root object → metadata sizes. It then keeps one best copy per name, sums the chosen
 * sizes with saturation and trims a size-sorted list of selections. Cancellation is checked
 * between roots and between names, and the report can be converted to and from JSON.
 */
#include "system/inventories/AppleIntelligenceAssetsService.hpp"

#include "platform/base/Bytes.hpp"
#include "platform/base/StringSet.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/json/Coding.hpp"
#include "platform/plist/PropertyList.hpp"
#include "platform/runtime/CancellationToken.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>

namespace pelko {

namespace {

using Availability = AppleIntelligenceDescriptorAvailability;

// The first prefix ends in a dot, so it admits a whole family of names. The second has no trailing
// dot, so any name that merely begins with "…Planner" also matches.
constexpr const char* candidatePrefixes[] = {
    "AutoAssetDescriptors_Entry_com.apple.MobileAsset.UAF.FM.",
    "AutoAssetDescriptors_Entry_com.apple.MobileAsset.UAF.IF.Planner",
};

bool isCandidate(std::string_view name) {
    for (const char* prefix : candidatePrefixes) {
        // rfind with position 0 only tries a match at the start of the name, which makes it a
        // starts-with test.
        if (name.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

enum class DirectoryState { missing, directory, unavailable };

// An empty path is unavailable rather than missing. lstat does not follow a final link, so a
// dangling link passes lstat, then fails isDirectory and counts as unavailable, not missing. Only
// ENOENT and ENOTDIR mean the folder is simply absent; any other error, such as a permission
// failure, is unavailable.
DirectoryState directoryState(const URL& root) {
    const std::string& path = root.path();
    if (path.empty()) return DirectoryState::unavailable;
    auto status = fs::lstat(path);
    if (!status) {
        const int code = status.errorCode();
        return code == ENOENT || code == ENOTDIR ? DirectoryState::missing : DirectoryState::unavailable;
    }
    // The is-directory value follows a link, as a resource value would.
    return fs::isDirectory(path) ? DirectoryState::directory : DirectoryState::unavailable;
}

// countsByRoot is keyed by path. It holds 0 for a missing root and the candidate count for a
// listed one, and has no entry for an unavailable root.
struct Scan {
    std::map<std::string, std::int64_t> countsByRoot;
    /// File name → the copies' URLs, first root's copies first. Ordered by name, so reports are
    /// deterministic.
    std::map<std::string, std::vector<URL>> grouping;
    Availability availability = Availability::absent;
    bool isComplete = false;
};

// Availability is present when any candidate was found, absent when every root was read and none
// held a candidate, and unknown otherwise. For example, with one unreadable root and one empty
// root the result is unknown and incomplete. If the same path is listed twice, its copies are
// grouped twice and its count is written twice.
Scan scanRoots(const std::vector<URL>& roots) {
    Scan scan;
    bool everyRootRead = true;
    for (const URL& root : roots) {
        if (platform::isCurrentTaskCancelled()) {
            // On an early stop, what was grouped so far decides the result. With nothing grouped,
            // absence cannot be claimed, so the result is unknown.
            scan.availability = scan.grouping.empty() ? Availability::unknown : Availability::present;
            scan.isComplete = false;
            return scan;
        }
        switch (directoryState(root)) {
            case DirectoryState::missing: scan.countsByRoot[root.path()] = 0; break;
            // An unreadable root leaves no entry in countsByRoot and prevents the scan from being
            // complete or from reporting absent.
            case DirectoryState::unavailable: everyRootRead = false; break;
            case DirectoryState::directory: {
                auto names = fs::listDirectory(root.path());
                if (!names) {
                    everyRootRead = false;
                    break;
                }
                std::int64_t count = 0;
                for (const std::string& name : names.value()) {
                    if (!isCandidate(name)) continue;
                    ++count;
                    scan.grouping[name].push_back(root.appendingPathComponent(name));
                }
                scan.countsByRoot[root.path()] = count;
                break;
            }
        }
    }
    if (everyRootRead) {
        scan.availability = Availability::absent;
        // A cancellation that lands after the last root still marks the scan incomplete.
        scan.isComplete = !platform::isCurrentTaskCancelled();
    } else {
        scan.availability = Availability::unknown;
        scan.isComplete = false;
    }
    // Finding any candidate outranks an unreadable root: a partial scan that found something still
    // reports present.
    if (!scan.grouping.empty()) scan.availability = Availability::present;
    return scan;
}

using Decoded = AppleIntelligenceAssetsService::DecodedDescriptor;
using TimePoint = std::chrono::system_clock::time_point;

// Copies are ranked by larger download size, then larger unarchived size, then newer modification
// date, and a dated copy beats an undated one. On a full tie the result is false, so the copy met
// first (the earlier root's) stays. Example: with best at 100/50 and no date, a candidate at
// 100/50 with a date wins.
bool isBetterCandidate(const Decoded& candidate, const std::optional<TimePoint>& date, const std::optional<Decoded>& best,
                       const std::optional<TimePoint>& bestDate) {
    if (!best) return true;
    if (candidate.allocatedBytes != best->allocatedBytes) return candidate.allocatedBytes > best->allocatedBytes;
    if (candidate.logicalBytes != best->logicalBytes) return candidate.logicalBytes > best->logicalBytes;
    if (date && bestDate) return *date > *bestDate;
    return date && !bestDate;
}

/// Resolves keyed-archive values for one decode; remembers the objects it has resolved and the ones
/// it is resolving, so shared objects are read once and cycles end. What it makes is a copy of
/// what it walks: an object referred to by its index is resolved once and its value shared, so
/// it makes no more than the archive stands for, which its reader bounded (fileExpansionFor the
/// descriptor's cap).
class ArchiveResolver {
public:
    // Both the object table and the cache belong to the caller and must outlive the resolver. The
    // cache may be shared by several resolvers over the same table.
    ArchiveResolver(const plist::Value::Array& objects, std::unordered_map<std::int64_t, plist::Value>& cache)
        : objects_(objects), cache_(cache) {}

    // Depth grows by one at every nested value and every reference followed. Past the limit the
    // result is null and cut_ is set, so the failure is not remembered as a permanent none.
    plist::Value resolve(const plist::Value& value, int depth) {
        if (depth > AppleIntelligenceAssetsService::maximumResolutionDepth) {
            cut_ = true;
            return {};
        }
        if (auto index = AppleIntelligenceAssetsService::archiveUID(value)) return resolveObject(*index, depth);
        if (const auto* dictionary = value.asDictionary()) {
            const plist::Value& keys = value["NS.keys"];
            const plist::Value& items = value["NS.objects"];
            // Both arrays are present, so the value is a keyed dictionary. Keys are resolved like
            // any value and must end as strings; pairs beyond the shorter array are ignored.
            // Example: keys [a, b, a] with items [1, 2, none] gives a→1 and b→2, then a is
            // replaced by none and dropped, leaving {b: 2}.
            if (keys.asArray() && items.asArray()) {
                // A later pair with a key already seen replaces it, or removes it when it resolves
                // to nothing.
                plist::Value::Dictionary out;
                TextMap<std::size_t> slotOfKey;
                const std::size_t n = std::min(keys.size(), items.size());
                for (std::size_t i = 0; i < n; ++i) {
                    const plist::Value key = resolve(keys[i], depth + 1);
                    const std::string* text = key.stringPointer();
                    if (!text) continue;
                    plist::Value item = resolve(items[i], depth + 1);
                    // slotOfKey remembers where a key was first placed, so a repeat overwrites in
                    // place and keeps the first occurrence's order.
                    auto [slot, isNew] = slotOfKey.try_emplace(*text, out.size());
                    if (isNew) {
                        out.emplace_back(*text, std::move(item));
                    } else {
                        out[slot->second].second = std::move(item);
                    }
                }
                // Null entries are removed only after the loop, so the slot indices stay valid
                // while pairs are still being placed.
                std::erase_if(out, [](const auto& entry) { return entry.second.isNull(); });
                return plist::Value(std::move(out));
            }
            // An object list with no "NS.keys" entry is an array-like object and is unwrapped to
            // its elements. If "NS.keys" exists but is not an array, the value falls through to
            // the plain-dictionary path.
            if (items.asArray() && !value.contains("NS.keys")) return resolveElements(*items.asArray(), depth);
            plist::Value::Dictionary out;
            for (const auto& [key, item] : *dictionary) {
                if (key == "$class") continue;
                plist::Value resolved = resolve(item, depth + 1);
                if (!resolved.isNull()) out.emplace_back(key, std::move(resolved));
            }
            return plist::Value(std::move(out));
        }
        if (const auto* array = value.asArray()) return resolveElements(*array, depth);
        return value;
    }

    // The cache is checked before the bounds test, so a cached index returns at once. An index
    // that is out of range or already known to resolve to none returns null without setting cut_,
    // since that outcome is the same from any path.
    plist::Value resolveObject(std::int64_t index, int depth) {
        if (auto cached = cache_.find(index); cached != cache_.end()) return cached->second;
        if (index < 0 || static_cast<std::uint64_t>(index) >= objects_.size() || none_.count(index) != 0) return {};
        // A reference back to an object still being resolved is a cycle: it stands for nothing.
        if (!inProgress_.insert(index).second) {
            cut_ = true;
            return {};
        }
        // cut_ is cleared for this object's own subtree, so only cuts met inside it decide whether
        // its null result is remembered in none_. The earlier flag is merged back afterwards.
        const bool cutBefore = std::exchange(cut_, false);
        plist::Value resolved = resolve(objects_[static_cast<std::size_t>(index)], depth + 1);
        inProgress_.erase(index);
        // A null result is never cached. A non-null result goes into the shared cache, so later
        // references in this or another resolver reuse it.
        if (resolved.isNull()) {
            cache_.erase(index);
            // A chain of references that ends outside the table, met with no cycle and no depth
            // cut on the way, ends there from wherever it is reached: remembered, so an archive
            // referring to it from every place does not walk it again each time.
            if (!cut_) none_.insert(index);
        } else {
            cache_[index] = resolved;
        }
        // The cut is passed up to the caller, so an enclosing object whose null came from this cut
        // is not recorded as none either.
        cut_ = cut_ || cutBefore;
        return resolved;
    }

private:
    // Null elements are dropped, so the output can be shorter than the input and positions shift.
    plist::Value resolveElements(const plist::Value::Array& elements, int depth) {
        plist::Value::Array out;
        for (const plist::Value& element : elements) {
            plist::Value resolved = resolve(element, depth + 1);
            if (!resolved.isNull()) out.push_back(std::move(resolved));
        }
        return plist::Value(std::move(out));
    }

    const plist::Value::Array& objects_;
    std::unordered_map<std::int64_t, plist::Value>& cache_;
    std::unordered_set<std::int64_t> inProgress_;
    std::unordered_set<std::int64_t> none_;  ///< objects that resolve to none wherever they are reached
    bool cut_ = false;  ///< a cycle or the depth limit was met in what is being resolved
};

}  // namespace

// The fallback return covers values outside the declared enumerators.
const char* toString(AppleIntelligenceDescriptorAvailability availability) {
    switch (availability) {
        case Availability::present: return "present";
        case Availability::absent: return "absent";
        case Availability::unknown: return "unknown";
    }
    return "unknown";
}

template <>
std::optional<AppleIntelligenceDescriptorAvailability> fromString<AppleIntelligenceDescriptorAvailability>(
    std::string_view text) {
    // The names are listed in the enumerators' declaration order, matching toString.
    return caseNamed<Availability, 3>({"present", "absent", "unknown"}, text);
}

// This text is stored as the reason of each DecodeFailure in a report.
const char* AppleIntelligenceAssetsService::description(DecodeError error) {
    switch (error) {
        case DecodeError::unreadableFile: return "Unreadable file";
        case DecodeError::invalidPlist: return "Invalid plist";
        case DecodeError::missingAssetDescriptor: return "Missing assetDescriptor";
        case DecodeError::invalidArchive: return "Invalid NSKeyedArchive";
        case DecodeError::missingRoot: return "Missing root object";
        case DecodeError::missingMetadata: return "Missing metadata dictionary";
        case DecodeError::missingSizes: return "Missing _DownloadSize/_UnarchivedSize";
    }
    return "Unreadable file";
}

// Any configured list replaces the two system folders. An empty configured list yields no roots,
// and the scan of no roots reports absent and complete.
std::vector<URL> AppleIntelligenceAssetsService::roots() const {
    if (configuredDescriptorRoots_) return *configuredDescriptorRoots_;
    return {URL::folder("/System/Library/AssetsV2/persisted/AutoAssetDescriptors"),
            URL::folder("/System/Volumes/Data/System/Library/AssetsV2/persisted/AutoAssetDescriptors")};
}

bool AppleIntelligenceAssetsService::hasAnyDescriptors() const {
    return descriptorAvailability() == Availability::present;
}

// Each call rescans the disk; nothing is cached.
AppleIntelligenceDescriptorAvailability AppleIntelligenceAssetsService::descriptorAvailability() const {
    return scanRoots(roots()).availability;
}

// maxFailures limits only the failures list, not the counts: zero or less records no failures.
// topSelectionsCount below 1 leaves the selections empty.
AppleIntelligenceAssetsReport AppleIntelligenceAssetsService::computeReport(int maxFailures, int topSelectionsCount) const {
    AppleIntelligenceAssetsReport report;
    const std::vector<URL> configured = roots();
    for (const URL& root : configured) report.roots.push_back(root.path());
    Scan scan = scanRoots(configured);
    report.countsByRoot = scan.countsByRoot;
    report.availability = scan.availability;
    report.uniqueDescriptorCount = static_cast<std::int64_t>(scan.grouping.size());
    // Every copy is counted, so one name found in both roots adds 2 here but 1 to
    // uniqueDescriptorCount.
    for (const auto& [name, copies] : scan.grouping) report.candidateFileCount += static_cast<std::int64_t>(copies.size());

    bool complete = scan.isComplete;
    std::vector<AppleIntelligenceAssetsReport::DescriptorSelection> selections;
    for (const auto& [fileName, copies] : scan.grouping) {
        if (platform::isCurrentTaskCancelled()) {
            complete = false;
            break;
        }
        std::optional<Decoded> best;
        std::optional<TimePoint> bestDate;
        std::string bestRoot;
        for (const URL& copy : copies) {
            // The folder recorded for a copy is its parent path, the root it was listed from.
            const std::string folder = copy.deletingLastPathComponent().path();
            DecodeOutcome outcome = decodeDescriptor(copy);
            if (!outcome.descriptor) {
                complete = false;
                if (static_cast<std::int64_t>(report.failures.size()) < maxFailures)
                    report.failures.push_back({.fileName = fileName, .root = folder, .reason = description(*outcome.error)});
                continue;
            }
            ++report.decodedCandidateCount;
            std::optional<TimePoint> date;
            // When stat fails, the date stays unset, and that copy loses to a dated copy of equal
            // sizes.
            if (auto status = fs::stat(copy.path())) date = status.value().modificationDate;
            if (isBetterCandidate(*outcome.descriptor, date, best, bestDate)) {
                best = std::move(outcome.descriptor);
                bestDate = date;
                bestRoot = folder;
            }
        }
        // A name whose every copy failed adds nothing to the totals or the selections.
        if (!best) continue;
        // satAdd keeps each total from overflowing, so they stop at the largest value instead of
        // wrapping.
        report.totalAllocatedBytes = satAdd(report.totalAllocatedBytes, best->allocatedBytes);
        report.totalLogicalBytes = satAdd(report.totalLogicalBytes, best->logicalBytes);
        selections.push_back({.fileName = fileName,
                              .root = bestRoot,
                              .assetType = best->assetType,
                              .assetSpecifier = best->assetSpecifier,
                              .allocatedBytes = best->allocatedBytes,
                              .logicalBytes = best->logicalBytes});
    }
    // Stable: equal sizes stay in file-name order.
    std::stable_sort(selections.begin(), selections.end(),
                     [](const auto& a, const auto& b) { return a.allocatedBytes > b.allocatedBytes; });
    // Trimming happens after the sort, so with five selections and a count of 3 the three largest
    // remain.
    if (topSelectionsCount < 1) {
        selections.clear();
    } else if (selections.size() > static_cast<std::size_t>(topSelectionsCount)) {
        selections.resize(static_cast<std::size_t>(topSelectionsCount));
    }
    report.topSelectionsByAllocatedBytes = std::move(selections);
    // Copies skipped by a cancellation break are never decoded, so they count as failed here.
    report.failedCandidateCount = std::max<std::int64_t>(0, report.candidateFileCount - report.decodedCandidateCount);
    // This requires a complete scan, every copy decoded and no cancellation at the very end.
    report.isComplete = complete && report.decodedCandidateCount == report.candidateFileCount &&
                        !platform::isCurrentTaskCancelled();
    return report;
}

// The file read is capped at maximumDescriptorBytes. Each stage maps its own failure to one error,
// checked in order: read, outer plist, embedded data, archive shape, root, metadata, sizes.
AppleIntelligenceAssetsService::DecodeOutcome AppleIntelligenceAssetsService::decodeDescriptor(const URL& url) {
    auto fail = [](DecodeError error) { return DecodeOutcome{.descriptor = std::nullopt, .error = error}; };
    auto bytes = fs::readFile(url.path(), maximumDescriptorBytes);
    if (!bytes) return fail(DecodeError::unreadableFile);
    // The archive inside is bounded as the file is: it is part of it.
    constexpr plist::ExpansionLimits limits = plist::fileExpansionFor(maximumDescriptorBytes);
    auto outer = plist::parse(bytes.value(), nullptr, limits);
    if (!outer || !outer->asDictionary()) return fail(DecodeError::invalidPlist);
    // When the fields entry is not a dictionary, the archive bytes are null and the error is
    // missingAssetDescriptor.
    const plist::Value& fields = (*outer)["SUCorePersistedStatePolicySecureCodedObjectsFields"];
    const plist::Value::Data* archiveBytes = fields.asDictionary() ? fields["assetDescriptor"].dataPointer() : nullptr;
    if (!archiveBytes) return fail(DecodeError::missingAssetDescriptor);
    auto archive = plist::parse(*archiveBytes, nullptr, limits);
    // A usable archive needs an "$objects" array to index into and a "$top" dictionary naming the
    // root.
    if (!archive || !archive->asDictionary() || !(*archive)["$objects"].asArray() || !(*archive)["$top"].asDictionary())
        return fail(DecodeError::invalidArchive);
    const plist::Value::Array& objects = *(*archive)["$objects"].asArray();
    auto rootIndex = archiveUID((*archive)["$top"]["root"]);
    if (!rootIndex) return fail(DecodeError::missingRoot);
    // Each decode starts with a fresh cache, so nothing is shared between files.
    std::unordered_map<std::int64_t, plist::Value> cache;
    const plist::Value root = ArchiveResolver(objects, cache).resolveObject(*rootIndex, 0);
    // A root reference that is out of range, cyclic or too deep resolves to null and is reported
    // as missingRoot.
    if (!root.asDictionary()) return fail(DecodeError::missingRoot);
    const plist::Value& metadata = root["metadata"];
    if (!metadata.asDictionary()) return fail(DecodeError::missingMetadata);
    // Sizes go through int64Value, so reals are truncated and Booleans are accepted as 0 or 1.
    auto download = int64Value(metadata["_DownloadSize"]);
    auto unarchived = int64Value(metadata["_UnarchivedSize"]);
    if (!download || !unarchived) return fail(DecodeError::missingSizes);
    // assetType and assetSpecifier are optional strings taken from the resolved root.
    return DecodeOutcome{.descriptor = DecodedDescriptor{.allocatedBytes = *download,
                                                         .logicalBytes = *unarchived,
                                                         .assetType = root["assetType"].asString(),
                                                         .assetSpecifier = root["AssetSpecifier"].asString()},
                         .error = std::nullopt};
}

std::optional<std::int64_t> AppleIntelligenceAssetsService::archiveUID(const plist::Value& value) {
    // Only real references count: a UID (binary archives) or a "CF$UID" number (XML archives). A
    // string that merely reads like a reference is text.
    if (auto uid = value.asUID()) {
        // A UID above the signed 64-bit maximum cannot be used as an index and is rejected.
        if (*uid > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(*uid);
    }
    if (value.asDictionary()) {
        const plist::Value& entry = value["CF$UID"];
        // A real "CF$UID" is truncated, so 3.7 refers to object 3. A negative number yields a
        // negative index, which resolveObject treats as none.
        if (entry.type() == plist::Type::integer || entry.type() == plist::Type::real) return int64Value(entry);
    }
    return std::nullopt;
}

std::optional<std::int64_t> AppleIntelligenceAssetsService::int64Value(const plist::Value& value) {
    switch (value.type()) {
        case plist::Type::integer: return value.asInt64();
        case plist::Type::boolean: return *value.asBool() ? 1 : 0;
        case plist::Type::real: {
            const double r = *value.asReal();
            if (std::isnan(r)) return std::nullopt;
            // Truncated toward zero; values beyond the range saturate.
            if (r >= 9.223372036854775807e18) return std::numeric_limits<std::int64_t>::max();
            // -2^63 is exact as a double, so it and anything below it map to the minimum.
            if (r <= -9.223372036854775808e18) return std::numeric_limits<std::int64_t>::min();
            return static_cast<std::int64_t>(r);
        }
        default: return std::nullopt;
    }
}

// A new resolver is built on each call, so the in-progress and known-none sets last only for that
// call. The caller's cache persists across calls.
plist::Value AppleIntelligenceAssetsService::resolveArchiveValue(const plist::Value& value, const plist::Value::Array& objects,
                                                                 std::unordered_map<std::int64_t, plist::Value>& cache) {
    return ArchiveResolver(objects, cache).resolve(value, 0);
}

// A missing "assetType" or "assetSpecifier" is accepted; every other key is required.
AppleIntelligenceAssetsReport::DescriptorSelection AppleIntelligenceAssetsReport::DescriptorSelection::decode(
    const json::Object& r) {
    return {.fileName = r.required<std::string>("fileName"),
            .root = r.required<std::string>("root"),
            .assetType = r.optional<std::string>("assetType"),
            .assetSpecifier = r.optional<std::string>("assetSpecifier"),
            .allocatedBytes = r.required<std::int64_t>("allocatedBytes"),
            .logicalBytes = r.required<std::int64_t>("logicalBytes")};
}

// Fields are written under the same keys that decode reads.
void AppleIntelligenceAssetsReport::DescriptorSelection::encode(json::ObjectWriter& w) const {
    w.field("fileName", fileName);
    w.field("root", root);
    w.optional("assetType", assetType);
    w.optional("assetSpecifier", assetSpecifier);
    w.field("allocatedBytes", allocatedBytes);
    w.field("logicalBytes", logicalBytes);
}

AppleIntelligenceAssetsReport::DecodeFailure AppleIntelligenceAssetsReport::DecodeFailure::decode(const json::Object& r) {
    return {.fileName = r.required<std::string>("fileName"),
            .root = r.required<std::string>("root"),
            .reason = r.required<std::string>("reason")};
}

void AppleIntelligenceAssetsReport::DecodeFailure::encode(json::ObjectWriter& w) const {
    w.field("fileName", fileName);
    w.field("root", root);
    w.field("reason", reason);
}

// Every report field is required, so a JSON object missing any key is not accepted by these reads.
AppleIntelligenceAssetsReport AppleIntelligenceAssetsReport::decode(const json::Object& r) {
    AppleIntelligenceAssetsReport report;
    report.roots = r.required<std::vector<std::string>>("roots");
    report.countsByRoot = r.required<std::map<std::string, std::int64_t>>("countsByRoot");
    report.availability = r.required<AppleIntelligenceDescriptorAvailability>("availability");
    report.isComplete = r.required<bool>("isComplete");
    report.uniqueDescriptorCount = r.required<std::int64_t>("uniqueDescriptorCount");
    report.candidateFileCount = r.required<std::int64_t>("candidateFileCount");
    report.decodedCandidateCount = r.required<std::int64_t>("decodedCandidateCount");
    report.failedCandidateCount = r.required<std::int64_t>("failedCandidateCount");
    report.totalAllocatedBytes = r.required<std::int64_t>("totalAllocatedBytes");
    report.totalLogicalBytes = r.required<std::int64_t>("totalLogicalBytes");
    report.topSelectionsByAllocatedBytes = r.required<std::vector<DescriptorSelection>>("topSelectionsByAllocatedBytes");
    report.failures = r.required<std::vector<DecodeFailure>>("failures");
    return report;
}

// The keys match those read by decode, written in the struct's declaration order.
void AppleIntelligenceAssetsReport::encode(json::ObjectWriter& w) const {
    w.field("roots", roots);
    w.field("countsByRoot", countsByRoot);
    w.field("availability", availability);
    w.field("isComplete", isComplete);
    w.field("uniqueDescriptorCount", uniqueDescriptorCount);
    w.field("candidateFileCount", candidateFileCount);
    w.field("decodedCandidateCount", decodedCandidateCount);
    w.field("failedCandidateCount", failedCandidateCount);
    w.field("totalAllocatedBytes", totalAllocatedBytes);
    w.field("totalLogicalBytes", totalLogicalBytes);
    w.field("topSelectionsByAllocatedBytes", topSelectionsByAllocatedBytes);
    w.field("failures", failures);
}

}  // namespace pelko
