#include "system/measurement/EmptyFolderCleaner.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Volume.hpp"
#include "platform/runtime/CancellationToken.hpp"

#include <algorithm>
#include <string>

namespace pelko {

std::vector<URL> EmptyFolderCleaner::removeEmptyAncestors(const URL& item, const std::vector<URL>& stopAt) const {
    std::vector<URL> removed;
    try {
        std::vector<std::string> stopPaths;
        for (const auto& url : stopAt) stopPaths.push_back(url.standardized().path());
        // The item is usually gone already; its folder is on the same volume.
        auto volume = fs::volumeInfo(item.path());
        if (!volume) volume = fs::volumeInfo(item.deletingLastPathComponent().path());
        if (volume) {
            std::string volumePath = fs::standardizePath(volume->mountPoint);
            if (std::find(stopPaths.begin(), stopPaths.end(), volumePath) == stopPaths.end())
                stopPaths.push_back(std::move(volumePath));
        }

        URL folder = item.deletingLastPathComponent();
        while (folder.pathComponents().size() >= 2) {
            if (std::find(stopPaths.begin(), stopPaths.end(), folder.standardized().path()) != stopPaths.end()) break;
            auto contents = fs::listDirectory(folder.path());
            if (!contents || !contents->empty()) break;
            // rmdir only: a file that appears after the listing makes the removal fail instead
            // of being deleted with its folder.
            if (!fs::removeEmptyDirectory(folder.path())) break;
            removed.push_back(folder);
            folder = folder.deletingLastPathComponent();
        }
    } catch (const platform::CancellationError&) {
        // The cleaner never throws, not even for a cancelled task: what it removed is still reported.
    } catch (...) {
        // Nothing escapes: what was removed before the failure is still reported.
    }
    return removed;
}

}  // namespace pelko
