#include "platform/fs/detail/MoveRecord.hpp"

#include "platform/fs/TreeWalker.hpp"
#include "platform/fs/WalkRoot.hpp"
#include "platform/fs/detail/RootState.hpp"

#include <algorithm>

namespace pelko::fs::detail {

CopiedEntry CopiedEntry::of(const struct stat& st) {
    return {st.st_dev, st.st_ino, fileTypeFromMode(st.st_mode), static_cast<std::uint64_t>(st.st_size),
            toTimePoint(st.st_mtim), toTimePoint(st.st_ctim)};
}

CopiedEntry CopiedEntry::of(const FileStatus& status) {
    return {status.device, status.inode, status.type, status.size, status.modificationDate, status.statusChangeDate};
}

bool unchangedSinceCopied(int dirfd, const char* name, const CopiedItem& copied, bool withChangeDates) {
    const auto& entries = copied.entries;
    const auto matches = [&](const FileStatus& status) {
        const auto now = CopiedEntry::of(status);
        const auto [first, last] = std::equal_range(entries.begin(), entries.end(), now);
        return std::any_of(first, last, [&](const CopiedEntry& then) {
            return then.type == now.type && then.size == now.size && then.modified == now.modified &&
                   (!withChangeDates || then.changed == now.changed);
        });
    };
    auto root = walkRootAt(dirfd, name, "/");
    if (!root) return false;
    if (!root->status().isDirectory()) return entries.size() == 1 && matches(root->status());
    auto walker = TreeWalker::open(*root);
    if (!walker) return false;
    std::size_t seen = 0;
    while (const TreeWalkEntry* entry = walker->read()) {
        if (entry->info == TreeWalkInfo::directoryPostorder) continue;
        if (!entry->hasStat || entry->errorNumber != 0 || !matches(entry->status)) return false;
        ++seen;
    }
    return walker->readError() == 0 && seen == entries.size();
}

}  // namespace pelko::fs::detail
