// Application: the process's application object as the agent's shell uses it: activation policy
// and activation, the main menu and its Window menu, window tabbing, the windows that exist with
// the news of one becoming key, and the request to end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/ui/Menu.hpp"

namespace pelko::ui {

class WindowHost;

enum class ActivationPolicy { regular = 0, accessory = 1, prohibited = 2 };

/// Main thread only. Headless: nothing is drawn; tests and the shell read and change the fields.
class Application {
public:
    using ObserverToken = std::uint64_t;

    Application() = default;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    /// The process's application object; windows belong to it unless made for another.
    static Application& shared();

    ActivationPolicy activationPolicy = ActivationPolicy::regular;
    std::shared_ptr<Menu> mainMenu{};
    /// The menu the windows are listed in, when there is one.
    std::shared_ptr<Menu> windowsMenu{};
    /// Whether new windows may join tabs automatically.
    bool allowsAutomaticWindowTabbing = true;

    /// The windows that exist, in the order they were made.
    const std::vector<WindowHost*>& windows() const { return windows_; }

    /// Runs `observer` with each window that becomes key, at once.
    ObserverToken addWindowDidBecomeKeyObserver(std::function<void(WindowHost&)> observer);
    /// Runs `observer` each time the application becomes active, at once.
    ObserverToken addDidBecomeActiveObserver(std::function<void()> observer);
    void removeObserver(ObserverToken token);

    /// The application becomes the active one (the user chose it, or it was asked to come forward).
    void activate();
    /// Another application became the active one.
    void deactivate() { active_ = false; }
    bool isActive() const { return active_; }

    /// Runs the request to end the process (as the owner of the event loop arranged); a request
    /// with nobody to take it is only remembered.
    void terminate();
    bool terminateRequested() const { return terminateRequested_; }
    std::function<void()> onTerminate{};

private:
    friend class WindowHost;
    void windowDidOpen(WindowHost& window) { windows_.push_back(&window); }
    void windowWillGo(WindowHost& window);
    void windowDidBecomeKey(WindowHost& window);

    std::vector<WindowHost*> windows_;
    std::vector<std::pair<ObserverToken, std::function<void(WindowHost&)>>> keyObservers_;
    std::vector<std::pair<ObserverToken, std::function<void()>>> activeObservers_;
    ObserverToken lastToken_ = 0;
    bool active_ = false;
    bool terminateRequested_ = false;
};

}  // namespace pelko::ui
