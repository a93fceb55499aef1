// PopoverHost: the one popover of a status item, whose content and size each presentation replaces.
#pragma once

#include <memory>
#include <optional>

#include "platform/ui/ViewHost.hpp"

namespace pelko::ui {

enum class PopoverBehavior { applicationDefined, transient };

class PopoverHost {
public:
    explicit PopoverHost(platform::EventLoop& mainQueue = platform::EventLoop::main(),
                         std::shared_ptr<Screen> screen = Screen::shared());
    ~PopoverHost();
    PopoverHost(const PopoverHost&) = delete;
    PopoverHost& operator=(const PopoverHost&) = delete;

    PopoverBehavior behavior = PopoverBehavior::applicationDefined;

    void setContentSize(double width, double height);
    /// Replaces the content (its view state starts afresh); shown at the next show().
    void setContent(ViewHost::Root root);

    /// Builds the content and shows the popover; the screen hears of it (size and texts).
    void show();
    /// Closes the popover; the content stays until the next setContent().
    void performClose();
    /// A click outside the popover: closes it when it is transient.
    void clickOutside();

    bool isShown() const { return shown_; }
    double width() const { return width_; }
    double height() const { return height_; }
    /// The content, none before the first setContent().
    ViewHost* content() { return content_.get(); }

private:
    platform::EventLoop& mainQueue_;
    std::shared_ptr<Screen> screen_;
    std::unique_ptr<ViewHost> content_;
    double width_ = 0;
    double height_ = 0;
    bool shown_ = false;
};

}  // namespace pelko::ui
