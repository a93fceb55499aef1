// fs::readCloneAttributes: the attribute-list query that reports a file's clone facts, and the
// scripted clone families that tests install in its place.
#pragma once

#include "platform/fs/TreeWalker.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace pelko::fs {

/// Bit values of the attribute-list query, as the Mac's headers define them.
namespace attr {
inline constexpr std::uint32_t bitmapCount = 5;
inline constexpr std::uint32_t commonReturnedAttributes = 0x80000000u;
inline constexpr std::uint32_t fileTotalSize = 0x2u;
inline constexpr std::uint32_t fileAllocatedSize = 0x4u;
inline constexpr std::uint32_t fileDataAllocatedSize = 0x400u;
inline constexpr std::uint32_t extendedPrivateSize = 0x8u;
inline constexpr std::uint32_t extendedCloneID = 0x100u;
inline constexpr std::uint32_t extendedFlags = 0x200u;
inline constexpr std::uint32_t extendedCloneRefCount = 0x1000u;
inline constexpr std::uint32_t optionCommonExtended = 0x20u;  ///< the fork field holds extended common attributes
inline constexpr std::uint32_t optionPackInvalid = 0x8u;      ///< unsupported attributes are packed as zeros
}  // namespace attr

/// What one query asks for. Only the attributes named in `attr` are known here.
struct AttributeListRequest {
    std::uint32_t bitmapCount = attr::bitmapCount;
    std::uint32_t commonAttributes = 0;
    std::uint32_t volumeAttributes = 0;
    std::uint32_t directoryAttributes = 0;
    std::uint32_t fileAttributes = 0;
    std::uint32_t extendedAttributes = 0;  ///< read from the fork field
    std::uint32_t options = 0;
};

/// Fills `reply` as the kernel packs it: the reply's length (u32), the set of attributes actually
/// returned (five u32) when the common attributes ask for it, then the requested file
/// attributes and the requested extended attributes, each group in ascending bit order, 8 bytes
/// each but the clone reference count (4). Attributes the file system does not keep are packed as
/// zeros and left out of the returned set. A reply larger than the buffer is cut off; its length
/// field still tells the full size. Links are followed. Returns 0, or the errno of the failure.
///
/// Linux file systems keep no clone facts: the query succeeds for an existing file, returns its
/// sizes and none of the extended attributes.
int readCloneAttributes(std::string_view macPath, const AttributeListRequest& request, std::span<std::byte> reply);

/// The same query for an entry a walk has just returned. The entry itself is not followed. Where
/// the walk read the entry's status, that status is the answer (no call is made: the file system
/// keeps nothing more), so a file removed since then is answered as the walk saw it; an entry
/// without status is asked with one call relative to the folder the walk holds open, and one
/// without an open folder by path. No path is built unless a scripted override is installed.
int readCloneAttributes(const TreeWalkEntry& entry, const AttributeListRequest& request, std::span<std::byte> reply);

/// The answer a scripted file gives.
struct ScriptedCloneAttributes {
    std::int32_t errorNumber = 0;  ///< not 0: the query fails with this errno
    bool returnsExtendedAttributes = true;  ///< false: behaves like a file system without clones
    std::uint64_t privateSize = 0;
    std::uint64_t cloneID = 0;
    std::uint64_t extendedFlags = 0;
    std::uint32_t cloneRefCount = 0;
};

/// Replaces the answers for the listed Mac paths (standardized before lookup) while it lives;
/// other paths get the real answer. Process-wide, for tests; nests, the innermost wins.
class ScopedCloneAttributeOverride {
public:
    explicit ScopedCloneAttributeOverride(std::map<std::string, ScriptedCloneAttributes> answers);
    ~ScopedCloneAttributeOverride();
    ScopedCloneAttributeOverride(const ScopedCloneAttributeOverride&) = delete;
    ScopedCloneAttributeOverride& operator=(const ScopedCloneAttributeOverride&) = delete;

    /// Adds or replaces the answer for one path.
    void set(std::string_view macPath, ScriptedCloneAttributes answer);

private:
    void* mine_;
};

}  // namespace pelko::fs
