/*
 * Builds the agent's production pieces from their environments. The status-item controller gets
 * three presentation callbacks: the search popover over the shared search model, a popup
 * inspection of one app, and an action that opens the main application containing the agent. The
 * storage dirty watcher is built on a fresh dashboard service and a store from
 * makeStorageDirtyStateStore.
 */
#include "agent/shell/PelkoAgentProductionParts.hpp"

#include "agent/inspection/MainAppLauncher.hpp"
#include "agent/inspection/PelkoAgentPopupView.hpp"
#include "agent/inspection/PelkoAgentViewModel.hpp"
#include "agent/shell/PelkoAgentAppSearchPopover.hpp"
#include "agent/statusitem/PelkoAgentStatusItemController.hpp"
#include "agent/watcher/PelkoAgentStorageDirtyWatcher.hpp"
#include "core/storage/StorageDashboardService.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/process/ProcessEnvironment.hpp"
#include "platform/process/ProcessInfo.hpp"
#include "platform/workspace/RunningApplication.hpp"
#include "system/measurement/PelkoStorageDirtyStateStore.hpp"

namespace pelko::agent {

std::shared_ptr<PelkoAgentStatusItemController> PelkoAgentProductionParts::makeStatusItemController(
    ui::StatusBarHost& statusBar, std::shared_ptr<PelkoAgentAppSearchModel> search) {
    StatusItemEnvironment env;
    env.statusBar = &statusBar;
    // The closure holds `search` by shared pointer, keeping the model alive as long as the
    // environment keeps the closure; it asks for a catalog load on every showing.
    env.presentations.search = [search](std::function<void(const URL&)> onSelectApp, std::function<void()> onOpenPelko) {
        search->loadCatalogIfNeeded();
        return ui::ViewHost::rootOf(PelkoAgentAppSearchPopover{
            .model = search,
            .onSelectApp =
                [onSelectApp](const PelkoAgentCatalogApp& app) {
                    // Without a selection callback, picking an app does nothing.
                    if (onSelectApp) onSelectApp(app.url);
                },
            .onOpenPelko = std::move(onOpenPelko),
        });
    };
    env.presentations.inspection = [](const URL& appURL, std::function<void()> onRequestClose) {
        // Each inspection gets its own view model; its close request is wired before the popup
        // view is built.
        auto viewModel = PelkoAgentViewModel::create(appURL, PelkoAgentInspectionSource::menuBar);
        viewModel->onRequestClose = std::move(onRequestClose);
        // The scan does not begin here: it starts only when the controller runs the second part,
        // which keeps the view model alive through its capture.
        return StatusItemPresentations::Inspection{ui::ViewHost::rootOf(PelkoAgentPopupView{viewModel}),
                                                   [viewModel] { viewModel->startScanIfNeeded(); }};
    };
    env.presentations.openMainApp = [] {
        // A failed start is not reported: the agent has nobody to tell, as for the hand-over of an app.
        if (auto mainApp = containingMainAppURL()) {
            (void)platform::ApplicationProcesses::shared().openApplication(*mainApp, {});
        }
    };
    return PelkoAgentStatusItemController::make(std::move(env));
}

std::shared_ptr<PelkoStorageDirtyStateStore> PelkoAgentProductionParts::makeStorageDirtyStateStore() {
    // Every call builds a new store for the default journal from this process's bundle identifier,
    // environment and name.
    return PelkoStorageDirtyStateStore::production(PelkoStorageDirtyStateStore::defaultURL(),
                                                   platform::Bundle::mainBundleIdentifier(),
                                                   platform::processEnvironment(), platform::processName());
}

std::shared_ptr<PelkoAgentStorageDirtyWatcher> PelkoAgentProductionParts::makeStorageDirtyWatcher() {
    // Each watcher gets its own new store.
    return PelkoAgentStorageDirtyWatcher::make(StorageDashboardService(), makeStorageDirtyStateStore(),
                                               StorageDirtyWatcherEnvironment::production());
}

}  // namespace pelko::agent
