/*
 * Answers a bulk attribute query about a file's sizes and clone facts. It first validates the
 * requested bitmaps, then packs a length-prefixed reply from the file's status. Callers can script
 * answers per standardized path through nested scoped overrides, kept as a linked stack under a
 * mutex. Lookups search from the innermost scope outward, so a newer scope shadows an older one
 * for the same path. A scripted error wins over the disk, and a scripted answer lets a missing
 * file be answered with zero sizes.
 */
#include "platform/fs/CloneAttributes.hpp"

#include "platform/fs/FileSystem.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>

namespace pelko::fs {

namespace {

// One scope's answers keyed by standardized path, linked to the scope begun before it.
struct OverrideState {
    std::map<std::string, ScriptedCloneAttributes> answers;
    OverrideState* previous = nullptr;
};

std::mutex overrideMutex;
// Head of the stack of live scopes, guarded by overrideMutex.
OverrideState* innermostOverride = nullptr;
// Read without the lock first, so that production queries never contend on it.
std::atomic<bool> anyOverride{false};

std::optional<ScriptedCloneAttributes> scriptedAnswer(std::string_view macPath) {
    // With no scope alive, the lookup skips both standardizing and the lock. The acquire pairs
    // with the release stores in the constructor and destructor.
    if (!anyOverride.load(std::memory_order_acquire)) return std::nullopt;
    const std::string key = standardizePath(macPath);
    std::lock_guard lock(overrideMutex);
    // Innermost first, so a path set in two scopes gets the newer scope's answer.
    for (const OverrideState* state = innermostOverride; state; state = state->previous) {
        auto found = state->answers.find(key);
        if (found != state->answers.end()) return found->second;
    }
    return std::nullopt;
}

/// Writes into the reply as far as it reaches, tracking the full size.
class ReplyWriter {
public:
    // Keeps counting past the buffer's end, so the length written at the start is the size the
    // whole reply needs even when the buffer is short.
    explicit ReplyWriter(std::span<std::byte> reply) : reply_(reply) {}

    template <class T>
    void put(T value) {
        if (offset_ + sizeof(T) <= reply_.size()) {
            std::memcpy(reply_.data() + offset_, &value, sizeof(T));
            offset_ += sizeof(T);
            return;
        }
        // Partial fit: only the bytes inside the buffer are copied. For example, an 8-byte value
        // at offset 12 of a 16-byte buffer writes 4 bytes, and offset_ still advances by 8.
        std::array<std::byte, sizeof(T)> bytes;
        std::memcpy(bytes.data(), &value, sizeof(T));
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            if (offset_ + i < reply_.size()) reply_[offset_ + i] = bytes[i];
        }
        offset_ += sizeof(T);
    }
    std::size_t size() const { return offset_; }
    // Overwrites four bytes at `at`, skipping any past the end. It is used for the leading length
    // once everything is packed.
    void patch(std::size_t at, std::uint32_t value) {
        for (std::size_t i = 0; i < sizeof value; ++i) {
            if (at + i < reply_.size()) reply_[at + i] = reinterpret_cast<const std::byte*>(&value)[i];
        }
    }

private:
    std::span<std::byte> reply_;
    std::size_t offset_ = 0;
};

// Only these bits are answerable; any other bit makes a request invalid.
constexpr std::uint32_t knownFileAttributes = attr::fileTotalSize | attr::fileAllocatedSize | attr::fileDataAllocatedSize;
constexpr std::uint32_t knownExtendedAttributes =
    attr::extendedPrivateSize | attr::extendedCloneID | attr::extendedFlags | attr::extendedCloneRefCount;

// The extended bitmap counts only under optionCommonExtended, and without it the field must be
// zero. Volume and directory attributes are never accepted, and the common bitmap may ask only for
// the returned-attributes set.
bool isValidRequest(const AttributeListRequest& request) {
    const bool extendedInForkField = (request.options & attr::optionCommonExtended) != 0;
    const std::uint32_t extended = extendedInForkField ? request.extendedAttributes : 0;
    return request.bitmapCount == attr::bitmapCount && (request.commonAttributes & ~attr::commonReturnedAttributes) == 0 &&
           request.volumeAttributes == 0 && request.directoryAttributes == 0 &&
           (request.fileAttributes & ~knownFileAttributes) == 0 && (extended & ~knownExtendedAttributes) == 0 &&
           (extendedInForkField || request.extendedAttributes == 0);
}

/// Packs the reply from the file's sizes (none when only a scripted answer knows the file).
void packReply(const AttributeListRequest& request, const std::optional<ScriptedCloneAttributes>& scripted,
               std::uint64_t size, std::uint64_t allocated, std::span<std::byte> reply) {
    const std::uint32_t extended =
        (request.options & attr::optionCommonExtended) != 0 ? request.extendedAttributes : 0;
    // Extended facts are returned only from a scripted answer that says so; otherwise they are
    // requested but not returned.
    const std::uint32_t returnedExtended = scripted && scripted->returnsExtendedAttributes ? extended : 0;
    const std::uint32_t returnedFile = request.fileAttributes;
    const bool packInvalid = (request.options & attr::optionPackInvalid) != 0;

    ReplyWriter writer(reply);
    writer.put<std::uint32_t>(0);  // length, patched below
    // Five words follow: the common set itself, zero volume and directory sets, then the file and
    // extended sets actually returned.
    if (request.commonAttributes & attr::commonReturnedAttributes) {
        writer.put<std::uint32_t>(attr::commonReturnedAttributes);
        writer.put<std::uint32_t>(0);
        writer.put<std::uint32_t>(0);
        writer.put<std::uint32_t>(returnedFile);
        writer.put<std::uint32_t>(returnedExtended);
    }
    // A requested but unreturned attribute gets a zero of its own width only under
    // optionPackInvalid. Otherwise it is left out, shifting every later field.
    auto pack = [&](std::uint32_t requested, std::uint32_t returned, std::uint32_t bit, auto value) {
        if (!(requested & bit)) return;
        if (returned & bit) writer.put(value);
        else if (packInvalid) writer.put(decltype(value){0});
    };
    pack(request.fileAttributes, returnedFile, attr::fileTotalSize, size);
    pack(request.fileAttributes, returnedFile, attr::fileAllocatedSize, allocated);
    // Both allocation fields carry the same allocated byte count.
    pack(request.fileAttributes, returnedFile, attr::fileDataAllocatedSize, allocated);
    // Without a script, the extended values are default-constructed. They are packed only when
    // returned or under optionPackInvalid.
    const ScriptedCloneAttributes facts = scripted.value_or(ScriptedCloneAttributes{});
    pack(extended, returnedExtended, attr::extendedPrivateSize, facts.privateSize);
    pack(extended, returnedExtended, attr::extendedCloneID, facts.cloneID);
    pack(extended, returnedExtended, attr::extendedFlags, facts.extendedFlags);
    pack(extended, returnedExtended, attr::extendedCloneRefCount, facts.cloneRefCount);
    // For example, with returned-attributes and total size requested, the length is 4 + 5×4 + 8 =
    // 32 bytes, even if the reply buffer is shorter.
    writer.patch(0, static_cast<std::uint32_t>(writer.size()));
}

}  // namespace

