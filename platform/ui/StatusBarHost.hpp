// StatusBarHost: the headless system status bar, its status items and the custom views in them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/url/URL.hpp"

namespace pelko::ui {

/// A custom-drawn view put in a status item's button; the status bar hands it the pointer and the
/// drags that reach the item.
class CustomView {
public:
    virtual ~CustomView() = default;
    virtual void mouseDown() {}
    /// A drag carrying these file URLs entered; true when the view would take it.
    virtual bool draggingEntered(const std::vector<URL>&) { return false; }
    virtual void draggingExited() {}
    /// The drag was dropped; true when the view took it.
    virtual bool performDragOperation(const std::vector<URL>&) { return false; }
};

class StatusItem {
public:
    explicit StatusItem(double length) : length_(length) {}

    double length() const { return length_; }
    bool isVisible() const { return visible_; }
    void setVisible(bool visible) { visible_ = visible; }
    /// The view in the item's button.
    void setView(std::shared_ptr<CustomView> view) { view_ = std::move(view); }
    const std::shared_ptr<CustomView>& view() const { return view_; }
    bool isRemoved() const { return removed_; }

private:
    friend class StatusBarHost;
    double length_;
    bool visible_ = true;
    bool removed_ = false;
    std::shared_ptr<CustomView> view_;
};

class StatusBarHost {
public:
    StatusBarHost();
    ~StatusBarHost();
    StatusBarHost(const StatusBarHost&) = delete;
    StatusBarHost& operator=(const StatusBarHost&) = delete;

    /// The height of the bar, in points.
    double thickness() const { return 22; }
    std::shared_ptr<StatusItem> statusItem(double length);
    void removeStatusItem(const std::shared_ptr<StatusItem>& item);
    /// The items in the bar now, in the order they were added.
    const std::vector<std::shared_ptr<StatusItem>>& items() const { return items_; }

    /// What a person does with an item: a click, and a drag of file URLs that is dropped (false
    /// when the item is hidden, removed or has no view, or the view refused the drag).
    bool click(const StatusItem& item);
    bool drop(const StatusItem& item, const std::vector<URL>& urls);

private:
    std::vector<std::shared_ptr<StatusItem>> items_;
};

}  // namespace pelko::ui
