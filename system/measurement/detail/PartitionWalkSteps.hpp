// The steps FileSizeCalculator's tree walks share: preparing the root, the check rhythm, the entry
// tests (the loop in SizeWalkLoop.hpp applies them), and the stack of categories that folders hand
// down to their contents in the partitioned walk and the probe continuation.
#pragma once

#include "models/StorageCategoryID.hpp"
#include "platform/base/Everlasting.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/TreeWalker.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "system/measurement/detail/ExclusionSet.hpp"
#include "system/measurement/FileSizeCalculator.hpp"

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelko::partition {

// The deadline and cancellation are looked at this rarely, so that a walk costs no clock reads
// per entry.
inline constexpr std::int64_t checkInterval = 4096;

/// Whether a walk stops for its deadline. The clock is read at the start and then once per
/// checkInterval units of the walker's work, not of its entries: a walk whose cost lies in a huge
/// listing or in reopening folders meets its deadline too.
class DeadlineCheck {
public:
    explicit DeadlineCheck(std::optional<FileSizeCalculator::Deadline> deadline) : deadline_(deadline) {}
    bool reached(const fs::TreeWalker& walker) {
        if (!deadline_ || walker.work() < nextCheck_) return false;
        nextCheck_ = walker.work() + static_cast<std::uint64_t>(checkInterval);
        return FileSizeCalculator::Deadline::clock::now() >= *deadline_;
    }

private:
    std::optional<FileSizeCalculator::Deadline> deadline_;
    std::uint64_t nextCheck_ = 0;
};

/// Throws CancellationError when the calling task is cancelled; looked at every checkInterval entries.
inline void checkCancellation(std::int64_t entries) {
    if (entries % checkInterval == 0 && platform::isCurrentTaskCancelled()) throw platform::CancellationError();
}

/// The resolved root of a walk and the exclusions that concern it.
struct PreparedRoot {
    std::string path;
    ExclusionSet exclusions;
    bool isExcluded = false;
};

/// The walk root of a URL: its links resolved inside the file-system root, standardized. Throws
/// fileSizeUnavailable for a path that cannot reach the file system (it holds NUL) or whose links
/// cannot be resolved (they loop).
std::string resolvedWalkRoot(const URL& url);

/// Throws fileSizeUnavailable as resolvedWalkRoot does.
PreparedRoot prepareRoot(const URL& url, const std::vector<std::string>& excluding);
/// The same for a root already resolved (the canonical path of a root opened once).
PreparedRoot prepareResolvedRoot(std::string_view resolvedPath, const std::vector<std::string>& excluding);

/// The filter of a walk: a hidden (when not included) or excluded entry below the root; the root
/// is never filtered. Answers as isExcluded does for every entry of a walk that does not enter the
/// folders it filters: below a root that is not excluded, every folder the walk is in was let in,
/// so an entry can be excluded only by being a member itself, which is looked up only in folders
/// that hold a member.
class EntryFilter {
public:
    EntryFilter(bool includeHidden, const ExclusionSet& exclusions) : includeHidden_(includeHidden), exclusions_(exclusions) {}

    bool filters(const fs::TreeWalkEntry& entry) {
        const auto level = static_cast<std::size_t>(entry.level);
        bool filtered = false;
        if (level == 0) {
            rootExcluded_ = isExcluded(entry.path, exclusions_);
        } else {
            if (!includeHidden_ && fs::isHiddenName(entry.name)) {
                filtered = true;
            } else if (rootExcluded_) {
                filtered = true;
            } else if (level - 1 < holdsMember_.size() && holdsMember_[level - 1]) {
                filtered = exclusions_.paths.find(entry.path) != exclusions_.paths.end();
            }
        }
        if (!filtered && entry.info == fs::TreeWalkInfo::directory) {
            if (holdsMember_.size() <= level) holdsMember_.resize(level + 1);
            holdsMember_[level] = !exclusions_.parents.empty() && exclusions_.parents.find(entry.path) != exclusions_.parents.end();
        }
        return filtered;
    }

private:
    bool includeHidden_;
    const ExclusionSet& exclusions_;
    bool rootExcluded_ = false;      ///< everything below is then excluded
    std::vector<bool> holdsMember_;  ///< per level: whether the folder open there holds a member
};

inline bool isErrorEntry(fs::TreeWalkInfo info) {
    using fs::TreeWalkInfo;
    return info == TreeWalkInfo::directoryCycle || info == TreeWalkInfo::unreadableDirectory ||
           info == TreeWalkInfo::error || info == TreeWalkInfo::noStat;
}

/// Categories handed down by folders, and what the files of each folder share: an entry leaves
/// when a later entry at its level or above arrives (its post-order visit or a sibling). A split
/// walk's copy goes with it, so that it goes on with what the folders above handed down.
class CategoryStack {
public:
    using InheritedCategory = std::function<std::optional<StorageCategoryID>(std::string_view path)>;

    std::optional<StorageCategoryID> top() const { return depth_ == 0 ? std::nullopt : folders_[depth_ - 1].category; }

    /// Pops what the entry at `level` ends, then, for a folder before its contents, pushes the
    /// category the classifier gives it.
    void visit(const fs::TreeWalkEntry& entry, const InheritedCategory& inheritedCategoryForDirectory) {
        static const platform::Everlasting<PartitionFolderFilesClassifier> none;
        visit(entry, inheritedCategoryForDirectory, *none);
    }
    /// The same, and for a folder also what its files share, where `filesOfFolder` tells it.
    void visit(const fs::TreeWalkEntry& entry, const InheritedCategory& inheritedCategoryForDirectory,
               const PartitionFolderFilesClassifier& filesOfFolder) {
        while (depth_ > 0 && folders_[depth_ - 1].level >= entry.level) --depth_;
        if (entry.info != fs::TreeWalkInfo::directory) return;
        std::optional<StorageCategoryID> own;
        if (inheritedCategoryForDirectory) own = inheritedCategoryForDirectory(entry.path);
        if (!own && !filesOfFolder) return;
        const auto category = own ? own : top();
        // Slots keep their storage for the next folder at their depth.
        if (depth_ == folders_.size()) folders_.emplace_back();
        Folder& folder = folders_[depth_++];
        folder.level = entry.level;
        folder.category = category;
        folder.hasFiles = filesOfFolder && filesOfFolder(entry.path, category, folder.files);
    }

    /// What the files of the folder that holds `entry` share; none where each file is asked alone.
    const PartitionFolderFiles* filesOf(const fs::TreeWalkEntry& entry) const {
        if (depth_ == 0) return nullptr;
        const Folder& folder = folders_[depth_ - 1];
        return folder.hasFiles && folder.level == entry.level - 1 ? &folder.files : nullptr;
    }

private:
    struct Folder {
        int level = 0;
        std::optional<StorageCategoryID> category;  ///< handed down by it or a folder above
        bool hasFiles = false;
        PartitionFolderFiles files;
    };
    std::vector<Folder> folders_;  ///< [0, depth_) are the folders the walk is in
    std::size_t depth_ = 0;
};

}  // namespace pelko::partition
