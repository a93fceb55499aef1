/*
 * Keeps the bar's status items in a list and passes a person's clicks and file drops to the custom
 * view in an item's button. Building and destroying the host report the bar to Accessibility.
 * Removal marks the item, so click and drop refuse it even while a caller still holds it.
 */
#include "platform/ui/StatusBarHost.hpp"

#include <algorithm>

#include "platform/ui/Accessibility.hpp"

namespace pelko::ui {

StatusBarHost::StatusBarHost() { Accessibility::statusBarDidAppear(*this); }

StatusBarHost::~StatusBarHost() { Accessibility::statusBarDidDisappear(*this); }

std::shared_ptr<StatusItem> StatusBarHost::statusItem(double length) {
    auto item = std::make_shared<StatusItem>(length);
    items_.push_back(item);
    return item;
}

void StatusBarHost::removeStatusItem(const std::shared_ptr<StatusItem>& item) {
    if (!item) return;
    item->removed_ = true;
    std::erase(items_, item);
}

namespace {
bool reachable(const StatusItem& item) { return !item.isRemoved() && item.isVisible() && item.view(); }
}  // namespace

bool StatusBarHost::click(const StatusItem& item) {
    if (!reachable(item)) return false;
    item.view()->mouseDown();
    return true;
}

bool StatusBarHost::drop(const StatusItem& item, const std::vector<URL>& urls) {
    if (!reachable(item)) return false;
    // A refused drag stops here, so performDragOperation is never called for it.
    if (!item.view()->draggingEntered(urls)) return false;
    return item.view()->performDragOperation(urls);
}

}  // namespace pelko::ui
