// PathBreadcrumbBar: where an item lives, one clickable crumb per folder from the root down to it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Node.hpp"
#include "platform/ui/View.hpp"
#include "platform/ui/WorkspaceServices.hpp"
#include "platform/url/URL.hpp"

namespace pelko {

/// Crumbs show cheap placeholders at once, then the workspace's display names and icons, looked up
/// off the main queue; a lookup that ends after the path changed is dropped.
class PathBreadcrumbBar {
public:
    struct BreadcrumbItem {
        std::string id{};  ///< the cumulative path: "/" for the root, else the path down to this item
        URL url{};
        std::string title{};
        ui::Image icon{};
        bool operator==(const BreadcrumbItem&) const = default;
    };

    explicit PathBreadcrumbBar(URL url, std::shared_ptr<ui::WorkspaceServices> workspace = ui::WorkspaceServices::shared())
        : url_(std::move(url)), workspace_(std::move(workspace)) {}

    const URL& url() const { return url_; }

    /// The bar; its task (identified by the standardized path) loads the items.
    ui::Node body() const;

    /// "/" then each folder down to the item, of the standardized path.
    static std::vector<std::string> makeItemPaths(const URL& url);
    /// Main queue: titles from the paths and the generic folder icon for every crumb.
    std::vector<BreadcrumbItem> makePlaceholderItems(const URL& url) const;
    /// Any thread: the workspace's display names and file icons.
    std::vector<BreadcrumbItem> makeResolvedItems(const URL& url) const;
    /// Main queue: the double-click action: opens the file viewer with the item selected.
    void revealInFinder(const BreadcrumbItem& item) const;

private:
    /// The view's task: placeholders now, resolved items when the lookup ends (unless stale).
    void loadItems(const std::shared_ptr<ui::ViewTask>& task, const ui::State<std::vector<BreadcrumbItem>>& items) const;

    URL url_{};
    std::shared_ptr<ui::WorkspaceServices> workspace_{};
};

}  // namespace pelko
