/*
 * Reads, withdraws, relaxes and restores the permission bits of quarantined items, and no call
 * that sets a mode ever follows or changes a symbolic link. Bits are captured before quarantine,
 * withdrawn to 0, opened to 0700 before a move or delete, and set again afterwards.
 * keepsItemMovable decides whether the saved bits may go on before a move back.
 */
#include "system/removal/QuarantinePermissions.hpp"

#include "platform/fs/DirectoryEnumerator.hpp"
#include "platform/fs/FileSystem.hpp"

namespace pelko {

namespace {

/// Sets the mode of the item itself; a link is left alone and counts as done.
bool setMode(const std::string& path, std::uint32_t mode) {
    auto status = fs::lstat(path);
    if (!status) return false;
    // A link counts as done because it has no mode of its own to change.
    if (status->isSymbolicLink()) return true;
    return fs::setPermissions(path, mode).ok();
}

}  // namespace

std::optional<std::int64_t> QuarantinePermissions::captureOriginalPermissions(const URL& url) {
    auto status = fs::lstat(url.path());
    // With none for a link, restorePermissions later leaves that item untouched.
    if (!status || status->isSymbolicLink()) return std::nullopt;
    return static_cast<std::int64_t>(status->permissions());
}

bool QuarantinePermissions::applyQuarantinePermissions(const URL& url) { return setMode(url.path(), quarantinedMode); }

bool QuarantinePermissions::relaxRootPermissions(const URL& url) { return setMode(url.path(), relaxedMode); }

void QuarantinePermissions::relaxPermissionsRecursively(const URL& url) {
    const std::string root = url.path();
    auto status = fs::lstat(root);
    // A link at the top is not entered: the enumerator would follow it.
    if (!status || status->isSymbolicLink()) return;
    (void)setMode(root, relaxedMode);
    if (!status->isDirectory()) return;
    // Pre-order: each folder is relaxed before the enumerator lists it.
    fs::DirectoryEnumerator walk(root, fs::DirectoryEnumeratorOptions{
                                           .recursive = true,
                                           .skipsHiddenFiles = false,
                                           .skipsPackageDescendants = false,
                                           .errorHandler = {},
                                       });
    while (const auto* entry = walk.next()) {
        // Errors are ignored, so one entry that cannot be changed does not stop the rest.
        if (entry->type != fs::FileType::symbolicLink) (void)fs::setPermissions(entry->path, relaxedMode);
    }
}

bool QuarantinePermissions::keepsItemMovable(std::optional<std::int64_t> permissions, bool isDirectory) {
    if (!permissions) return false;
    // Example: a folder saved as 0500 gives false (0500 & 0700 is not 0700), while a file saved as
    // 0400 gives true.
    return isDirectory ? (*permissions & 0700) == 0700 : (*permissions & 0400) != 0;
}

bool QuarantinePermissions::restorePermissions(std::optional<std::int64_t> permissions, const URL& url) {
    if (!permissions) return true;
    // Values from a manifest outside 0–07777, such as -1, are refused before the cast.
    if (*permissions < 0 || *permissions > 07777) return false;
    return setMode(url.path(), static_cast<std::uint32_t>(*permissions));
}

}  // namespace pelko
