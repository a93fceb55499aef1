#include "platform/fs/detail/MoveRecord.hpp"

#include "platform/fs/TreeWalker.hpp"
#include "platform/fs/WalkRoot.hpp"
#include "platform/fs/detail/RootState.hpp"

#include <algorithm>
#include <sys/stat.h>

namespace pelko::fs::detail {

CopiedEntry CopiedEntry::of(const struct stat& st) {
    return {st.st_dev, st.st_ino, fileTypeFromMode(st.st_mode), static_cast<std::uint64_t>(st.st_size),
            toTimePoint(st.st_mtim), toTimePoint(st.st_ctim)};
}

CopiedEntry CopiedEntry::of(const FileStatus& status) {
    return {status.device, status.inode, status.type, status.size, status.modificationDate, status.statusChangeDate};
}

namespace {

/// Whether the item itself, set aside and held by `item`, keeps what setting aside cannot have
/// changed: its mode, less the bits setting aside added, its owner and group, and (but for a link,
/// which holds none) its attributes.
bool topUnchangedWhileSetAside(int item, const FileStatus& status, const CopiedItem& copied, const SetAsideChanges& setAside) {
    if (status.permissions() != (copied.topMode | setAside.addedModeBits)) return false;
    if (status.uid != copied.topOwner || status.gid != copied.topGroup) return false;
    if (status.isSymbolicLink()) return true;
    const auto attributes = readItemAttributes(item);
    return attributes && *attributes == copied.topAttributes;
}

/// Whether the walk's root and all it holds match the record; `setAside`: the root's own change
/// date is not compared.
bool treeUnchanged(const WalkRoot& root, const CopiedItem& copied, bool setAside) {
    const auto& entries = copied.entries;
    const auto matches = [&](const FileStatus& status, bool isTop) {
        const auto now = CopiedEntry::of(status);
        const auto [first, last] = std::equal_range(entries.begin(), entries.end(), now);
        return std::any_of(first, last, [&](const CopiedEntry& then) {
            return then.type == now.type && then.size == now.size && then.modified == now.modified &&
                   ((isTop && setAside) || then.changed == now.changed);
        });
    };
    if (!root.status().isDirectory()) return entries.size() == 1 && matches(root.status(), true);
    auto walker = TreeWalker::open(root);
    if (!walker) return false;
    std::size_t seen = 0;
    while (const TreeWalkEntry* entry = walker->read()) {
        if (entry->info == TreeWalkInfo::directoryPostorder) continue;
        if (!entry->hasStat || entry->errorNumber != 0 || !matches(entry->status, entry->level == 0)) return false;
        ++seen;
    }
    return walker->readError() == 0 && seen == entries.size();
}

}  // namespace

bool unchangedSinceCopied(int dirfd, const char* name, const CopiedItem& copied) {
    auto root = walkRootAt(dirfd, name, "/");
    return root && treeUnchanged(*root, copied, false);
}

bool unchangedSinceSetAside(int item, const CopiedItem& copied, const SetAsideChanges& setAside) {
    auto root = walkRootAt(item, "", "/");
    return root && topUnchangedWhileSetAside(item, root->status(), copied, setAside) && treeUnchanged(*root, copied, true);
}

}  // namespace pelko::fs::detail
