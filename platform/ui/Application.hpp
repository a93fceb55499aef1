// Application: the process's application object as the agent's shell uses it: activation policy,
// the main menu and its Window menu, window tabbing, and the request to end.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/Menu.hpp"

namespace pelko::ui {

enum class ActivationPolicy { regular = 0, accessory = 1, prohibited = 2 };

/// Main thread only. Headless: nothing is drawn; tests and the shell read and change the fields.
class Application {
public:
    /// The process's application object.
    static Application& shared();

    ActivationPolicy activationPolicy = ActivationPolicy::regular;
    std::shared_ptr<Menu> mainMenu{};
    /// The menu the windows are listed in, when there is one.
    std::shared_ptr<Menu> windowsMenu{};
    /// Whether new windows may join tabs automatically.
    bool allowsAutomaticWindowTabbing = true;

    /// Runs the request to end the process (as the owner of the event loop arranged); a request
    /// with nobody to take it is only remembered.
    void terminate();
    bool terminateRequested() const { return terminateRequested_; }
    std::function<void()> onTerminate{};

private:
    bool terminateRequested_ = false;
};

}  // namespace pelko::ui
