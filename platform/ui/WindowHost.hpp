// WindowHost: a headless window around a view tree: title, size, level, and its one closing.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/ViewHost.hpp"

namespace pelko::ui {

enum class WindowLevel { normal, floating };

struct WindowOptions {
    std::string title;
    double width = 0;
    double height = 0;
    WindowLevel level = WindowLevel::normal;
    bool closable = true;           ///< has a close button
    bool miniaturizable = false;    ///< shows a miniaturize button
    bool zoomable = false;          ///< shows a zoom button
    bool resizable = false;
    bool movableByBackground = false;
    bool hidesOnDeactivate = false;  ///< false keeps it shown while another app is active
    bool joinsAllSpaces = false;     ///< shown on every space
};

/// A window is shown once and closed once: whichever way it closes (its close button or close()),
/// `onClosed` runs exactly once, and a closed window does not come back.
class WindowHost {
public:
    WindowHost(ViewHost::Root root, WindowOptions options, platform::EventLoop& mainQueue = platform::EventLoop::main(),
               std::shared_ptr<Screen> screen = Screen::shared());
    ~WindowHost();
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    /// Called once, when the window is about to close.
    std::function<void()> onClosed;

    const WindowOptions& options() const { return options_; }
    ViewHost& content() { return content_; }

    /// Builds the content, centres the window, makes it key and orders it in front; the screen
    /// hears of it (title, size, texts). Does nothing once the window was closed.
    void present();
    /// Closes the window (as the program does); then onClosed.
    void close();
    /// The close button: the same path as close().
    void performClose() { close(); }

    bool isVisible() const { return visible_; }
    bool isClosed() const { return closed_; }
    bool isCentered() const { return centered_; }
    bool isKey() const { return key_; }

private:
    WindowOptions options_;
    std::shared_ptr<Screen> screen_;
    ViewHost content_;
    bool visible_ = false;
    bool closed_ = false;
    bool centered_ = false;
    bool key_ = false;
};

}  // namespace pelko::ui
