// WorkspaceServices: what views ask of the workspace: icons, display names, revealing files.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/Screen.hpp"
#include "platform/ui/Style.hpp"
#include "platform/url/URL.hpp"

namespace pelko::ui {

/// The lookups may run on any thread; revealing runs on the main thread.
class WorkspaceServices {
public:
    explicit WorkspaceServices(std::shared_ptr<Screen> screen = Screen::shared()) : screen_(std::move(screen)) {}
    virtual ~WorkspaceServices() = default;

    /// The icon of the file at a Mac path.
    virtual Image iconForFile(const std::string& path) const { return Image::fileIcon(path); }
    /// The icon of a content type ("public.folder", "com.apple.application", "public.data").
    virtual Image iconForContentType(const std::string& type) const { return Image::contentTypeIcon(type); }
    /// The file manager's name for a path: its last component ("/" for the root).
    virtual std::string displayName(const std::string& path) const;
    /// Opens the file viewer with these items selected. Linux has none: the screen hears of it as a
    /// "fileViewer" presentation listing the paths.
    virtual void activateFileViewerSelectingURLs(const std::vector<URL>& urls);

    /// The process's workspace.
    static std::shared_ptr<WorkspaceServices> shared();

private:
    std::shared_ptr<Screen> screen_;
};

/// The recording fake: remembers every reveal and lookup; display names may be set per path.
class RecordingWorkspaceServices final : public WorkspaceServices {
public:
    RecordingWorkspaceServices() : WorkspaceServices(std::make_shared<RecordingScreen>()) {}

    std::string displayName(const std::string& path) const override;
    void activateFileViewerSelectingURLs(const std::vector<URL>& urls) override;

    void setDisplayName(const std::string& path, std::string name);
    /// Every reveal, in order, each with its URLs.
    std::vector<std::vector<URL>> reveals() const;
    /// The paths whose display names were asked for, in order.
    std::vector<std::string> displayNameLookups() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> names_;
    std::vector<std::vector<URL>> reveals_;
    mutable std::vector<std::string> lookups_;
};

}  // namespace pelko::ui
