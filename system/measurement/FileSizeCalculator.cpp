/*
 * Derives sizes and identities of single items from lstat facts, and names the cloud download
 * states. resourceSnapshot turns status facts into resource values, giving sizes only to
 * non-folders. sizeInfo then applies the size rule to those values, and resourceSize chains lstat,
 * resourceSnapshot and sizeInfo for one URL. fileIdentityProbe sorts an lstat outcome into
 * present, vanished or failed, and fileIdentity keeps only the present case.
 */
#include "system/measurement/FileSizeCalculator.hpp"

#include "platform/base/Bytes.hpp"
#include "platform/fs/FileSystem.hpp"

#include <algorithm>
#include <array>
#include <cerrno>

namespace pelko {

namespace {
// toString indexes this table by the enum's underlying value, so the names must follow the
// enumerators' order.
constexpr std::array<std::string_view, 5> cloudDownloadStateNames{"notCloud", "current", "downloaded", "notDownloaded",
                                                                   "unknownCloud"};
}  // namespace

const char* toString(CloudDownloadState value) {
    return cloudDownloadStateNames[static_cast<std::size_t>(value)].data();
}

template <>
std::optional<CloudDownloadState> fromString<CloudDownloadState>(
    std::string_view text) {
    return caseNamed<CloudDownloadState>(cloudDownloadStateNames, text);
}

std::size_t FileIdentity::Hash::operator()(const FileIdentity& identity) const noexcept {
    std::size_t seed = std::hash<std::uint64_t>{}(identity.device);
    // Mixing shifted copies of the seed into the inode hash makes both fields count, where a plain
    // XOR would cancel whenever device and inode hash alike.
    return seed ^ (std::hash<std::uint64_t>{}(identity.inode) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::optional<SizeInfo> FileSizeCalculator::sizeInfo(const ResourceSnapshot& snapshot,
                                                     bool countsLogicalAsAllocatedWhenMissing) {
    // A symbolic link always counts as zero bytes, whatever its target or its own length.
    if (snapshot.isSymbolicLink) return SizeInfo{0, 0};
    const auto& allocated = snapshot.isDirectory ? snapshot.totalFileAllocatedSize : snapshot.fileAllocatedSize;
    const auto& logical = snapshot.isDirectory ? snapshot.totalFileSize : snapshot.fileSize;
    if (!allocated && !logical) return std::nullopt;

    // A missing logical size borrows the allocated one: allocated 4096 with no logical gives
    // (4096, 4096).
    std::int64_t logicalBytes = logical ? *logical : *allocated;
    std::int64_t allocatedBytes = 0;
    if (allocated) {
        allocatedBytes = *allocated;
    } else {
        using State = CloudDownloadState;
        const auto state = snapshot.cloudDownloadState;
        // An item whose data is not on this disk must not borrow its logical size.
        bool isLocal = snapshot.isUbiquitous ? (state == State::current || state == State::downloaded)
                                             : (state == State::notCloud || state == State::current ||
                                                state == State::downloaded);
        // With logical 1000 and no allocated size, a local item gives (1000, 1000) when the flag
        // is set and (0, 1000) otherwise.
        if (countsLogicalAsAllocatedWhenMissing && logical && isLocal) allocatedBytes = *logical;
    }
    // Negative values from the snapshot are clamped to zero.
    return SizeInfo{std::max<std::int64_t>(allocatedBytes, 0), std::max<std::int64_t>(logicalBytes, 0)};
}

FileSizeCalculator::ResourceSnapshot FileSizeCalculator::resourceSnapshot(const fs::FileStatus& values,
                                                                          std::optional<bool> isDirectory) {
    ResourceSnapshot snapshot;
    snapshot.isSymbolicLink = values.isSymbolicLink();
    // An override of isDirectory changes only which pair sizeInfo reads; whether sizes are filled
    // still follows the status.
    snapshot.isDirectory = isDirectory.value_or(values.isDirectory());
    // A folder has no size of its own; its contents must be walked.
    if (!values.isDirectory()) {
        snapshot.fileAllocatedSize = clampToInt64(values.allocatedSize);
        // The totals mirror the file sizes, so sizeInfo finds the same numbers whichever pair
        // isDirectory selects.
        snapshot.totalFileAllocatedSize = snapshot.fileAllocatedSize;
        snapshot.fileSize = clampToInt64(values.size);
        snapshot.totalFileSize = snapshot.fileSize;
    }
    return snapshot;
}

std::optional<SizeInfo> FileSizeCalculator::sizeInfo(const fs::FileStatus& values, std::optional<bool> isDirectory,
                                                     bool countsLogicalAsAllocatedWhenMissing) {
    return sizeInfo(resourceSnapshot(values, isDirectory), countsLogicalAsAllocatedWhenMissing);
}

std::optional<SizeInfo> FileSizeCalculator::resourceSize(const URL& url, bool /*includeCloudMetadata*/,
                                                         bool countsLogicalAsAllocatedWhenMissing) const {
    // lstat does not follow links, so a link yields (0, 0) and a folder yields nothing, since it
    // has no sizes.
    auto status = fs::lstat(url.path());
    if (!status) return std::nullopt;
    return sizeInfo(*status, std::nullopt, countsLogicalAsAllocatedWhenMissing);
}

std::optional<FileSizeCalculator::FileIdentity> FileSizeCalculator::fileIdentity(const URL& url) {
    auto probe = fileIdentityProbe(url);
    // A vanished item and a failed probe both become nothing here.
    if (auto* present = std::get_if<FileIdentityProbeResult::Present>(&probe.value)) return present->identity;
    return std::nullopt;
}

FileSizeCalculator::FileIdentityProbeResult FileSizeCalculator::fileIdentityProbe(const URL& url) {
    const std::string& path = url.path();
    // An empty path or one holding a NUL fails with EINVAL before lstat runs, since a NUL would
    // cut the C path short.
    if (path.empty() || path.find('\0') != std::string::npos) return {FileIdentityProbeResult::Failure{EINVAL}};
    auto status = fs::lstat(path);
    if (status) return {FileIdentityProbeResult::Present{FileIdentity{status->device, status->inode}}};
    int error = status.errorCode();
    // A vanished entry is reported apart from other errors so callers can treat it as a race.
    if (fs::isVanishedError(error)) return {FileIdentityProbeResult::VanishedOrChanged{}};
    return {FileIdentityProbeResult::Failure{error}};
}

}  // namespace pelko
