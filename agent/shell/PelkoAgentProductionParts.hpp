// PelkoAgentProductionParts: the agent's long-lived parts as the program makes them: the menu-bar
// item with the app search and the inspection, and the storage dirty watcher on the user's journal.
#pragma once

#include <memory>

#include "agent/shell/PelkoAgentAppSearchModel.hpp"

namespace pelko {
class PelkoAgentStorageDirtyWatcher;
class PelkoStorageDirtyStateStore;
}  // namespace pelko
namespace pelko::ui {
class StatusBarHost;
}

namespace pelko::agent {

class PelkoAgentStatusItemController;

struct PelkoAgentProductionParts {
    PelkoAgentProductionParts() = delete;

    /// The menu-bar item in `statusBar`: a click shows the app search over `search` (which lives as
    /// long as the controller, its catalog loaded on the first showing), a dropped or picked app
    /// its inspection from the menu bar, and "Open Pelko" the main application around the agent.
    static std::shared_ptr<PelkoAgentStatusItemController> makeStatusItemController(
        ui::StatusBarHost& statusBar, std::shared_ptr<PelkoAgentAppSearchModel> search);
    /// The watcher over the production dashboard service and makeStorageDirtyStateStore(), with
    /// the production event stream and notification center; not started.
    static std::shared_ptr<PelkoAgentStorageDirtyWatcher> makeStorageDirtyWatcher();
    /// The production store of the default journal, for this program's bundle identifier, process
    /// environment and name (a store without a file when those are not Pelko's own).
    static std::shared_ptr<PelkoStorageDirtyStateStore> makeStorageDirtyStateStore();
};

}  // namespace pelko::agent
