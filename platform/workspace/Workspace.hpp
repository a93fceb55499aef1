// platform::Workspace: the system's registry of installed applications, looked up by bundle identifier.
#pragma once

#include "platform/fs/Result.hpp"
#include "platform/url/URL.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::platform {

/// How an application is opened with files.
struct WorkspaceOpenConfiguration {
    /// Bring the app forward. There are no windows to raise here; kept as the caller's intent.
    bool activates = true;
};

/// There is no launch-services database here: the registry starts empty and knows exactly the
/// applications registered with it (tests, or a host that knows its apps).
class Workspace {
public:
    /// The process-wide workspace.
    static Workspace& shared();

    /// The applications registered for the identifier (exact, case-sensitive), in registration
    /// order; empty when none is.
    std::vector<URL> urlsForApplications(std::string_view bundleIdentifier) const;

    /// Adds an application for the identifier; registering the same URL again changes nothing.
    void registerApplication(std::string_view bundleIdentifier, const URL& url);
    /// Forgets every registered application.
    void removeAllApplications();

    /// Hands the URL text to the opener; false when it could not be opened. There is no system
    /// handler for the Mac's settings panes here: the default opener only records the URL.
    bool openURL(std::string_view url);
    /// Replaces the opener; none restores the recording default.
    void setURLOpener(std::function<bool(const std::string&)> opener);
    /// The URLs the default opener was given, in order.
    std::vector<std::string> openedURLs() const;

    using OpenConfiguration = WorkspaceOpenConfiguration;
    /// Opens the files with the application: its executable (ApplicationProcesses::shared()) is
    /// started, detached, with "--open" and the files' paths, the way Pelko's programs take files
    /// to open. The error when it could not be started; what the app does with them is its own.
    fs::Result<void> openURLs(const std::vector<URL>& urls, const URL& applicationURL,
                              const OpenConfiguration& configuration = {});

private:
    mutable std::mutex mutex_;
    std::function<bool(const std::string&)> opener_;
    std::vector<std::string> opened_;
    std::map<std::string, std::vector<URL>, std::less<>> applications_;
};

/// Empties the shared workspace's registry now and again when it goes out of scope (tests).
class ScopedWorkspaceApplications {
public:
    ScopedWorkspaceApplications() { Workspace::shared().removeAllApplications(); }
    ~ScopedWorkspaceApplications() { Workspace::shared().removeAllApplications(); }
    ScopedWorkspaceApplications(const ScopedWorkspaceApplications&) = delete;
    ScopedWorkspaceApplications& operator=(const ScopedWorkspaceApplications&) = delete;
};

}  // namespace pelko::platform
