// PelkoAgentWindowController: the floating window that shows one inspection, closed once.
#pragma once

#include <functional>
#include <memory>

#include "agent/inspection/PelkoAgentViewModel.hpp"
#include "platform/ui/WindowHost.hpp"

namespace pelko::agent {

/// Holds its view model; the view model reaches back only weakly, through onRequestClose.
class PelkoAgentWindowController : public std::enable_shared_from_this<PelkoAgentWindowController> {
public:
    static std::shared_ptr<PelkoAgentWindowController> create(
        std::shared_ptr<PelkoAgentViewModel> viewModel,
        platform::EventLoop& mainQueue = platform::EventLoop::main(),
        std::shared_ptr<ui::Screen> screen = ui::Screen::shared());

    /// Called once, when the window is about to close (its close button or close()).
    std::function<void()> onClosed;

    /// Shows, centres and raises the window, then starts the inspection (once).
    void present();
    void close();

    const std::shared_ptr<PelkoAgentViewModel>& viewModel() const { return viewModel_; }
    ui::WindowHost& window() { return *window_; }

private:
    PelkoAgentWindowController(std::shared_ptr<PelkoAgentViewModel> viewModel, platform::EventLoop& mainQueue,
                               std::shared_ptr<ui::Screen> screen);

    std::shared_ptr<PelkoAgentViewModel> viewModel_;
    std::unique_ptr<ui::WindowHost> window_;
};

}  // namespace pelko::agent
