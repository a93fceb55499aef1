/*
 * Gives display names from a path's last component and reveals files by presenting a fileViewer to
 * the screen. The recording fake instead stores names, lookups and reveals under one mutex, so any
 * thread may call it.
 */
#include "platform/ui/WorkspaceServices.hpp"

#include "platform/base/Everlasting.hpp"
#include "platform/url/URL.hpp"

namespace pelko::ui {

std::string WorkspaceServices::displayName(const std::string& path) const {
    const URL url(path, false);
    // The root path is named "/" itself.
    return url.path() == "/" ? "/" : url.lastPathComponent();
}

void WorkspaceServices::activateFileViewerSelectingURLs(const std::vector<URL>& urls) {
    Presentation p{"fileViewer", "", std::nullopt, std::nullopt, {}};
    for (const auto& u : urls) p.texts.push_back(u.path());
    screen_->present(p);
}

std::shared_ptr<WorkspaceServices> WorkspaceServices::shared() {
    // A function-local static is made once, even when several threads make the first call
    // together; every caller shares that one instance.
    static const platform::Everlasting workspace(std::make_shared<WorkspaceServices>());
    return *workspace;
}

std::string RecordingWorkspaceServices::displayName(const std::string& path) const {
    std::lock_guard lock(mutex_);
    // Recorded before the lookup, so a path with a set name still counts as looked up.
    lookups_.push_back(path);
    if (auto it = names_.find(path); it != names_.end()) return it->second;
    const URL url(path, false);
    return url.path() == "/" ? "/" : url.lastPathComponent();
}

void RecordingWorkspaceServices::activateFileViewerSelectingURLs(const std::vector<URL>& urls) {
    std::lock_guard lock(mutex_);
    reveals_.push_back(urls);
}

void RecordingWorkspaceServices::setDisplayName(const std::string& path, std::string name) {
    std::lock_guard lock(mutex_);
    names_[path] = std::move(name);
}

std::vector<std::vector<URL>> RecordingWorkspaceServices::reveals() const {
    std::lock_guard lock(mutex_);
    return reveals_;
}

std::vector<std::string> RecordingWorkspaceServices::displayNameLookups() const {
    std::lock_guard lock(mutex_);
    return lookups_;
}

}  // namespace pelko::ui
