/*
 * Holds one ViewHost for the popover's content and drives it through show and close, telling the
 * screen and Accessibility of each change. Content is replaced whole, so its view state starts
 * afresh each time.
 */
#include "platform/ui/PopoverHost.hpp"

#include "platform/ui/Accessibility.hpp"

namespace pelko::ui {

PopoverHost::PopoverHost(platform::EventLoop& mainQueue, std::shared_ptr<Screen> screen)
    : mainQueue_(mainQueue), screen_(std::move(screen)) {}

PopoverHost::~PopoverHost() { Accessibility::popoverDidDisappear(*this); }

void PopoverHost::setContentSize(double width, double height) {
    width_ = width;
    height_ = height;
}

void PopoverHost::setContent(ViewHost::Root root) {
    // The old content leaves the screen with its tree: what is shown next is the new one's.
    if (content_) content_->reportChangesAs(std::nullopt);
    content_ = std::make_unique<ViewHost>(std::move(root), mainQueue_, screen_);
}

void PopoverHost::show() {
    if (!content_) return;
    // Presentations stay held from before the rebuild until the popover has been presented and
    // reported, and are released only at the end.
    content_->holdPresentations(true);
    content_->rebuild();
    shown_ = true;
    Presentation shown{"popover", "", width_, height_, content_->visibleTexts()};
    screen_->present(shown);
    // Reported after the screen has been told, so later changes of the content are sent against
    // this presentation.
    content_->reportChangesAs(std::move(shown));
    Accessibility::popoverDidAppear(*this);
    content_->holdPresentations(false);
}

void PopoverHost::performClose() {
    // A second close, or a close before any show, does nothing, so the screen never hears a
    // dismiss without a present.
    if (!shown_) return;
    shown_ = false;
    if (content_) content_->reportChangesAs(std::nullopt);
    Accessibility::popoverDidDisappear(*this);
    screen_->dismiss("popover", "");
}

void PopoverHost::clickOutside() {
    // With the applicationDefined behavior an outside click leaves the popover open.
    if (behavior == PopoverBehavior::transient) performClose();
}

}  // namespace pelko::ui
