// FileSizeCalculator's estimate of the bytes that deleting items would free, clone families considered.
#include "platform/base/StringSet.hpp"
#include "system/measurement/FileSizeCalculator.hpp"

#include "platform/base/Bytes.hpp"
#include "platform/fs/DirectoryEnumerator.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "platform/text/Folding.hpp"
#include "system/measurement/PelkoSystemError.hpp"

#include <algorithm>
#include <map>
#include <unordered_set>

namespace pelko {

namespace {

// Cancellation is polled only once every 2048 enumerated entries (at 2048, 4096, …), so a large
// tree pays little for the task check.
constexpr std::int64_t kCancellationInterval = 2048;

// One recorded file: the bytes it counts for when it has no clone family, and its clone metadata
// when the file system reports any; allocatedBytes is never negative once recorded.
struct ReclaimableFileEntry {
    std::int64_t allocatedBytes = 0;
    std::optional<FileSizeCalculator::APFSCloneMetadata> cloneMetadata;
};

/// The files of one call, each once.
class ReclaimableFiles {
public:
    // A file is dropped when its case-folded standardized path was seen before; otherwise its path
    // is remembered, even if it is then dropped as a repeated identity. Its bytes are the given
    // size's allocated bytes, else the clone metadata's private size, else 0.
    void record(const URL& url, std::optional<SizeInfo> size, std::optional<FileSizeCalculator::FileIdentity> identity) {
        // The same file named twice, or in another case on a case-insensitive volume, counts once.
        if (!seenPaths_.insert(text::lowercased(fs::standardizePath(url.path()))).second) return;
        // A second hard link to an already recorded device and inode adds nothing, so linked
        // copies inside or across the given items count once.
        if (identity && !seenIdentities_.insert(*identity).second) return;
        ReclaimableFileEntry entry;
        // Clone metadata is read for every new file, even when a size is given, because total()
        // classifies by it.
        entry.cloneMetadata = FileSizeCalculator::apfsCloneMetadata(url);
        if (size) entry.allocatedBytes = size->allocatedBytes;
        else if (entry.cloneMetadata) entry.allocatedBytes = entry.cloneMetadata->privateSizeBytes;
        // A negative reported size is treated as 0.
        entry.allocatedBytes = std::max<std::int64_t>(entry.allocatedBytes, 0);
        entries_.push_back(entry);
    }

    // Files without clone metadata count their allocated bytes. Full clones with a usable ID are
    // gathered into families and settled afterwards. Other files that share blocks, or report
    // several references, count only their private bytes. Everything is added with saturation and
    // the result is at least 0.
    std::int64_t total() const {
        std::int64_t total = 0;
        // Families are keyed by clone ID in an ordered map, so they are settled in ascending ID
        // order.
        std::map<std::uint64_t, std::vector<const ReclaimableFileEntry*>> families;
        for (const auto& entry : entries_) {
            const auto& metadata = entry.cloneMetadata;
            if (!metadata) {
                total = satAdd(total, entry.allocatedBytes);
            } else if (metadata->cloneRefCount >= 2 && metadata->cloneID != 0 && metadata->sharesAllBlocks()) {
                families[metadata->cloneID].push_back(&entry);
            } else if (metadata->cloneRefCount >= 2 || metadata->mayShareBlocks() || metadata->sharesAllBlocks()) {
                total = satAdd(total, std::max<std::int64_t>(metadata->privateSizeBytes, 0));
            } else {
                total = satAdd(total, entry.allocatedBytes);
            }
        }
        for (const auto& [cloneID, members] : families) {
            const std::uint32_t references = members.front()->cloneMetadata->cloneRefCount;
            // The reference count comes from the family's first member. Example: references 3, two
            // members recorded, so one clone survives and only the two private sizes are freed.
            if (members.size() < references) {
                // Some clones stay: only what is private to the deleted ones is freed.
                for (const auto* member : members) {
                    total = satAdd(total, std::max<std::int64_t>(member->cloneMetadata->privateSizeBytes, 0));
                }
            } else {
                // Every clone of the family is being deleted, so the shared blocks are freed once.
                // The largest member's allocation stands for them. Example: members of 10 MB and
                // 12 MB give 12 MB, not 22 MB.
                std::int64_t largest = 0;
                for (const auto* member : members) largest = std::max(largest, member->allocatedBytes);
                total = satAdd(total, largest);
            }
        }
        return std::max<std::int64_t>(total, 0);
    }

private:
    StringSet seenPaths_;
    FileSizeCalculator::FileIdentitySet seenIdentities_;
    std::vector<ReclaimableFileEntry> entries_;
};

}  // namespace

// Each URL is handled on its own. Missing paths and symbolic links are skipped, and so are types
// other than regular files and directories. Regular files are recorded directly, and directories
// are enumerated recursively. An lstat failure throws the platform error. Every file goes into one
// shared set, so totals are deduplicated across all URLs.
std::int64_t FileSizeCalculator::reclaimableSize(const std::vector<URL>& urls, bool includeHidden) const {
    ReclaimableFiles files;
    for (const URL& url : urls) {
        const std::string& path = url.path();
        if (!fs::exists(path, true)) continue;
        auto status = fs::lstat(path);
        if (!status) throw platform::ErrorException(status.error());
        if (status->isSymbolicLink()) continue;
        if (status->isRegularFile()) {
            files.record(url, resourceSize(url, true, true), fileIdentity(url));
            continue;
        }
        if (!status->isDirectory()) continue;

        const std::string top = fs::standardizePath(path);
        bool topUnreadable = false;
        // The error handler always returns true, so enumeration carries on past unreadable
        // subfolders. Only a failure on the top folder itself sets the flag.
        fs::DirectoryEnumerator enumerator(path, fs::DirectoryEnumeratorOptions{
                                                     .recursive = true,
                                                     .skipsHiddenFiles = !includeHidden,
                                                     .skipsPackageDescendants = false,
                                                     .errorHandler =
                                                         [&](const std::string& failed, const platform::Error&) {
                                                             if (fs::standardizePath(failed) == top) topUnreadable = true;
                                                             return true;
                                                         },
                                                 });
        std::int64_t elements = 0;
        while (const auto* entry = enumerator.next()) {
            if (++elements % kCancellationInterval == 0 && platform::isCurrentTaskCancelled()) {
                throw platform::CancellationError();
            }
            if (entry->type != fs::FileType::regular) continue;
            auto entryStatus = enumerator.status();
            // The entry's own status is checked again, and entries whose status cannot be read, or
            // is not a regular file, are skipped.
            if (!entryStatus || !entryStatus->isRegularFile()) continue;
            // Identity comes from the entry's device and inode, so hard links within the tree are
            // counted once.
            files.record(URL::file(entry->path), sizeInfo(*entryStatus, false, true),
                         FileIdentity{entryStatus->device, entryStatus->inode});
        }
        // A folder whose contents cannot be listed cannot be estimated; an unreadable folder
        // below it is passed over.
        if (topUnreadable) throw PelkoSystemError::fileSizeUnavailable(url);
    }
    return files.total();
}

// A single item is measured exactly as a one-element list.
std::int64_t FileSizeCalculator::reclaimableSize(const URL& url, bool includeHidden) const {
    return reclaimableSize(std::vector<URL>{url}, includeHidden);
}

}  // namespace pelko
