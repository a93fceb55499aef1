/*
 * Builds the UI trees for the two drop popovers from small helper functions. The quarantine
 * popover observes its view model and reads the phase once per body call. It picks one screen for
 * each of the five phase variants, always under the same header. Its buttons either call the view
 * model's move and restore actions, captured through a shared pointer, or forward to the host's
 * callbacks, wrapped so that empty ones do nothing. The mixed-drop popover holds only plain values
 * and reports which of its three buttons was pressed.
 */
#include "agent/drop/PelkoAgentQuarantineDropPopover.hpp"

#include "platform/text/DisplayText.hpp"
#include "platform/text/Localized.hpp"
#include "platform/ui/View.hpp"

namespace pelko::agent {

namespace {

using ViewModel = PelkoAgentQuarantineDropViewModel;

/// A host callback as a button action; a callback the host left empty does nothing.
std::function<void()> calling(std::function<void()> callback) {
    // The callback is moved into the action, so the button owns its copy. The check runs at press
    // time, so an empty std::function becomes a no-op instead of throwing std::bad_function_call.
    return [callback = std::move(callback)] {
        if (callback) callback();
    };
}

/// A one-line label with a system symbol, in the callout font at semibold weight.
ui::Node statusLine(std::string title, std::string symbolName) {
    ui::Node n = ui::label(std::move(title), std::move(symbolName));
    // One line only, so a long count or byte-size text is cut short rather than wrapped.
    n.withFont(ui::Font::callout().weighted(ui::FontWeight::semibold))
        .withLineLimit(1)
        .foregroundStyle(ui::Color::primary);
    return n;
}

// The titled symbol label that starts every screen of both popovers.
ui::Node header(std::string title, std::string symbolName) {
    ui::Node n = ui::label(std::move(title), std::move(symbolName));
    n.withFont(ui::Font::headline());
    return n;
}

// Callers choose the line limit: 3 on the moved screen and 4 on the failed screen. The view model
// already caps its messages at three newline-joined lines.
ui::Node failureTexts(std::string texts, int lineLimit) {
    ui::Node n = ui::text(std::move(texts));
    n.withFont(ui::Font::caption()).foregroundStyle(ui::Color::red).withLineLimit(lineLimit);
    return n;
}

// Without a font the text keeps the default font and only its colour changes; the failed screen's
// sentence relies on this.
ui::Node secondaryText(std::string content, std::optional<ui::Font> font = std::nullopt) {
    ui::Node n = ui::text(std::move(content));
    if (font) n.withFont(*font);
    n.foregroundStyle(ui::Color::secondary);
    return n;
}

// Makes the button respond to the default-action key. The confirm screen and the mixed popover
// each mark exactly one button; the other screens mark none, so the key does nothing after a move.
ui::Node defaultAction(ui::Node button) {
    button.keyboardShortcut(ui::KeyboardShortcut::defaultAction());
    return button;
}

/// One dropped item: its icon, its name and where it lies.
struct PelkoAgentQuarantinePreviewRow {
    ViewModel::PreviewItem item{};

    ui::Node body() const {
        ui::Node icon = ui::image(item.icon);
        icon.makeResizable().withFrame(ui::Frame{.width = 28, .height = 28});
        // Name and location both pass through displaySafe, the display rule the tests check for
        // odd file names.
        ui::Node name = ui::text(text::displaySafe(item.name));
        name.withFont(ui::Font::callout().weighted(ui::FontWeight::medium)).withLineLimit(1);
        ui::Node location = secondaryText(text::displaySafe(item.location), ui::Font::caption());
        // Middle truncation keeps both the start and the end of a long folder path visible.
        location.withLineLimit(1).truncationMode(ui::Truncation::middle);
        ui::Node row = ui::hstack({icon, ui::vstack({name, location}, ui::HorizontalAlignment::leading, 2), ui::spacer()},
                                  ui::VerticalAlignment::center, 10);
        row.withPadding(ui::EdgeInsets::symmetric(10, 8));
        return row;
    }
};

/// The framed list of up to five dropped items, and a "more" line for the rest.
struct PelkoAgentQuarantinePreviewList {
    std::vector<ViewModel::PreviewItem> items{};
    std::int64_t hiddenItemCount = 0;

