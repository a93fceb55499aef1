// WindowHost: a headless window around a view tree: title, size, level, and its one closing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Application.hpp"
#include "platform/ui/ViewHost.hpp"

namespace pelko::ui {

enum class WindowLevel { normal, floating };

/// Whether a window may be shown as a tab of another.
enum class WindowTabbingMode { automatic = 0, preferred = 1, disallowed = 2 };

/// Bits of a window's collection behaviour (how it joins spaces and full screen).
struct WindowCollectionBehavior {
    static constexpr std::uint32_t canJoinAllSpaces = 1u << 0;
    static constexpr std::uint32_t fullScreenNone = 1u << 9;
};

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
    /// The window is one of `application`'s windows until it is destroyed.
    WindowHost(ViewHost::Root root, WindowOptions options, platform::EventLoop& mainQueue = platform::EventLoop::main(),
               std::shared_ptr<Screen> screen = Screen::shared(), Application& application = Application::shared());
    ~WindowHost();
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    /// Called once, when the window is about to close.
    std::function<void()> onClosed;
    WindowTabbingMode tabbingMode = WindowTabbingMode::automatic;
    /// WindowCollectionBehavior bits; joining all spaces comes from the options.
    std::uint32_t collectionBehavior = 0;

    const WindowOptions& options() const { return options_; }
    ViewHost& content() { return content_; }

    /// Builds the content, centres the window, makes it key and orders it in front; the screen
    /// hears of it (title, size, texts), and the application's observers of the key window when it
    /// was not key. Does nothing once the window was closed.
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
    Application& application_;
    WindowOptions options_;
    std::shared_ptr<Screen> screen_;
    ViewHost content_;
    bool visible_ = false;
    bool closed_ = false;
    bool centered_ = false;
    bool key_ = false;
};

}  // namespace pelko::ui
