/*
 * Holds the process-wide application object's observer lists for key-window and became-active
 * events. Each entry is tagged with a token from one shared counter, so removeObserver can drop it
 * from either list. Notifications iterate over copies, so observers may change the lists while
 * they run. activate notifies only on the change to active, and terminate records the request
 * before calling onTerminate.
 */
#include "platform/ui/Application.hpp"

#include <algorithm>

#include "platform/base/Everlasting.hpp"

namespace pelko::ui {

Application& Application::shared() {
    static platform::Everlasting<Application> application;
    return *application;
}

Application::ObserverToken Application::addWindowDidBecomeKeyObserver(std::function<void(WindowHost&)> observer) {
    keyObservers_.emplace_back(++lastToken_, std::move(observer));
    // Tokens start at 1 and never repeat across both lists.
    return lastToken_;
}

Application::ObserverToken Application::addDidBecomeActiveObserver(std::function<void()> observer) {
    activeObservers_.emplace_back(++lastToken_, std::move(observer));
    return lastToken_;
}

void Application::removeObserver(ObserverToken token) {
    std::erase_if(keyObservers_, [token](const auto& entry) { return entry.first == token; });
    std::erase_if(activeObservers_, [token](const auto& entry) { return entry.first == token; });
}

void Application::windowWillGo(WindowHost& window) { std::erase(windows_, &window); }

// Copies: an observer may add or remove observers while it runs.
void Application::windowDidBecomeKey(WindowHost& window) {
    const auto observers = keyObservers_;
    for (const auto& [token, observer] : observers) observer(window);
}

void Application::activate() {
    // A repeated call while already active notifies no one.
    if (active_) return;
    active_ = true;
    const auto observers = activeObservers_;
    for (const auto& [token, observer] : observers) observer();
}

void Application::terminate() {
    terminateRequested_ = true;
    // The flag is set even when no onTerminate hook is installed.
    if (onTerminate) onTerminate();
}

}  // namespace pelko::ui
