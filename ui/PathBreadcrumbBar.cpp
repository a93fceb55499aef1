/*
 * Builds the breadcrumb row for a URL. makeItemPaths turns the standardized path into cumulative
 * prefixes, and from those makePlaceholderItems (titles taken from the path, one folder icon) and
 * makeResolvedItems (workspace display names and file icons) build the items. body draws whatever
 * the "items" state holds and attaches a task keyed by the standardized path. loadItems, run by
 * that task, sets the placeholders at once and hands the resolved lookup to the task's await,
 * whose result replaces them. The closures hold copies of the bar rather than this, since they run
 * after body has returned.
 */
#include "ui/PathBreadcrumbBar.hpp"

#include "platform/text/CharacterSet.hpp"
#include "platform/text/DisplayText.hpp"

namespace pelko {

namespace {
/// The content type of folders, whose icon every placeholder crumb shows.
constexpr const char* folderContentType = "public.folder";
}  // namespace

std::vector<std::string> PathBreadcrumbBar::makeItemPaths(const URL& url) {
    const std::string path = url.standardized().path();
    std::vector<std::string> paths{"/"};
    if (path == "/") return paths;
    std::string prefix;
    // Empty pieces are dropped, so a trailing slash adds no crumb. For example, "/Users/ann/"
    // gives "/", "/Users" and "/Users/ann".
    for (const auto& piece : text::splitDroppingEmpty(path, "/")) {
        prefix += "/" + piece;
        paths.push_back(prefix);
    }
    return paths;
}

std::vector<PathBreadcrumbBar::BreadcrumbItem> PathBreadcrumbBar::makePlaceholderItems(const URL& url) const {
    std::vector<BreadcrumbItem> items;
    // The icon is looked up once and shared by every crumb, so no per-path workspace call happens
    // here.
    const ui::Image folderIcon = workspace_->iconForContentType(folderContentType);
    for (const auto& path : makeItemPaths(url)) {
        URL itemURL = URL::fileURLWithPath(path);
        // The root is titled "/" directly. Every other crumb takes its last component, so
        // "/Users/ann" is titled "ann".
        std::string title = path == "/" ? "/" : itemURL.lastPathComponent();
        items.push_back({path, std::move(itemURL), std::move(title), folderIcon});
    }
    return items;
}

std::vector<PathBreadcrumbBar::BreadcrumbItem> PathBreadcrumbBar::makeResolvedItems(const URL& url) const {
    std::vector<BreadcrumbItem> items;
    for (const auto& path : makeItemPaths(url)) {
        // Each crumb costs two workspace lookups, a name and an icon. For five crumbs that is ten,
        // which is why this runs through the task's await and not on the main queue.
        items.push_back({path, URL::fileURLWithPath(path), workspace_->displayName(path), workspace_->iconForFile(path)});
    }
    return items;
}

void PathBreadcrumbBar::revealInFinder(const BreadcrumbItem& item) const {
    // The url is the file URL of the crumb's cumulative path, so the viewer selects that folder
    // (or the file itself for the last crumb).
    workspace_->activateFileViewerSelectingURLs({item.url});
}

void PathBreadcrumbBar::loadItems(const std::shared_ptr<ui::ViewTask>& task,
                                  const ui::State<std::vector<BreadcrumbItem>>& items) const {
    // The placeholders are set synchronously, so the row has crumbs before the slow lookup
    // returns.
    items.set(makePlaceholderItems(url_));
    // This is a copy, because the lookup closure runs later and possibly on another thread.
    const PathBreadcrumbBar bar = *this;
    // The first closure runs on the task's runner. The second stores its result into the same
    // items state, replacing the placeholders.
    task->await<std::vector<BreadcrumbItem>>([bar] { return bar.makeResolvedItems(bar.url_); },
                                             [items](std::vector<BreadcrumbItem> resolved) { items.set(std::move(resolved)); });
}

ui::Node PathBreadcrumbBar::body() const {
    auto items = ui::state<std::vector<BreadcrumbItem>>("items", {});
    // The state is read once into a snapshot, and both the loop and the chevron test use it.
    const auto shown = items.get();

    std::vector<ui::Node> crumbs;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto& item = shown[i];
        ui::Node icon = ui::image(item.icon);
        icon.makeResizable().withFrame({.width = 14, .height = 14});
        ui::Node title = ui::text(text::displaySafe(item.title));
        title.withLineLimit(1);
        ui::Node crumb = ui::hstack({std::move(icon), std::move(title)}, ui::VerticalAlignment::center, 6);
        const PathBreadcrumbBar bar = *this;
        crumb.contentShapeRectangle()
            .onDoubleTapGesture([bar, item] { bar.revealInFinder(item); })
            .help(text::displaySafe(item.url.path()))
            .identified(std::to_string(i));
        crumbs.push_back(std::move(crumb));
        // Chevrons sit only between crumbs. Five crumbs give four chevrons, and the root alone
        // gets none.
        if (i + 1 < shown.size()) {
            ui::Node chevron = ui::symbol("chevron.right");
            chevron.withFont(ui::Font::caption2()).foregroundStyle(ui::Color::secondary);
            crumbs.push_back(std::move(chevron));
        }
    }

    ui::Node row = ui::hstack(std::move(crumbs), ui::VerticalAlignment::center, 6);
    row.withFont(ui::Font::caption()).foregroundStyle(ui::Color::secondary).withPadding({4, 0, 4, 0});
    ui::Node scroll = ui::scrollViewHorizontal(std::move(row));
    const PathBreadcrumbBar bar = *this;
    // The task identity is the standardized path. A URL that differs only by "." or "//" keeps the
    // running task and its loaded items, while a different path starts a new task.
    scroll.hideScrollIndicators()
        .withTask(url_.standardized().path(),
                  [bar, items](const std::shared_ptr<ui::ViewTask>& task) { bar.loadItems(task, items); })
        .withFrame({.maxWidth = ui::Frame::infinity, .horizontal = ui::HorizontalAlignment::leading});
    return scroll;
}

}  // namespace pelko
