/*
 * Runs one window's life around a ViewHost. Construction registers the window with the
 * application, present() builds and announces it once, and close() ends it once. visible_, key_
 * and closed_ decide what repeated calls still do, and a closed window ignores present().
 */
#include "platform/ui/WindowHost.hpp"

#include "platform/ui/Accessibility.hpp"

namespace pelko::ui {

WindowHost::WindowHost(ViewHost::Root root, WindowOptions options, platform::EventLoop& mainQueue,
                       std::shared_ptr<Screen> screen, Application& application)
    : collectionBehavior(options.joinsAllSpaces ? WindowCollectionBehavior::canJoinAllSpaces : 0),
      application_(application),
      options_(std::move(options)),
      screen_(screen),
      content_(std::move(root), mainQueue, std::move(screen)) {
    application_.windowDidOpen(*this);
}

WindowHost::~WindowHost() {
    Accessibility::windowDidDisappear(*this);
    application_.windowWillGo(*this);
}

void WindowHost::present() {
    if (closed_) return;
    // Held so that any alert or popover shown by this build reaches the screen after the window
    // itself; it is released below.
    content_.holdPresentations(true);
    content_.rebuild();
    centered_ = true;
    // Read before key_ is set, so a second present() on a key window tells the application
    // nothing.
    const bool becomesKey = !key_;
    key_ = true;
    if (!visible_) {
        visible_ = true;
        Presentation shown{"window", options_.title, options_.width, options_.height, content_.visibleTexts()};
        screen_->present(shown);
        content_.reportChangesAs(std::move(shown));
        Accessibility::windowDidAppear(*this);
    }
    content_.holdPresentations(false);
    if (becomesKey) application_.windowDidBecomeKey(*this);
}

void WindowHost::close() {
    if (closed_) return;
    closed_ = true;
    const bool wasVisible = visible_;
    visible_ = false;
    key_ = false;
    // Stopped before the dismissal so that no change report follows the window's closing.
    content_.reportChangesAs(std::nullopt);
    if (wasVisible) screen_->dismiss("window", options_.title);
    Accessibility::windowDidDisappear(*this);
    // A copy: the callback commonly drops the owner of this window.
    if (auto callback = onClosed) callback();
}

}  // namespace pelko::ui