// Returns 0 or an errno value rather than setting errno.
int readCloneAttributes(std::string_view macPath, const AttributeListRequest& request, std::span<std::byte> reply) {
    if (!isValidRequest(request)) return EINVAL;
    const auto scripted = scriptedAnswer(macPath);
    // A scripted error is returned before the disk is looked at.
    if (scripted && scripted->errorNumber != 0) return scripted->errorNumber;
    auto status = stat(macPath);
    // A missing file is an error only when nothing is scripted, and EIO stands in when the failure
    // carries no code.
    if (!status && !scripted) return status.errorCode() != 0 ? status.errorCode() : EIO;
    // A scripted file that stat could not find is packed with zero sizes.
    packReply(request, scripted, status ? status->size : 0, status ? status->allocatedSize : 0, reply);
    return 0;
}

int readCloneAttributes(const TreeWalkEntry& entry, const AttributeListRequest& request, std::span<std::byte> reply) {
    // An entry without an open folder is answered by its path.
    if (entry.folderDescriptor < 0) return readCloneAttributes(entry.path, request, reply);
    if (!isValidRequest(request)) return EINVAL;
    const auto scripted = scriptedAnswer(entry.path);
    if (scripted && scripted->errorNumber != 0) return scripted->errorNumber;
    // Linux keeps no clone facts: all the query can tell of a file, its sizes, is in the status
    // the walk read with the entry a moment ago, so it is answered from there with no call. A file
    // system that kept clone facts would have the walker read them with the listing (a bulk
    // attribute read of the folder) and carry them on the entry, to be answered here the same way.
    if (entry.hasStat) {
        packReply(request, scripted, entry.status.size, entry.status.allocatedSize, reply);
        return 0;
    }
    // Without a cached status, the name is read relative to its folder's descriptor, neither
    // following a final link nor triggering an automount.
    struct statx facts;
    const bool found = ::statx(entry.folderDescriptor, entry.name.data(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                               STATX_SIZE | STATX_BLOCKS, &facts) == 0;
    if (!found && !scripted) return errno != 0 ? errno : EIO;
    // stx_blocks counts 512-byte units, so 8 blocks give 4096 allocated bytes.
    packReply(request, scripted, found ? facts.stx_size : 0, found ? facts.stx_blocks * 512u : 0, reply);
    return 0;
}

ScopedCloneAttributeOverride::ScopedCloneAttributeOverride(std::map<std::string, ScriptedCloneAttributes> answers) {
    auto* state = new OverrideState{};
    // Paths are standardized so that lookups of differently written forms of a path match.
    for (auto& [path, answer] : answers) state->answers[standardizePath(path)] = answer;
    std::lock_guard lock(overrideMutex);
    state->previous = innermostOverride;
    innermostOverride = state;
    mine_ = state;
    // Stored after linking and with release, so a lookup that sees the flag also sees the node.
    anyOverride.store(true, std::memory_order_release);
}

ScopedCloneAttributeOverride::~ScopedCloneAttributeOverride() {
    auto* state = static_cast<OverrideState*>(mine_);
    {
        std::lock_guard lock(overrideMutex);
        // Overrides end in the reverse order of their start; unlink this one wherever it is.
        OverrideState** link = &innermostOverride;
        while (*link && *link != state) link = &(*link)->previous;
        // A node not found leaves the list unchanged; it is freed either way.
        if (*link) *link = state->previous;
        // The flag drops only when no scope remains.
        anyOverride.store(innermostOverride != nullptr, std::memory_order_release);
    }
    // Freed outside the lock: once unlinked, no lookup can reach it.
    delete state;
}

// Adds or replaces one answer in this scope. Later lookups see it unless an inner scope answers
// the same path.
void ScopedCloneAttributeOverride::set(std::string_view macPath, ScriptedCloneAttributes answer) {
    std::lock_guard lock(overrideMutex);
    static_cast<OverrideState*>(mine_)->answers[standardizePath(macPath)] = answer;
}

}  // namespace pelko::fs
