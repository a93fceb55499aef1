// ui::Node: one plain node of the headless view tree, with the properties views set on it and the
// actions a person (or a test) can trigger.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Binding.hpp"
#include "platform/ui/Style.hpp"

namespace pelko::ui {

enum class Role {
    vstack, hstack, zstack,
    text, label, symbol, image,
    button, toggle, textField,
    list, emptyState, table, tableRow,
    scrollView, progress, spacer, divider,
};

const char* toString(Role role);

class ViewTask;
struct Node;

/// The body of a view's task: runs on the main queue when the task starts; waits for background
/// work through the ViewTask it is given.
using TaskBody = std::function<void(const std::shared_ptr<ViewTask>&)>;

/// `task(id:)` on a node: started after the node first appears, cancelled and started again when
/// `id` changes, cancelled when the node leaves the tree.
struct TaskSpec {
    std::string id{};
    TaskBody body{};
    std::string key{};  ///< the node's identity in the tree, set while building
};

struct AlertButton {
    std::string title{};
    ButtonRole role = ButtonRole::none;
    std::function<void()> action{};  ///< may be empty (the button only dismisses)
};

/// An alert shown while `isPresented` reads true; dismissing it writes false.
struct Alert {
    std::string title{};
    std::string message{};
    Binding<bool> isPresented{};
    std::vector<AlertButton> buttons{};
};

/// A popover attached to a node, shown while `isPresented` reads true; the toolkit dismisses it by
/// writing false.
struct AttachedPopover {
    Binding<bool> isPresented{};
    Edge arrowEdge = Edge::bottom;
    std::shared_ptr<Node> content{};
};

struct TableColumn {
    std::string title{};
    std::optional<double> width{};  ///< fixed width; none for a flexible column
};

struct Node {
    Role role = Role::vstack;
    std::string text{};                ///< text, label or button title, toggle label, field placeholder
    std::optional<Image> image{};      ///< the icon of a label, symbol or image node
    std::string id{};                  ///< identity among siblings (list and table rows, ForEach items)
    std::vector<Node> children{};

    // Layout and look.
    std::optional<double> spacing{};
    HorizontalAlignment horizontalAlignment = HorizontalAlignment::center;  ///< vstack children
    VerticalAlignment verticalAlignment = VerticalAlignment::center;        ///< hstack children
    std::optional<Font> font{};
    std::optional<FontWeight> weight{};
    std::optional<int> lineLimit{};
    Truncation truncation = Truncation::tail;
    TextAlignment multilineTextAlignment = TextAlignment::leading;
    bool fixedVerticalSize = false;  ///< given its full ideal height, never compressed
    std::optional<Frame> frame{};
    std::optional<EdgeInsets> padding{};
    std::optional<Color> foreground{};
    std::optional<Color> tint{};
    bool disabled = false;
    std::optional<KeyboardShortcut> shortcut{};
    std::optional<std::string> helpText{};
    bool resizable = false;
    bool monospacedDigit = false;
    bool wholeRectangleTakesClicks = false;  ///< the hit area is the bounding rectangle
    bool labelsHidden = false;
    bool showsIndicators = true;  ///< scroll views
    std::optional<ControlSize> controlSize{};
    ButtonRole buttonRole = ButtonRole::none;
    std::optional<std::string> emptyDescription{};  ///< the description line of an empty-state view

    // What a screen reader reads where the visible text does not say it.
    std::optional<std::string> accessibilityLabel{};  ///< the name: a symbol's meaning, an untitled control
    std::optional<std::string> accessibilityHint{};   ///< what a hover card explains to a pointer

    // Controls.
    std::function<void()> action{};  ///< button action
    Binding<bool> isOn{};            ///< toggle
    Binding<std::string> value{};    ///< text field
    std::vector<TableColumn> columns{};
    Binding<std::optional<std::string>> selection{};  ///< table: the highlighted row's id

    // Interaction.
    std::function<void()> onDoubleTap{};
    std::function<void(bool)> onHover{};
    std::vector<Node> contextMenu{};  ///< buttons and dividers, shown on a secondary click
    std::optional<AttachedPopover> popover{};
    std::vector<Alert> alerts{};
    std::optional<TaskSpec> task{};

