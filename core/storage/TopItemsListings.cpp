// The one-level listings of the top items service.
#include "core/storage/TopItemsService.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/runtime/CancellationToken.hpp"

namespace pelko {

namespace {

struct Listed {
    URL url;
    fs::Result<fs::FileStatus> status;
};

/// A folder's children (hidden ones only when asked) with their own facts, in name order; the
/// listing's failure when it cannot be read.
fs::Result<std::vector<Listed>> listFolder(const URL& folder, bool includeHidden) {
    auto names = fs::listDirectory(folder.path());
    if (!names) return names.error();
    std::vector<Listed> out;
    for (const auto& name : *names) {
        if (!includeHidden && fs::isHiddenName(name)) continue;
        const auto path = fs::appendingPathComponent(folder.path(), name);
        auto status = fs::lstat(path);
        const bool isDirectory = status && status->isDirectory();
        out.push_back({URL(path, isDirectory), std::move(status)});
    }
    return out;
}

/// Ranked by display size, the first `limit`.
std::vector<TopItem> topOf(std::vector<TopItem> items, std::int64_t limit) {
    TopItemsService::rankItems(items, false);
    if (static_cast<std::int64_t>(items.size()) > limit) items.resize(static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)));
    return items;
}


/// The item's size: walked in full when slow, else its own values only; none when unknown.
std::optional<SizeInfo> measure(const FileSizeCalculator& calculator, const URL& url, bool slow, bool includeHidden) {
    if (!slow) return calculator.resourceSize(url, true, true);
    try {
        return calculator
            .itemSizeResult(url, {.allowSlow = true,
                                  .includeHidden = includeHidden,
                                  .includeCloudMetadata = true,
                                  .countsLogicalAsAllocatedWhenMissing = true})
            .size;
    } catch (const platform::CancellationError&) {
        return std::nullopt;  // every caller looks at the cancellation before its next item
    } catch (const std::exception&) {
        return std::nullopt;
    }
}


}  // namespace

std::vector<TopItem> TopItemsService::sizedItems(const std::vector<URL>& items, std::int64_t limit, bool allowSlow,
                                                 bool includeHidden) const {
    std::vector<TopItem> out;
    for (const auto& url : items) {
        if (platform::isCurrentTaskCancelled()) break;
        if (!fs::exists(url.path(), false)) continue;
        if (auto size = measure(fileSizeCalculator, url, allowSlow, includeHidden)) out.push_back(makeItem(url, *size));
    }
    return topOf(std::move(out), limit);
}

std::vector<TopItem> TopItemsService::directoryItems(const std::vector<URL>& folders, std::int64_t limit,
                                                     bool allowSlow, bool includeHidden) const {
    std::vector<TopItem> out;
    for (const auto& url : folders) {
        if (platform::isCurrentTaskCancelled()) break;
        if (!fs::exists(url.path(), false)) continue;
        const auto status = fs::lstat(url.path());
        if (!status || !status->isDirectory() || fs::hasPackageExtension(url.path())) continue;
        const auto size = measure(fileSizeCalculator, url, allowSlow, includeHidden);
        if (!size) {
            out.push_back(makeItem(url, {}, false));
        } else if (size->allocatedBytes < 1 && size->logicalBytes < 1) {
            // No bytes is a known size only for a folder that is really empty.
            out.push_back(makeItem(url, *size, isEmptyFolder(url.path(), includeHidden)));
        } else {
            out.push_back(makeItem(url, *size));
        }
    }
    return topOf(std::move(out), limit);
}

std::vector<TopItem> TopItemsService::childDirectories(const std::vector<URL>& folders, std::int64_t limit,
                                                       bool allowSlow, bool includeHidden) const {
    std::vector<URL> collected;
    for (const auto& folder : folders) {
        if (!fs::exists(folder.path(), false)) continue;
        if (platform::isCurrentTaskCancelled()) break;
        auto listed = listFolder(folder, includeHidden);
        if (!listed) continue;
        for (const auto& child : *listed) {
            if (platform::isCurrentTaskCancelled()) break;
            if (!child.status) continue;
            if (child.status->isDirectory() && !fs::hasPackageExtension(child.url.path())) collected.push_back(child.url);
        }
    }
    return directoryItems(collected, limit, allowSlow, includeHidden);
}

std::vector<TopItem> TopItemsService::children(const URL& folder, bool allowSlow, bool includeHidden) const {
    if (!fs::exists(folder.path(), false)) return {};
    auto listed = listFolder(folder, includeHidden);
    if (!listed) throw platform::ErrorException(listed.error());
    std::vector<TopItem> out;
    for (const auto& child : *listed) {
        if (platform::isCurrentTaskCancelled()) break;
        if (auto size = measure(fileSizeCalculator, child.url, allowSlow, includeHidden)) {
            out.push_back(makeItem(child.url, *size));
        }
    }
    return out;
}

std::vector<TopItem> TopItemsService::children(const std::vector<URL>& folders, bool allowSlow,
                                               bool includeHidden) const {
    std::vector<TopItem> out;
    for (const auto& folder : folders) {
        if (platform::isCurrentTaskCancelled()) break;
        try {
            auto items = children(folder, allowSlow, includeHidden);
            out.insert(out.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
        } catch (const platform::ErrorException&) {
            // A folder that cannot be listed is left out.
        }
    }
    return out;
}

std::vector<TopItem> TopItemsService::topChildren(const URL& folder, std::int64_t limit, bool allowSlow,
                                                  bool includeHidden) const {
    return topOf(children(folder, allowSlow, includeHidden), limit);
}

std::vector<TopItem> TopItemsService::topChildren(const std::vector<URL>& folders, std::int64_t limit, bool allowSlow,
                                                  bool includeHidden) const {
    return topOf(children(folders, allowSlow, includeHidden), limit);
}

std::vector<TopItem> TopItemsService::topFiles(const URL& folder, std::int64_t limit, bool includeHidden) const {
    if (!fs::exists(folder.path(), false)) return {};
    auto listed = listFolder(folder, includeHidden);
    if (!listed) throw platform::ErrorException(listed.error());
    std::vector<TopItem> out;
    for (const auto& child : *listed) {
        if (platform::isCurrentTaskCancelled()) break;
        if (!child.status) continue;
        const bool package = child.status->isDirectory() && fs::hasPackageExtension(child.url.path());
        if (!package && !child.status->isRegularFile()) continue;
        if (auto size = measure(fileSizeCalculator, child.url, true, includeHidden)) out.push_back(makeItem(child.url, *size));
    }
    return topOf(std::move(out), limit);
}

std::vector<TopItem> TopItemsService::topFiles(const std::vector<URL>& folders, std::int64_t limit,
                                               bool includeHidden) const {
    std::vector<TopItem> out;
    for (const auto& folder : folders) {
        if (platform::isCurrentTaskCancelled()) break;
        auto items = topFiles(folder, limit, includeHidden);
        out.insert(out.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    }
    return topOf(std::move(out), limit);
}

}  // namespace pelko
