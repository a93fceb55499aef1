// Internal: the extended attributes a copy made by a move across volumes carries, read from its
// source and written onto the copy.
#pragma once

#include "platform/fs/Result.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelko::fs::detail {

/// The extended attributes a copy carries: the user's own (where the Mac keeps Finder tags and
/// resource forks), its access lists, which say who else may read and write it, and a file
/// capability, kept as a set-ID bit is (writeCapability). Security labels are the system's, not the
/// item's.
struct ItemAttributes {
    using Attribute = std::pair<std::string, std::string>;  ///< name, value
    enum class Kind { none, user, accessList, capability };
    static Kind kindOf(std::string_view name) noexcept;

    std::vector<Attribute> kept;  ///< in the order the item lists them
    bool operator==(const ItemAttributes&) const = default;
};
inline constexpr std::string_view accessListAttribute = "system.posix_acl_access";
inline constexpr std::string_view defaultListAttribute = "system.posix_acl_default";
inline constexpr std::string_view capabilityAttribute = "security.capability";

/// The attributes a copy of an open item carries (also of one opened only as a path).
Result<ItemAttributes> readItemAttributes(int fd);

/// Writes the attributes of one kind onto a copy (also one opened only as a path); a destination
/// that refuses one fails the copy.
Result<void> writeAttributes(int to, const ItemAttributes& attributes, ItemAttributes::Kind kind);

/// A file capability goes on a copy only where its owner is kept and this process may set it
/// (root; writing it takes CAP_SETFCAP): otherwise it is dropped, as a set-ID bit is. It goes on
/// after the owner and the data, as changing either clears it.
void writeCapability(int to, const ItemAttributes& attributes, bool ownerKept);

}  // namespace pelko::fs::detail
