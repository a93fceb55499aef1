/*
 * Builds the nodes of the headless view tree and carries out what a person does on one. Each
 * builder starts from a default Node, sets the role and the few fields that role reads, and
 * returns it by value, so callers can chain the header's modifiers onto it. The interaction
 * methods first check the disabled flag and, where it matters, the role, then act through the
 * node's own callback or binding and report whether they did. withTask asks the build scope of the
 * view being built for the task's key.
 */
#include "platform/ui/Node.hpp"

#include <array>
#include <string_view>

#include "platform/ui/View.hpp"

namespace pelko::ui {

namespace {
// The entries must stay in the order of the Role enumerators, one per role, since toString indexes
// by the enumerator's value: Role::button is the eighth enumerator, value 7, and so reads
// "button".
constexpr std::array<std::string_view, 18> roleNames{
    "vstack", "hstack", "zstack", "text", "label", "symbol", "image", "button", "toggle",
    "textField", "list", "emptyState", "table", "tableRow", "scrollView", "progress", "spacer", "divider"};
}  // namespace

// Each view points into a string literal, so data() gives a null-terminated string that lives for
// the whole program.
const char* toString(Role role) { return roleNames[static_cast<std::size_t>(role)].data(); }

Node& Node::withPopover(Binding<bool> isPresented, Edge arrowEdge, Node content) {
    // The content goes into a shared_ptr because AttachedPopover is declared before Node is
    // complete and so cannot hold a Node directly.
    popover = AttachedPopover{std::move(isPresented), arrowEdge, std::make_shared<Node>(std::move(content))};
    return *this;
}

Node& Node::withTask(std::string taskID, TaskBody body) {
    // Outside any build scope the key is just "task"; inside one it becomes the scope's current
    // key, a slash and the scope's next component for "task".
    std::string key = "task";
    if (auto* scope = detail::BuildScope::current()) key = scope->currentKey() + "/" + scope->nextComponent("task");
    task = TaskSpec{std::move(taskID), std::move(body), std::move(key)};
    return *this;
}

// The disabled check comes first, so a disabled button's action never runs; the role is not
// checked, so any node with an action answers a tap.
bool Node::tap() const {
    if (disabled || !action) return false;
    action();
    return true;
}

// Unlike hover, a double tap is refused on a disabled node.
bool Node::doubleTap() const {
    if (disabled || !onDoubleTap) return false;
    onDoubleTap();
    return true;
}

// The disabled flag is not consulted: a disabled node still reports the pointer entering and
// leaving.
bool Node::hover(bool inside) const {
    if (!onHover) return false;
    onHover(inside);
    return true;
}

// Reads and writes through the binding; with an empty binding the read gives false and the write
// is dropped, yet the call still returns true once the role and disabled checks pass.
bool Node::flip() const {
    if (disabled || role != Role::toggle) return false;
    isOn.set(!isOn.get());
    return true;
}

bool Node::type(std::string newText) const {
    if (disabled || role != Role::textField) return false;
    value.set(std::move(newText));
    return true;
}

// Passing std::nullopt clears the highlight; as with flip, true only means the checks passed and
// the binding was called.
bool Node::select(std::optional<std::string> rowID) const {
    if (disabled || role != Role::table) return false;
    selection.set(std::move(rowID));
    return true;
}

// A spacing of std::nullopt leaves the gap between children unset on the node.
Node vstack(std::vector<Node> children, HorizontalAlignment alignment, std::optional<double> spacing) {
    Node n;
    n.role = Role::vstack;
    n.children = std::move(children);
    n.horizontalAlignment = alignment;
    n.spacing = spacing;
    return n;
}

Node hstack(std::vector<Node> children, VerticalAlignment alignment, std::optional<double> spacing) {
    Node n;
    n.role = Role::hstack;
    n.children = std::move(children);
    n.verticalAlignment = alignment;
    n.spacing = spacing;
    return n;
}

Node zstack(std::vector<Node> children) {
    Node n;
    n.role = Role::zstack;
    n.children = std::move(children);
    return n;
}

namespace {
// The one text field serves every role: it is a title, a label, a placeholder or the displayed
// text, depending on the role set here.
Node leaf(Role role, std::string content = {}) {
    Node n;
    n.role = role;
    n.text = std::move(content);
    return n;
}
}  // namespace

Node text(std::string content) { return leaf(Role::text, std::move(content)); }

// The title goes into text and the symbol into image, so a label carries both on one node.
Node label(std::string title, std::string systemSymbol) {
    Node n = leaf(Role::label, std::move(title));
    n.image = Image::symbol(std::move(systemSymbol));
    return n;
}

Node symbol(std::string name) {
    Node n = leaf(Role::symbol);
    n.image = Image::symbol(std::move(name));
    return n;
}

Node image(Image handle) {
    Node n = leaf(Role::image);
    n.image = std::move(handle);
    return n;
}

Node button(std::string title, std::function<void()> action) {
    Node n = leaf(Role::button, std::move(title));
    n.action = std::move(action);
    return n;
}

// The label view becomes the only child and text stays empty, which tells this form apart from the
// titled button.
Node button(Node label, std::function<void()> action) {
    Node n = leaf(Role::button);
    n.children.push_back(std::move(label));
    n.action = std::move(action);
    return n;
}

Node toggle(std::string title, Binding<bool> isOn) {
    Node n = leaf(Role::toggle, std::move(title));
    n.isOn = std::move(isOn);
    return n;
}

Node textField(std::string placeholder, Binding<std::string> value) {
    Node n = leaf(Role::textField, std::move(placeholder));
    n.value = std::move(value);
    return n;
}

Node list(std::vector<Node> rows) {
    Node n = leaf(Role::list);
    n.children = std::move(rows);
    return n;
}

Node emptyState(std::string title, std::string systemSymbol, std::string description) {
    Node n = leaf(Role::emptyState, std::move(title));
    n.image = Image::symbol(std::move(systemSymbol));
    n.emptyDescription = std::move(description);
    return n;
}

// Rows go into children, one tableRow each; the selection binding is the one select() writes.
Node table(std::vector<TableColumn> columns, std::vector<Node> rows, Binding<std::optional<std::string>> selection) {
    Node n = leaf(Role::table);
    n.columns = std::move(columns);
    n.children = std::move(rows);
    n.selection = std::move(selection);
    return n;
}

Node tableRow(std::string id, std::vector<Node> cells) {
    Node n = leaf(Role::tableRow);
    n.id = std::move(id);
    n.children = std::move(cells);
    return n;
}

// The content is the scroll view's single child.
Node scrollViewHorizontal(Node content) {
    Node n = leaf(Role::scrollView);
    n.children.push_back(std::move(content));
    return n;
}

Node progress(std::string title) { return leaf(Role::progress, std::move(title)); }
Node spacer() { return leaf(Role::spacer); }
Node divider() { return leaf(Role::divider); }

}  // namespace pelko::ui
