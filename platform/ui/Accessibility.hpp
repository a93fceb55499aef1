// Accessibility: what assistive software may read of a process's shown windows and menu-bar
// popovers and do with them and with its menu-bar items. The test build also serves it to other
// processes (AccessibilitySocket.hpp), so an end-to-end run can look and act as a person.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pelko::platform {
class EventLoop;
}  // namespace pelko::platform

namespace pelko::ui {

class PopoverHost;
class StatusBarHost;
class WindowHost;
struct Node;

struct Accessibility {
    Accessibility() = delete;

    /// What a screen reader names a node by: its accessibility label, else its own text (a text,
    /// label, button, toggle, field placeholder, progress or empty-state title), else for a button
    /// the visible texts of its label; empty when it has none.
    static std::string name(const Node& node);

    // In the process that shows the windows; main queue only.

    /// A window came on screen; in the test build the first window or status bar starts serving
    /// when the environment asks for it.
    static void windowDidAppear(WindowHost& window);
    /// A window left the screen or was destroyed.
    static void windowDidDisappear(WindowHost& window);
    /// A menu-bar popover was shown, or closed or destroyed.
    static void popoverDidAppear(PopoverHost& popover);
    static void popoverDidDisappear(PopoverHost& popover);
    /// A status bar was made (serving, as above, on the process's main loop) or destroyed.
    static void statusBarDidAppear(StatusBarHost& bar);
    static void statusBarDidDisappear(StatusBarHost& bar);

    /// The shown windows in the order they appeared, as JSON: [{"title","width","height","level",
    /// "alerts","tree"}]. An alert is {"title","message","buttons"}. A node is {"node","role","text",
    /// "id","name","value","help","disabled","isOn","columns","menu","children"} with empty and
    /// false members left out: "node" is its identity for the actions below, "columns" a table's
    /// column titles, "menu" the titles of its context menu's items.
    static std::string describeWindows();
    /// The shown menu-bar popovers, as JSON: [{"width","height","alerts","tree"}].
    static std::string describePopovers();
    /// Closes the first shown window of the title, as its close button does; false when none.
    static bool closeWindow(const std::string& title);
    /// Clicks the menu-bar item at `index` (the items of every status bar, in the order they were
    /// added); false when there is none or it takes no click.
    static bool clickStatusItem(std::size_t index);
    /// Drops the items at these Mac paths on the menu-bar item at `index`, as a drag from the
    /// Finder does; false when there is no such item or it refused the drop.
    static bool dropOnStatusItem(std::size_t index, const std::vector<std::string>& paths);

    // A person's actions on a shown window or popover. While it shows an alert, only the alert's
    // buttons can be pressed there. Each is false when nothing was done.

    /// Presses the enabled button of that node identity.
    static bool pressNode(const std::string& nodeID);
    /// Presses the first button named `title`, window by window and then popover by popover: an
    /// alert's button where an alert is shown, else an enabled button of the tree.
    static bool pressTitle(const std::string& title);
    /// Flips the enabled toggle of that node identity.
    static bool toggle(const std::string& nodeID);
    /// Opens the node's context menu and chooses its enabled item named `itemTitle`.
    static bool chooseMenuItem(const std::string& nodeID, const std::string& itemTitle);

    /// Stops serving other processes, waiting for the requests in flight, and serves none again:
    /// a program that may serve calls it before main returns.
    static void stopServing();

private:
    static void serveIfRequested(platform::EventLoop& mainQueue);
};

}  // namespace pelko::ui
