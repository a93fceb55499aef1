// The application bundles installed in the application folders.
#include "core/storage/StorageDashboardService.hpp"
#include "platform/base/StringSet.hpp"
#include "platform/fs/DirectoryEnumerator.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "platform/text/Folding.hpp"

#include <unordered_set>

namespace pelko {

// Walks four application folders recursively and keeps each entry whose extension lowercases to
// "app", once symlinks are resolved and the path is standardized, provided it is a directory and
// not on an external volume. A link in ~/Applications to /Applications/X.app gives one URL,
// because both resolve to the same path. On cancellation the bundles found so far are returned.
std::vector<URL> StorageDashboardService::discoverAppBundles() const {
    const std::vector<URL> folders{URL::folder("/Applications"), URL::folder("/System/Applications"),
                                   URL::folder("/System/Library/CoreServices/Applications"),
                                   home().appendingPathComponent("Applications", true)};
    std::vector<URL> out;
    StringSet seen;
    for (const auto& folder : folders) {
        // A folder that is missing is passed over without a walk.
        if (!fs::exists(folder.path())) continue;
        if (platform::isCurrentTaskCancelled()) return out;
        // Unreadable folders are skipped: discovery reports what it could see.
        fs::DirectoryEnumerator enumerator(folder.path(),
                                           {.recursive = true,
                                            .skipsHiddenFiles = true,
                                            .skipsPackageDescendants = true,
                                            .errorHandler = [](const std::string&, const platform::Error&) { return true; }});
        while (const auto* entry = enumerator.next()) {
            if (platform::isCurrentTaskCancelled()) return out;
            if (text::lowercased(fs::pathExtension(entry->path)) != "app") continue;
            // Alias files do not exist on this platform; a link stands in for one.
            const auto path = standardizedPath(URL(entry->path, entry->isDirectory()).resolvingSymlinksInPath());
            const auto status = fs::stat(path);
            // stat looks at the resolved path, so a dangling link, or a plain file named like
            // "X.app", is dropped here.
            if (!status || !status->isDirectory()) continue;
            URL bundle(path, true);
            if (volumeLocationChecker.isExternal(bundle)) continue;
            // Duplicates are keyed by the resolved path, so the first folder in list order
            // supplies the URL that is kept.
            if (!seen.insert(path).second) continue;
            out.push_back(std::move(bundle));
        }
    }
    return out;
}

}  // namespace pelko
