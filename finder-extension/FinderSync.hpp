// FinderSync: the file manager extension that offers "Open with Pelko Agent" for selected app
// bundles and hands them to the agent inside the same product bundle.
#pragma once

#include "platform/findersync/FinderSyncController.hpp"
#include "platform/ui/Menu.hpp"
#include "platform/url/URL.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelko::platform {
class Workspace;
}

namespace pelko {

/// Keeps no state besides its menu title; starts no threads.
class FinderSync {
public:
    /// What the extension works with; production() is the real process's.
    struct Environment {
        /// The host's selection.
        platform::FinderSyncController* controller = nullptr;
        /// The extension's own bundle (PelkoFinderSync.appex).
        URL bundleURL{};
        std::function<bool(const std::string& path)> fileExists{};
        platform::Workspace* workspace = nullptr;
        std::function<void()> beep{};

        /// The default controller, the main bundle, the file system, the shared workspace and a
        /// terminal bell. None when the process runs outside a bundle.
        static std::optional<Environment> production();
    };

    /// The agent, relative to the product bundle.
    static constexpr std::string_view agentRelativePath = "Contents/Library/LoginItems/PelkoAgent.app";

    /// Sets the menu title and asks the host to consult the extension for every folder ("/").
    explicit FinderSync(Environment environment);
    /// Its menu items act on it: it stays where it was made.
    FinderSync(const FinderSync&) = delete;
    FinderSync& operator=(const FinderSync&) = delete;

    const std::string& menuTitle() const { return menuTitle_; }

    /// The same for every kind: empty without an app in the selection, else the one item.
    ui::Menu menu(platform::FIMenuKind kind);
    /// The item's action: the selected apps opened with the agent, or one beep when there is no agent.
    void openInPelkoAgent();

    /// The selected items whose extension is "app" in any case, in selection order.
    std::vector<URL> selectedAppURLs() const;
    /// "Contents/Library/LoginItems/PelkoAgent.app" in the app bundle three components above the
    /// extension's bundle, when it exists.
    std::optional<URL> agentAppURL() const;

private:
    Environment environment_;
    std::string menuTitle_;
};

}  // namespace pelko
