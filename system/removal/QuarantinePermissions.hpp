// QuarantinePermissions: capturing, withdrawing, relaxing and restoring the modes of quarantined items.
#pragma once

#include "platform/url/URL.hpp"

#include <cstdint>
#include <optional>

namespace pelko {

/// A quarantined item has mode 0; whatever moves or deletes it first relaxes it to 0700. Links are
/// never followed and never changed: they have no permissions of their own to withdraw.
struct QuarantinePermissions {
    QuarantinePermissions() = delete;

    static constexpr std::uint32_t quarantinedMode = 0;
    static constexpr std::uint32_t relaxedMode = 0700;

    /// The item's own permission bits; none when they cannot be read or it is a link.
    static std::optional<std::int64_t> captureOriginalPermissions(const URL& url);
    /// Mode 0; true on success (and for a link, which is left as it is).
    static bool applyQuarantinePermissions(const URL& url);
    /// Mode 0700 on the item itself.
    static bool relaxRootPermissions(const URL& url);
    /// Mode 0700 on the item, then on everything below it (links skipped, never entered);
    /// failures are skipped.
    static void relaxPermissionsRecursively(const URL& url);
    /// Whether an item with these saved bits can still be moved by its owner, so they may be set
    /// before a move back: a folder's owner needs every right (its ".." entry changes, and a move
    /// across volumes copies it), a file's owner needs to read it (a copy, across volumes).
    static bool keepsItemMovable(std::optional<std::int64_t> permissions, bool isDirectory);
    /// None: true without touching the item; otherwise sets those bits.
    static bool restorePermissions(std::optional<std::int64_t> permissions, const URL& url);
};

}  // namespace pelko
