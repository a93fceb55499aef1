// FinderSyncController: what a file manager extension is told by its host: the folders it is
// consulted for, the items selected there, and the kinds of menu it is asked for.
#pragma once

#include "platform/url/URL.hpp"

#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace pelko::platform {

/// The kinds of menu a file manager asks an extension for.
enum class FIMenuKind { contextualMenuForItems, contextualMenuForContainer, contextualMenuForSidebar, toolbarItemMenu };

/// Linux has no host that loads extensions: the host (or a program acting for one, or a test) sets
/// the selection; the extension reads it and names its folders.
class FinderSyncController {
public:
    /// The process's controller.
    static FinderSyncController& defaultController();

    std::set<URL> directoryURLs() const;
    void setDirectoryURLs(std::set<URL> urls);

    /// The selected items, in selection order; none when the host gives no selection.
    std::optional<std::vector<URL>> selectedItemURLs() const;
    void setSelectedItemURLs(std::optional<std::vector<URL>> urls);

private:
    mutable std::mutex mutex_;
    std::set<URL> directoryURLs_;
    std::optional<std::vector<URL>> selectedItemURLs_;
};

}  // namespace pelko::platform
