/*
 * Rebuilds the popover's view tree from the model on each call: a header with the title and an
 * open button, a search field bound to model->query, a content area and a footer with the drop
 * hint. The content is a progress indicator while loading, an empty state when the filter leaves
 * nothing, and otherwise one button row per app.
 */
#include "agent/shell/PelkoAgentAppSearchPopover.hpp"

#include "platform/text/DisplayText.hpp"
#include "platform/text/Localized.hpp"
#include "platform/ui/View.hpp"

namespace pelko::agent {

ui::Node PelkoAgentAppSearchPopover::body() const {
    // Registers the model as a dependency, so changes to query, apps or isLoading rebuild this
    // body.
    ui::observe(*model);
    const std::string dropHint = text::L("Drop an app to inspect it, or drop files to move them to Quarantine.");
    ui::Node title = ui::text(text::L("Pelko"));
    title.withFont(ui::Font::title3()).fontWeight(ui::FontWeight::semibold);
    ui::Node header = ui::hstack({title, ui::spacer(), ui::button(text::L("Open Pelko"), onOpenPelko)});
    ui::Node field = ui::textField(text::L("Search apps"), model->query.binding());

    const ui::Frame fill{.maxWidth = ui::Frame::infinity, .maxHeight = ui::Frame::infinity};
    ui::Node content;
    const auto shown = model->filteredApps();
    // Loading takes precedence, so the empty state never shows while a scan is running.
    if (model->isLoading.get()) {
        content = ui::progress();
    } else if (shown.empty()) {
        content = ui::emptyState(text::L("No apps found."), "magnifyingglass", dropHint);
    } else {
        std::vector<ui::Node> rows;
        for (const auto& app : shown) {
            ui::Node icon = ui::image(app.icon);
            icon.makeResizable().withFrame(ui::Frame{.width = 22, .height = 22});
            ui::Node name = ui::text(text::displaySafe(app.name));
            name.withLineLimit(1);
            // The detail line shows the bundle identifier, or the path when the bundle has none.
            ui::Node detail = ui::text(text::displaySafe(app.bundleID.value_or(app.url.path())));
            detail.withFont(ui::Font::caption()).foregroundStyle(ui::Color::secondary).withLineLimit(1);
            ui::Node label = ui::hstack({icon, ui::vstack({name, detail}, ui::HorizontalAlignment::leading, 1), ui::spacer()},
                                        ui::VerticalAlignment::center, 10);
            label.contentShapeRectangle();
            // The button copies both the callback and the app, and a missing callback makes the
            // click do nothing.
            ui::Node row = ui::button(label, [select = onSelectApp, app] {
                if (select) select(app);
            });
            // Rows are keyed by the app's path, so the list keeps a row's identity across
            // rebuilds.
            row.identified(app.id);
            rows.push_back(row);
        }
        content = ui::list(std::move(rows));
    }
    // The content takes all spare room between the search field and the footer.
    content.withFrame(fill);
    ui::Node footer = ui::text(dropHint);
    footer.withFont(ui::Font::caption()).foregroundStyle(ui::Color::secondary);
    ui::Node root = ui::vstack({header, field, content, footer}, ui::HorizontalAlignment::leading, 12);
    root.withPadding(ui::EdgeInsets::all(14));
    return root;
}

}  // namespace pelko::agent
