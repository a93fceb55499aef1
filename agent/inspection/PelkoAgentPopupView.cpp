/*
 * These functions build the agent's popup of an app's related items from a PelkoAgentViewModel.
 * body stacks the header, the summary line, the table (or a spinner while scanning), an optional
 * breadcrumb bar and the footer. It then attaches the delete-confirm and delete-failed alerts,
 * bound to the model's flags. Every part reads the model's observable values when it is built.
 * Actions capture the shared model pointer and call back into it, and ticking always goes through
 * setTicked so locked rows cannot change. The Close button holds only a weak pointer, so it does
 * not keep the model alive.
 */
#include "agent/inspection/PelkoAgentPopupView.hpp"

#include "agent/inspection/MainAppLauncher.hpp"
#include "platform/base/ByteCountFormatter.hpp"
#include "platform/text/Localized.hpp"
#include "platform/ui/Pasteboard.hpp"
#include "platform/ui/View.hpp"
#include "platform/ui/WorkspaceServices.hpp"
#include "ui/PathBreadcrumbBar.hpp"
#include "ui/ProtectedItemIndicator.hpp"
#include "ui/RiskIndicator.hpp"

namespace pelko::agent {

namespace {

using Row = PelkoAgentViewModel::Row;

// Sizes use the file count style, the same one the rest of the agent formats with.
std::string formattedBytes(std::int64_t bytes) {
    return platform::ByteCountFormatter::string(bytes, platform::ByteCountFormatter::CountStyle::file);
}

// Shown wherever a size is unknown: in a row without allocatedBytes, or in the summary when there
// is no total.
const char* const enDash = "\u2013";

/// A text with a system symbol, as the footer's buttons show them.
ui::Node buttonLabel(const std::string& title, const std::string& symbolName) { return ui::label(title, symbolName); }

/// Ticks and unticks a row unless it is locked.
void setTicked(PelkoAgentViewModel& model, const Row& row, bool on) {
    // This check runs even when the control fires, so a locked row keeps its state whatever the UI
    // sends.
    if (model.isSelectionLocked(row)) return;
    // Inserting an id that is already present, or erasing one that is absent, leaves the set
    // unchanged, so repeated presses are harmless.
    model.selectedRowIDs.modify([&](std::set<std::string>& ids) {
        if (on)
            ids.insert(row.id);
        else
            ids.erase(row.id);
    });
}

}  // namespace

// A container that holds a protected item is still counted but cannot be removed. An item that is
// itself protected is never suggested or removed.
std::string PelkoAgentPopupView::protectionDetail(const ProtectionDecision& decision) {
    if (decision.scope == ProtectionMatchScope::containsProtectedItem) {
        return text::localized(
            "This item contains “%@”, which is protected in Pelko Settings. Pelko still counts the size, but blocks "
            "removal.",
            {decision.displayName});
    }
    return text::localized(
        "“%@” is protected in Pelko Settings. Pelko still counts its size, but will not suggest or remove it.",
        {decision.displayName});
}

ui::Node PelkoAgentPopupView::body() const {
    ui::observe(*viewModel);
    // The alert actions capture this shared pointer, so the model stays alive as long as those
    // closures do.
    auto model = viewModel;
    ui::Node root = ui::vstack({header(), summaryLine(), ui::divider(), mainArea(), ui::divider(), footer()},
                               ui::HorizontalAlignment::leading, 14);
    root.withPadding(ui::EdgeInsets::all(16)).withFrame(ui::Frame{.width = width, .height = height});
    // The confirm alert's title and its destructive button share one localized string.
    const std::string deleteTitle = text::L("Delete …");
    root.withAlert(ui::Alert{.title = deleteTitle,
                             .message = text::L("Selected items will be moved to the Trash."),
                             .isPresented = model->showDeleteConfirm.binding(),
                             .buttons = {{.title = text::L("Cancel"), .role = ui::ButtonRole::cancel, .action = {}},
                                         {.title = deleteTitle,
                                          .role = ui::ButtonRole::destructive,
                                          .action = [model] { model->deleteSelected(); }}}});
    // The error text is read at build time, so it is whatever errorMessage held when body last
    // ran.
    root.withAlert(ui::Alert{.title = text::L("Delete Failed"),
                             .message = model->errorMessage.get(),
                             .isPresented = model->showErrorAlert.binding(),
                             .buttons = {{.title = text::L("OK"), .role = ui::ButtonRole::cancel, .action = {}}}});
    return root;
}

ui::Node PelkoAgentPopupView::header() const {
    ui::Node icon = ui::image(viewModel->appIcon.get());
    icon.makeResizable().withFrame(ui::Frame{.width = 44, .height = 44});
    ui::Node title = ui::text(viewModel->appName.get());
    title.withFont(ui::Font::title3()).fontWeight(ui::FontWeight::semibold).withLineLimit(1);
    // While scanning, the subtitle shows the model's live scan status. Otherwise it shows a fixed
    // label.
    ui::Node subtitle = ui::text(viewModel->isScanning.get() ? viewModel->scanStatus.get() : text::L("Related Items"));
    subtitle.withLineLimit(1).foregroundStyle(ui::Color::secondary);
    return ui::hstack({icon, ui::vstack({title, subtitle}, ui::HorizontalAlignment::leading, 2), ui::spacer()},
                      ui::VerticalAlignment::center, 12);
}

ui::Node PelkoAgentPopupView::summaryLine() const {
    // This counts every row, ticked or not.
    ui::Node count = ui::text(
        text::localized("%ld items found", {static_cast<std::int64_t>(viewModel->rows->size())}));
    count.foregroundStyle(ui::Color::secondary);
    const auto total = viewModel->totalRowAllocatedBytes();
    ui::Node size = ui::text(total ? formattedBytes(*total) : enDash);
    size.foregroundStyle(ui::Color::secondary).monospacedDigits();
    ui::Node line = ui::hstack({count, ui::spacer(), size});
    line.withFont(ui::Font::subheadline());
    return line;
}

ui::Node PelkoAgentPopupView::mainArea() const {
    const ui::Frame fill{.maxWidth = ui::Frame::infinity, .maxHeight = ui::Frame::infinity};
    // While scanning, the spinner replaces the table and the breadcrumb bar entirely.
    if (viewModel->isScanning.get()) {
        ui::Node spinner = ui::progress();
        spinner.withControlSize(ui::ControlSize::large);
        ui::Node label = ui::text(text::L("Scanning…"));
        label.withFont(ui::Font::title3()).fontWeight(ui::FontWeight::medium).foregroundStyle(ui::Color::secondary);
        ui::Node stack = ui::vstack({spinner, label}, ui::HorizontalAlignment::center, 12);
        stack.withFrame(fill);
        return stack;
    }
    ui::Node table = itemsTable();
    table.withFrame(fill);
    std::vector<ui::Node> children{table};
    // The breadcrumb bar appears only when the highlighted row has a URL.
    if (auto url = viewModel->highlightedRowURL()) children.push_back(ui::embed(PathBreadcrumbBar(*url)));
    return ui::vstack(std::move(children), ui::HorizontalAlignment::center, 12);
}

ui::Node PelkoAgentPopupView::itemsTable() const {
    auto model = viewModel;
    std::vector<ui::Node> tableRows;
    for (const auto& row : model->rows.get()) {
        // The getter rereads the tick set on each query. The setter captures the row by value and
        // goes through setTicked, which honours locking.
        ui::Node tick = ui::toggle("", ui::Binding<bool>([model, id = row.id] { return model->selectedRowIDs->count(id) == 1; },
                                                         [model, row](bool on) { setTicked(*model, row, on); }));
        // The tick column has no title: a screen reader names each tick by its row.
        tick.hideLabels().isDisabled(model->isSelectionLocked(row)).accessibilityNamed(row.name);
        // A known size is shown in monospaced digits. A missing one shows the en dash in the
        // secondary color.
        ui::Node size = row.allocatedBytes ? ui::text(formattedBytes(*row.allocatedBytes)) : ui::text(enDash);
        if (row.allocatedBytes)
            size.monospacedDigits();
        else
            size.foregroundStyle(ui::Color::secondary);
        tableRows.push_back(ui::tableRow(row.id, {tick, nameCell(row), size, riskCell(row)}));
    }
    // The name column has no fixed width, so it takes the space left over. The table's selection
    // drives the highlighted row, which the breadcrumb bar and the Finder button use.
    return ui::table({{.title = "", .width = 32},
                      {.title = text::L("Name"), .width = std::nullopt},
                      {.title = text::L("Size"), .width = 120},
                      {.title = text::L("Risk"), .width = 64}},
                     std::move(tableRows), model->tableSelection.binding());
}

ui::Node PelkoAgentPopupView::nameCell(const Row& row) const {
    auto model = viewModel;
    ui::Node icon = ui::image(row.icon);
    icon.makeResizable().withFrame(ui::Frame{.width = 18, .height = 18});
    ui::Node name = ui::text(row.name);
    name.withLineLimit(1);
    ui::Node cell = ui::hstack({icon, name}, ui::VerticalAlignment::center, 10);
    cell.withFrame(ui::Frame{.maxWidth = ui::Frame::infinity, .horizontal = ui::HorizontalAlignment::leading})
        .contentShapeRectangle();

    std::vector<ui::Node> menu;
    menu.push_back(ui::button(buttonLabel(text::L("Show in Finder"), "folder"), [model, url = row.url] {
        model->workspace().activateFileViewerSelectingURLs({url});
    }));
    // The path is copied into the closure when the cell is built, not read from the model when the
    // button is clicked.
    menu.push_back(ui::button(buttonLabel(text::L("Copy Path"), "doc.on.doc"), [path = row.url.path()] {
        auto& pasteboard = ui::Pasteboard::general();
        pasteboard.clearContents();
        pasteboard.setString(path);
    }));
    // Locked rows get no Select or Deselect entry, matching their disabled tick.
    if (!model->isSelectionLocked(row)) {
        menu.push_back(ui::divider());
        // The tick state is taken when the menu is built, and the entry sets its opposite.
        const bool ticked = model->selectedRowIDs->count(row.id) == 1;
        menu.push_back(ui::button(ticked ? buttonLabel(text::L("Deselect"), "xmark.circle")
                                         : buttonLabel(text::L("Select"), "checkmark.circle"),
                                  [model, row, ticked] { setTicked(*model, row, !ticked); }));
    }
    cell.withContextMenu(std::move(menu));
    return cell;
}

ui::Node PelkoAgentPopupView::riskCell(const Row& row) const {
    // A protection decision takes precedence: the row shows the protection indicator instead of
    // its risk.
    if (row.protectionDecision) {
        return ui::embed(ProtectedItemIndicator(text::L("Protected"), protectionDetail(*row.protectionDecision),
                                                ui::Font::body()));
    }
    return ui::embed(RiskIndicator(row.risk, row.riskSummary, row.riskDetail, ui::Font::body(),
                                   PelkoTooltipDetailPresentation::compact(2)));
}

ui::Node PelkoAgentPopupView::footer() const {
    auto model = viewModel;
    const bool scanning = model->isScanning.get();
    const auto removable = model->removableSelectedRowIDs();
    // Delete is enabled only when some current row's id is in the removable set, so ids that match
    // no listed row count for nothing.
    const bool anyRemovable = std::any_of(model->rows->begin(), model->rows->end(),
                                          [&](const Row& r) { return removable.count(r.id) == 1; });

    ui::Node deleteButton = ui::button(buttonLabel(text::L("Delete …"), "trash"), [model] { model->requestDelete(); });
    deleteButton.isDisabled(!anyRemovable || model->isDeleting.get() || scanning).withTint(ui::Color::red);
    ui::Node finder = ui::button(buttonLabel(text::L("Finder"), "folder"),
                                 [model] { model->revealHighlightedRowInFinder(); });
    // Without a highlighted row, Finder has nothing to reveal.
    finder.isDisabled(!model->tableSelection.get() || scanning);
    ui::Node inspector = ui::button(buttonLabel(text::L("App Inspector"), "app.badge"),
                                    [url = model->appURL] { openAppInspectorInMainApp(url); });
    inspector.isDisabled(scanning);
    // If the model is already gone, or has no close handler, pressing Close does nothing.
    ui::Node close = ui::button(buttonLabel(text::L("Close"), "xmark"), [weak = std::weak_ptr(model)] {
        if (auto m = weak.lock(); m && m->onRequestClose) m->onRequestClose();
    });
    close.keyboardShortcut(ui::KeyboardShortcut::cancelAction());
    return ui::hstack({deleteButton, finder, ui::spacer(), inspector, close});
}

}  // namespace pelko::agent