    // Modifiers: each sets one property and returns the node, so views read as chains.
    Node& withFont(Font f) { font = f; return *this; }
    Node& fontWeight(FontWeight w) { weight = w; return *this; }
    Node& withLineLimit(int n) { lineLimit = n; return *this; }
    Node& truncationMode(Truncation t) { truncation = t; return *this; }
    Node& multilineAlignment(TextAlignment a) { multilineTextAlignment = a; return *this; }
    Node& fixedSizeVertically() { fixedVerticalSize = true; return *this; }
    Node& withFrame(Frame f) { frame = f; return *this; }
    Node& withPadding(EdgeInsets p) { padding = p; return *this; }
    Node& foregroundStyle(Color c) { foreground = c; return *this; }
    Node& withTint(Color c) { tint = c; return *this; }
    Node& isDisabled(bool d) { disabled = d; return *this; }
    Node& keyboardShortcut(KeyboardShortcut k) { shortcut = k; return *this; }
    Node& help(std::string t) { helpText = std::move(t); return *this; }
    Node& makeResizable() { resizable = true; return *this; }
    Node& monospacedDigits() { monospacedDigit = true; return *this; }
    Node& contentShapeRectangle() { wholeRectangleTakesClicks = true; return *this; }
    Node& hideLabels() { labelsHidden = true; return *this; }
    Node& hideScrollIndicators() { showsIndicators = false; return *this; }
    Node& withControlSize(ControlSize s) { controlSize = s; return *this; }
    Node& withRole(ButtonRole r) { buttonRole = r; return *this; }
    Node& identified(std::string i) { id = std::move(i); return *this; }
    Node& accessibilityNamed(std::string name) { accessibilityLabel = std::move(name); return *this; }
    Node& accessibilityHinted(std::string hint) { accessibilityHint = std::move(hint); return *this; }
    Node& onDoubleTapGesture(std::function<void()> f) { onDoubleTap = std::move(f); return *this; }
    Node& onHoverChange(std::function<void(bool)> f) { onHover = std::move(f); return *this; }
    Node& withContextMenu(std::vector<Node> items) { contextMenu = std::move(items); return *this; }
    Node& withPopover(Binding<bool> isPresented, Edge arrowEdge, Node content);
    Node& withAlert(Alert alert) { alerts.push_back(std::move(alert)); return *this; }
    /// Attaches the view's task; its identity in the tree comes from the view being built.
    Node& withTask(std::string taskID, TaskBody body);

    // What a person does; tests call these on nodes they found in a host's tree.
    /// Runs the button's action unless the node is disabled; true when it ran.
    bool tap() const;
    /// Runs the double-tap action; true when the node has one.
    bool doubleTap() const;
    /// Reports the pointer entering (true) or leaving (false); true when the node tracks it.
    bool hover(bool inside) const;
    /// Flips a toggle through its binding unless disabled; true when it flipped.
    bool flip() const;
    /// Types into a text field through its binding unless disabled; true when it took the text.
    bool type(std::string text) const;
    /// Highlights a table row (or none) through the table's selection binding.
    bool select(std::optional<std::string> rowID) const;
};

// Builders. Stacks and rows take their children; texts their content.
Node vstack(std::vector<Node> children, HorizontalAlignment alignment = HorizontalAlignment::center,
            std::optional<double> spacing = std::nullopt);
Node hstack(std::vector<Node> children, VerticalAlignment alignment = VerticalAlignment::center,
            std::optional<double> spacing = std::nullopt);
Node zstack(std::vector<Node> children);
Node text(std::string content);
/// A title with a system symbol as its icon.
Node label(std::string title, std::string systemSymbol);
Node symbol(std::string name);
Node image(Image handle);
Node button(std::string title, std::function<void()> action);
/// A button whose label is a view (a label with an icon, a row of views).
Node button(Node label, std::function<void()> action);
Node toggle(std::string title, Binding<bool> isOn);
Node textField(std::string placeholder, Binding<std::string> value);
Node list(std::vector<Node> rows);
/// The standard empty-state view: a title with a symbol, and a description below.
Node emptyState(std::string title, std::string systemSymbol, std::string description);
/// A table: one tableRow child per row, whose children are its cells in column order.
Node table(std::vector<TableColumn> columns, std::vector<Node> rows, Binding<std::optional<std::string>> selection);
Node tableRow(std::string id, std::vector<Node> cells);
Node scrollViewHorizontal(Node content);
/// An indeterminate progress indicator, with a label when `title` is not empty.
Node progress(std::string title = {});
Node spacer();
Node divider();

}  // namespace pelko::ui