    ui::Node body() const {
        std::vector<ui::Node> children;
        // Worked example: 5 items and none hidden give 4 dividers; 5 shown and 2 hidden give 5
        // dividers and then the more line.
        for (std::size_t i = 0; i < items.size(); ++i) {
            // Each row takes the item's standardized path as its identity. The host de-duplicates
            // the URLs, so these ids don't collide.
            children.push_back(ui::scoped(items[i].id, [&] {
                ui::Node row = ui::embed(PelkoAgentQuarantinePreviewRow{items[i]});
                row.identified(items[i].id);
                return row;
            }));
            // The last row keeps its divider only when the "more" line follows it.
            if (i + 1 < items.size() || hiddenItemCount >= 1) {
                ui::Node line = ui::divider();
                line.withPadding(ui::EdgeInsets{.leading = 42});
                children.push_back(std::move(line));
            }
        }
        if (hiddenItemCount >= 1) {
            ui::Node ellipsis = ui::symbol("ellipsis");
            ellipsis.withFont(ui::Font::system(16, ui::FontWeight::semibold))
                .withFrame(ui::Frame{.width = 30, .height = 30})
                .foregroundStyle(ui::Color::secondary);
            // Always the plural text, even when exactly one item is hidden (6 dropped gives "1
            // more items").
            ui::Node more = secondaryText(text::localized("%ld more items", {hiddenItemCount}),
                                          ui::Font::caption().weighted(ui::FontWeight::medium));
            ui::Node line = ui::hstack({ellipsis, more, ui::spacer()}, ui::VerticalAlignment::center, 10);
            line.withPadding(ui::EdgeInsets::symmetric(10, 8));
            children.push_back(std::move(line));
        }
        // Spacing 0, so rows and dividers sit flush against each other.
        return ui::vstack(std::move(children), ui::HorizontalAlignment::center, 0);
    }
};

ui::Node previewList(const ViewModel& model) {
    // Copies the preview items out of the model on every rebuild.
    return ui::embed(PelkoAgentQuarantinePreviewList{model.previewItems(), model.hiddenPreviewItemCount()});
}

}  // namespace

ui::Node PelkoAgentQuarantineDropPopover::body() const {
    // Ties this body to the model's published fields, so a phase change made by an action or a
    // finish step rebuilds the popover.
    ui::observe(*viewModel);
    // Copying the shared pointer lets the Move and Restore actions keep the model alive for as
    // long as their buttons exist.
    const auto model = viewModel;
    const ViewModel::Phase phase = model->phase();

    std::vector<ui::Node> children{header(text::L("Move to Quarantine?"), "archivebox")};
    const auto add = [&](ui::Node n) { children.push_back(std::move(n)); };

    if (std::holds_alternative<ViewModel::Confirm>(phase)) {
        ui::Node explanation =
            secondaryText(text::L("This will move the dropped items to Quarantine. You can restore them later."),
                          ui::Font::callout());
        // Lets the explanation take its full wrapped height instead of being truncated when space
        // is tight.
        explanation.fixedSizeVertically();
        add(std::move(explanation));
        add(previewList(*model));
        // Counts every dropped URL, not only the five that are previewed.
        add(statusLine(model->itemCountText(), "tray.and.arrow.down"));
        add(ui::spacer());
        add(ui::hstack({ui::button(text::L("Cancel"), calling(onClose)), ui::spacer(),
                        defaultAction(ui::button(text::L("Move to Quarantine"), [model] { model->moveToQuarantine(); }))}));
    } else if (std::holds_alternative<ViewModel::Moving>(phase)) {
        add(previewList(*model));
        add(ui::spacer());
        ui::Node spinner = ui::progress(text::L("Moving to Quarantine…"));
        // An unbounded max width, together with centre alignment, centres the spinner across the
        // popover.
        spinner.withFrame(ui::Frame{.maxWidth = ui::Frame::infinity, .horizontal = ui::HorizontalAlignment::center});
        add(std::move(spinner));
        add(ui::spacer());
    } else if (std::holds_alternative<ViewModel::Moved>(phase)) {
        add(statusLine(model->movedText(), "checkmark.circle.fill"));
        add(previewList(*model));
        // Set only when some items moved and others failed; a move where nothing moved goes to
        // Failed instead.
        if (const auto& failures = model->partialFailureMessage()) {
            add(secondaryText(text::L("Some items couldn’t be moved to Quarantine."), ui::Font::caption()));
            add(failureTexts(*failures, 3));
        }
        // Present only when the session record couldn't be read back. canRestore is false then, so
        // the note replaces the Restore button.
        if (auto unavailable = model->restoreUnavailableText()) {
            ui::Node note = secondaryText(std::move(*unavailable), ui::Font::caption());
            note.fixedSizeVertically();
            add(std::move(note));
        }
        add(ui::spacer());
        std::vector<ui::Node> row{ui::button(text::L("Open Pelko"), calling(onOpenPelko)), ui::spacer()};
        // Restore appears only when the session was read back.
        if (model->canRestore()) row.push_back(ui::button(text::L("Restore"), [model] { model->restore(); }));
        row.push_back(ui::button(text::L("Close"), calling(onClose)));
        add(ui::hstack(std::move(row)));
    } else if (std::holds_alternative<ViewModel::Restored>(phase)) {
        add(statusLine(text::L("Restored."), "arrow.uturn.backward.circle.fill"));
        add(previewList(*model));
        add(ui::spacer());
        add(ui::hstack({ui::spacer(), ui::button(text::L("Close"), calling(onClose))}));
    } else if (const auto* failed = std::get_if<ViewModel::Failed>(&phase)) {
        add(secondaryText(text::L("Some items couldn’t be moved to Quarantine.")));
        add(failureTexts(failed->message, 4));
        add(ui::spacer());
        add(ui::hstack({ui::button(text::L("Open Pelko"), calling(onOpenPelko)), ui::spacer(),
                        ui::button(text::L("Close"), calling(onClose))}));
    }

    // Leading-aligned with 12-point spacing; the spacers added above push the button row to the
    // bottom.
    ui::Node stack = ui::vstack(std::move(children), ui::HorizontalAlignment::leading, 12);
    stack.withPadding(ui::EdgeInsets::all(16));
    return stack;
}

// Holds only plain values and callbacks. App Inspector is the default action, and Move to
// Quarantine only reports the choice.
ui::Node PelkoAgentMixedDropPopover::body() const {
    ui::Node stack = ui::vstack(
        {
            header(text::L("Dropped apps and files"), "tray.and.arrow.down"),
            secondaryText(text::L("Choose whether to inspect the app or move the dropped files to Quarantine.")),
            secondaryText(text::displaySafe(appName), ui::Font::caption()),
            // The plural form for every count, one included.
            secondaryText(text::localized("%ld items", {fileCount}), ui::Font::caption()),
            ui::spacer(),
            ui::hstack({ui::button(text::L("Cancel"), calling(onCancel)), ui::spacer(),
                        ui::button(text::L("Move to Quarantine"), calling(onQuarantineFiles)),
                        defaultAction(ui::button(text::L("App Inspector"), calling(onInspectApp)))}),
        },
        ui::HorizontalAlignment::leading, 14);
    stack.withPadding(ui::EdgeInsets::all(16));
    return stack;
}

}  // namespace pelko::agent
