#include "platform/ui/PopoverHost.hpp"

namespace pelko::ui {

PopoverHost::PopoverHost(platform::EventLoop& mainQueue, std::shared_ptr<Screen> screen)
    : mainQueue_(mainQueue), screen_(std::move(screen)) {}

void PopoverHost::setContentSize(double width, double height) {
    width_ = width;
    height_ = height;
}

void PopoverHost::setContent(ViewHost::Root root) {
    content_ = std::make_unique<ViewHost>(std::move(root), mainQueue_, screen_);
}

void PopoverHost::show() {
    if (!content_) return;
    content_->holdPresentations(true);
    content_->rebuild();
    shown_ = true;
    screen_->present({"popover", "", width_, height_, content_->visibleTexts()});
    content_->holdPresentations(false);
}

void PopoverHost::performClose() {
    if (!shown_) return;
    shown_ = false;
    screen_->dismiss("popover", "");
}

void PopoverHost::clickOutside() {
    if (behavior == PopoverBehavior::transient) performClose();
}

}  // namespace pelko::ui
