/*
 * Builds the floating inspection window and connects closing in both directions. create puts the
 * controller in a shared_ptr and gives the view model a weak close callback, so the view model
 * never keeps the controller alive. The constructor hosts the popup view in a fixed-size window
 * and forwards the window's close to onClosed. present shows the window and then starts the scan.
 */
#include "agent/inspection/PelkoAgentWindowController.hpp"

#include "agent/inspection/PelkoAgentPopupView.hpp"
#include "platform/text/Localized.hpp"

namespace pelko::agent {

std::shared_ptr<PelkoAgentWindowController> PelkoAgentWindowController::create(
    std::shared_ptr<PelkoAgentViewModel> viewModel, platform::EventLoop& mainQueue, std::shared_ptr<ui::Screen> screen) {
    // Plain new is needed because the constructor is private and make_shared cannot reach it.
    std::shared_ptr<PelkoAgentWindowController> controller(
        new PelkoAgentWindowController(std::move(viewModel), mainQueue, std::move(screen)));
    std::weak_ptr<PelkoAgentWindowController> weak = controller;
    // If the controller is already destroyed, the lock fails and onRequestClose does nothing.
    controller->viewModel_->onRequestClose = [weak] {
        if (auto self = weak.lock()) self->close();
    };
    return controller;
}

PelkoAgentWindowController::PelkoAgentWindowController(std::shared_ptr<PelkoAgentViewModel> viewModel,
                                                       platform::EventLoop& mainQueue,
                                                       std::shared_ptr<ui::Screen> screen)
    : viewModel_(std::move(viewModel)) {
    window_ = std::make_unique<ui::WindowHost>(ui::ViewHost::rootOf(PelkoAgentPopupView{viewModel_}),
                                               ui::WindowOptions{.title = text::L("Pelko Agent"),
                                                                 .width = PelkoAgentPopupView::width,
                                                                 .height = PelkoAgentPopupView::height,
                                                                 .level = ui::WindowLevel::floating,
                                                                 .closable = true,
                                                                 .miniaturizable = false,
                                                                 .zoomable = false,
                                                                 .resizable = false,
                                                                 .movableByBackground = true,
                                                                 .hidesOnDeactivate = false,
                                                                 .joinsAllSpaces = true},
                                               mainQueue, std::move(screen));
    // Capturing this works because window_ is owned by the controller and is destroyed with it.
    window_->onClosed = [this] {
        // The callback may drop this controller: keep it for the call.
        auto keep = onClosed;
        if (keep) keep();
    };
}

void PelkoAgentWindowController::present() {
    window_->present();
    // The window is shown first and the scan starts after, so presenting twice reaches the view
    // model's own once-only check.
    viewModel_->startScanIfNeeded();
}

void PelkoAgentWindowController::close() { window_->close(); }

}  // namespace pelko::agent
