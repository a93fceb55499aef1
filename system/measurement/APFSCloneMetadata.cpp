// FileSizeCalculator's clone probes: the attribute-list requests and the decoding of their replies.
#include "system/measurement/FileSizeCalculator.hpp"

#include "platform/fs/CloneAttributes.hpp"
#include "platform/fs/Result.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

namespace pelko {

namespace {

// The URL form also asks for the file's total size, allocated size and data allocated size.
constexpr std::uint32_t urlFileAttributes =
    fs::attr::fileTotalSize | fs::attr::fileAllocatedSize | fs::attr::fileDataAllocatedSize;
// Only the URL form asks for the private size; the path form asks only for the three clone facts.
constexpr std::uint32_t urlExtendedAttributes = fs::attr::extendedPrivateSize | fs::attr::extendedCloneID |
                                                fs::attr::extendedFlags | fs::attr::extendedCloneRefCount;
constexpr std::uint32_t pathExtendedAttributes =
    fs::attr::extendedCloneID | fs::attr::extendedFlags | fs::attr::extendedCloneRefCount;

/// Where the values sit in a reply of each form.
struct ReplyLayout {
    // Attribute bits that the reply must report as returned; decode checks them against the
    // returned sets.
    std::uint32_t fileAttributes;
    std::uint32_t extendedAttributes;
    std::size_t bufferSize;
    // Absent for the path form, which does not request the private size.
    std::optional<std::size_t> privateSizeOffset;
    std::size_t cloneIDOffset;
    std::size_t flagsOffset;
    std::size_t refCountOffset;
};

// URL form: 256-byte buffer, private size at 48, clone ID at 56, flags at 64, reference count at
// 72.
constexpr ReplyLayout urlLayout{urlFileAttributes, urlExtendedAttributes, 256, 48, 56, 64, 72};
// Path form: no file attributes, a 64-byte buffer, and the clone facts at 24, 32 and 40.
constexpr ReplyLayout pathLayout{0, pathExtendedAttributes, 64, std::nullopt, 24, 32, 40};

const ReplyLayout& layoutOf(FileSizeCalculator::CloneAttributeReplyForm form) {
    return form == FileSizeCalculator::CloneAttributeReplyForm::url ? urlLayout : pathLayout;
}

// The reply starts with a 4-byte length at offset 0. These offsets, 16 and 20, are where decode
// reads the returned file and extended attribute sets.
constexpr std::size_t returnedFileOffset = 4 + 3 * 4;
constexpr std::size_t returnedExtendedOffset = 4 + 4 * 4;

// memcpy reads values at any alignment. There is no bounds check, so callers must make sure offset
// + sizeof(T) fits in the reply.
template <class T>
T readAt(std::span<const std::byte> reply, std::size_t offset) {
    T value;
    std::memcpy(&value, reply.data() + offset, sizeof(T));
    return value;
}

/// Asks `where` (a Mac path or a walk entry) in the given form.
template <class Where>
FileSizeCalculator::APFSCloneMetadataProbeResult probe(const Where& where,
                                                       FileSizeCalculator::CloneAttributeReplyForm form) {
    const ReplyLayout& layout = layoutOf(form);
    const fs::AttributeListRequest request{
        .commonAttributes = fs::attr::commonReturnedAttributes,
        .fileAttributes = layout.fileAttributes,
        .extendedAttributes = layout.extendedAttributes,
        .options = fs::attr::optionCommonExtended | fs::attr::optionPackInvalid,
    };
    // A single 256-byte stack buffer serves both forms; the span passed on is cut to the layout's
    // size, for example 64 bytes for the path form.
    std::array<std::byte, 256> buffer{};
    const std::span<std::byte> reply(buffer.data(), layout.bufferSize);
    // Any nonzero error is sorted into vanished, unsupported or failure before any part of the
    // reply is read.
    if (int error = fs::readCloneAttributes(where, request, reply); error != 0) {
        return FileSizeCalculator::cloneMetadataProbeResult(error);
    }
    return FileSizeCalculator::decodeCloneAttributeReply(form, reply);
}

}  // namespace

// Vanished-file errors are checked first, so they never count as failures. EINVAL, ENOTSUP and
// ENOSYS mean the filesystem cannot answer. Any other error number is kept in a Failure.
FileSizeCalculator::APFSCloneMetadataProbeResult FileSizeCalculator::cloneMetadataProbeResult(int errorNumber) {
    if (fs::isVanishedError(errorNumber)) return APFSCloneMetadataProbeResult::vanishedOrChanged();
    switch (errorNumber) {
        case EINVAL:
        case ENOTSUP:
        case ENOSYS: return APFSCloneMetadataProbeResult::unsupportedFilesystem();
        default: return APFSCloneMetadataProbeResult::failure(errorNumber);
    }
}

FileSizeCalculator::APFSCloneMetadataProbeResult FileSizeCalculator::decodeCloneAttributeReply(
    CloneAttributeReplyForm form, std::span<const std::byte> reply) {
    const ReplyLayout& layout = layoutOf(form);
    // A reply cut short cannot hold the values it claims to return.
    const std::size_t needed = layout.refCountOffset + sizeof(std::uint32_t);
    // Both the span and the length stored in the reply must reach the end of the reference count.
    // For example, the URL form needs 72 + 4 = 76 bytes.
    if (reply.size() < needed || readAt<std::uint32_t>(reply, 0) < needed) {
        return APFSCloneMetadataProbeResult::unsupportedFilesystem();
    }
    const auto returnedFile = readAt<std::uint32_t>(reply, returnedFileOffset);
    const auto returnedExtended = readAt<std::uint32_t>(reply, returnedExtendedOffset);
    // A filesystem that leaves out any requested attribute is treated as unsupported, so no unset
    // field is ever read as a value.
    if ((returnedFile & layout.fileAttributes) != layout.fileAttributes ||
        (returnedExtended & layout.extendedAttributes) != layout.extendedAttributes) {
        return APFSCloneMetadataProbeResult::unsupportedFilesystem();
    }
    APFSCloneMetadata metadata{};
    if (layout.privateSizeOffset) {
        const auto privateSize = readAt<std::uint64_t>(reply, *layout.privateSizeOffset);
        // The stored value is unsigned, so anything larger than the signed maximum is cut to that
        // maximum instead of turning negative.
        constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        metadata.privateSizeBytes = static_cast<std::int64_t>(std::min(privateSize, largest));
    }
    metadata.cloneID = readAt<std::uint64_t>(reply, layout.cloneIDOffset);
    metadata.extendedFlags = readAt<std::uint64_t>(reply, layout.flagsOffset);
    metadata.cloneRefCount = readAt<std::uint32_t>(reply, layout.refCountOffset);
    // Either flag bit, or a reference count of 2 or more, is enough to mark the file shared. For
    // example, flags 0 with a count of 1 gives notShared.
    if (metadata.mayShareBlocks() || metadata.cloneRefCount >= 2 || metadata.sharesAllBlocks()) {
        return APFSCloneMetadataProbeResult::shared(metadata);
    }
    return APFSCloneMetadataProbeResult::notShared();
}

FileSizeCalculator::APFSCloneMetadataProbeResult FileSizeCalculator::apfsCloneMetadataProbe(const URL& url) {
    const std::string& path = url.path();
    // A path that is empty or holds a NUL byte is refused with EINVAL before any request is made.
    if (path.empty() || path.find('\0') != std::string::npos) return APFSCloneMetadataProbeResult::failure(EINVAL);
    return probe(path, CloneAttributeReplyForm::url);
}

std::optional<FileSizeCalculator::APFSCloneMetadata> FileSizeCalculator::apfsCloneMetadata(const URL& url) {
    auto result = apfsCloneMetadataProbe(url);
    // Only a Shared answer yields metadata; notShared, failures, vanished files and unsupported
    // filesystems all give nullopt alike.
    if (auto* shared = std::get_if<APFSCloneMetadataProbeResult::Shared>(&result.value)) return shared->metadata;
    return std::nullopt;
}

FileSizeCalculator::APFSCloneMetadataProbeResult FileSizeCalculator::apfsCloneMetadataPathProbe(std::string_view path) {
    if (path.empty() || path.find('\0') != std::string_view::npos) return APFSCloneMetadataProbeResult::failure(EINVAL);
    return probe(path, CloneAttributeReplyForm::path);
}

FileSizeCalculator::APFSCloneMetadataProbeResult FileSizeCalculator::apfsCloneMetadataPathProbe(
    const fs::TreeWalkEntry& entry) {
    // A walk entry is passed straight to the probe, without the empty-path and NUL checks of the
    // string overload.
    return probe(entry, CloneAttributeReplyForm::path);
}

}  // namespace pelko
