// RemovalExecutor: carries out one removal plan through the Trash, the helper and a quarantine session.
#pragma once

#include "models/RemovalExecutionReport.hpp"
#include "platform/fs/Result.hpp"
#include "system/removal/LaunchdClient.hpp"
#include "system/removal/ProcessTerminator.hpp"
#include "system/removal/ProtectedItemsMutationGuard.hpp"
#include "system/removal/QuarantineManager.hpp"
#include "system/removal/RemovalHelperSupport.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace pelko {

/// The executor's collaborators; each has its production default.
struct RemovalExecutorCollaborators {
    /// Over the process-wide protected-items store.
    ProtectedItemsMutationGuard protectedMutationGuard{};
    /// One per executor; it holds the helper connection.
    std::shared_ptr<RemovalHelperClient> helperClient = std::make_shared<ConnectedHelperClient>();
    /// The helper daemon's registration status.
    HelperStatusProvider helperStatus = registeredHelperDaemonStatus;
    LaunchdClient launchdClient{};
    ProcessTerminator processTerminator{};
    /// Opens an uninstaller as the workspace does; true when it was opened.
    std::function<bool(const URL&)> openURL = openWithWorkspace;
    /// Moves an item to the Trash; the path it now has.
    std::function<fs::Result<std::string>(std::string_view)> trashItem = defaultTrashItem;
    /// Posts the agent-suppression message (urls, app names, seconds).
    std::function<void(const std::vector<URL>&, const std::vector<std::string>&, double)> postSuppression =
        defaultPostSuppression;

    static bool openWithWorkspace(const URL& url);
    static void defaultPostSuppression(const std::vector<URL>& urls, const std::vector<std::string>& names,
                                       double seconds);
    static fs::Result<std::string> defaultTrashItem(std::string_view macPath);
};

/// One executor per plan. Never throws: every problem is a failure text in the report, and a plan
/// refused by the protected-items guard or the helper preflight has no results and one failure.
/// Quarantined items are listed in the session's manifest before they move (it is rewritten after
/// each move), so no item is ever moved where no listing finds it.
class RemovalExecutor {
public:
    RemovalExecutor() : RemovalExecutor(RemovalExecutorCollaborators{}) {}
    explicit RemovalExecutor(ProtectedItemsMutationGuard guard)
        : RemovalExecutor(RemovalExecutorCollaborators{.protectedMutationGuard = std::move(guard)}) {}
    explicit RemovalExecutor(RemovalExecutorCollaborators collaborators) : c_(std::move(collaborators)) {}

    RemovalExecutionReport execute(const AppRemovalPlanPreview& plan) const;

    /// The folders an emptied-folder clean-up must never remove above `item`: the home folder and
    /// its direct children, ~/Library and its direct children, "/" and the direct children of "/"
    /// and "/Library".
    static std::vector<URL> cleanupStops(const URL& item);

    /// Seconds the suppression message lasts around trashing an app.
    static constexpr double suppressionSeconds = 30;
    static constexpr double pingTimeoutSeconds = 1.0;
    static constexpr double helperCallTimeoutSeconds = 10.0;

private:
    struct Run;
    RemovalExecutorCollaborators c_;
};

}  // namespace pelko
