/*
 * Tests the quarantine and mixed-drop popovers by rendering them in a ViewHost over a recording
 * screen. Drops, files, busy flags and the background work queue come from the fixture. Each test
 * shows a drop, presses buttons or the default-action shortcut, runs queued work with settle, and
 * checks visible texts, button titles, roles and styling in the rebuilt tree. The counted host
 * callbacks show which presses reach the host.
 */
#include "agent/drop/PelkoAgentQuarantineDropPopover.hpp"

#include <gtest/gtest.h>

#include "agent/drop/tests/QuarantineDropFixture.hpp"
#include "platform/ui/ViewHost.hpp"
#include "testing/DisplayNames.hpp"

namespace pelko::agent {
namespace {

using Texts = std::vector<std::string>;

/// A quarantine drop shown in a host, with the host's callbacks counted.
struct PelkoAgentQuarantineDropPopoverTest : QuarantineDropFixture {
    // Shared by every host this fixture creates.
    std::shared_ptr<ui::RecordingScreen> screen = std::make_shared<ui::RecordingScreen>();
    // Counts calls to onClose; opens below counts calls to onOpenPelko.
    int closes = 0;
    int opens = 0;
    std::unique_ptr<ui::ViewHost> host;

    void show(std::shared_ptr<ViewModel> model) {
        PelkoAgentQuarantineDropPopover view{model, [this] { ++closes; }, [this] { ++opens; }};
        // The host gets the fixture's runner, so background jobs wait in the queue until settle
        // runs them. Intermediate screens such as Moving stay visible until then.
        host = std::make_unique<ui::ViewHost>(ui::ViewHost::rootOf(view), loop, screen, work.runner());
        // The first build; later checks use rebuildIfNeeded after state changes.
        host->rebuild();
    }
    /// Runs the drop's background work, then the results and the rebuilds they cause.
    void settle() {
        finishWork();
        host->rebuildIfNeeded();
    }
    Texts buttons() const {
        Texts titles;
        for (const auto* b : ui::findAll(host->tree(), ui::Role::button)) titles.push_back(b->text);
        return titles;
    }
    bool press(const std::string& title) {
        const auto* b = ui::find(host->tree(), ui::Role::button, title);
        // False when no button has that title, so ASSERT_TRUE(press(...)) also checks that the
        // button is on screen.
        return b && b->tap();
    }
    std::size_t count(ui::Role role) const { return ui::findAll(host->tree(), role).size(); }
    const ui::Node* textNode(const std::string& content) const { return ui::find(host->tree(), ui::Role::text, content); }
};

TEST_F(PelkoAgentQuarantineDropPopoverTest, TheConfirmScreenPreviewsTheDrop) {
    // Seven files, so the last case previews five and hides two.
    const auto paths = desktopFiles(7);
    struct Case {
        int files;
        std::size_t rows;
        std::size_t dividers;
        bool moreLine;
        const char* count;
    };
    // Every row but the last has a divider; the last keeps its own only when the "more" line follows.
    const Case cases[] = {{1, 1, 0, false, "1 item"}, {5, 5, 4, false, "5 items"}, {7, 5, 5, true, "7 items"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files);
        // Each case builds a new host, replacing the previous one.
        show(drop({paths.begin(), paths.begin() + c.files}));
        const Texts texts = host->visibleTexts();
        // The expected order is header, explanation, then the first row's name and location.
        ASSERT_GE(texts.size(), 4u);
        EXPECT_EQ(texts[0], "Move to Quarantine?");
        EXPECT_EQ(texts[1], "This will move the dropped items to Quarantine. You can restore them later.");
        EXPECT_EQ(texts[2], "file1.txt");
        EXPECT_EQ(texts[3], "~/Desktop");
        // Image nodes count only row icons; the header's symbol belongs to its label and is not
        // counted.
        EXPECT_EQ(count(ui::Role::image), c.rows);
        EXPECT_EQ(count(ui::Role::divider), c.dividers);
        EXPECT_EQ(textNode("2 more items") != nullptr, c.moreLine);
        EXPECT_NE(ui::find(host->tree(), ui::Role::label, c.count), nullptr);
        EXPECT_EQ(buttons(), (Texts{"Cancel", "Move to Quarantine"}));
        if (c.moreLine) {
            // After the more line come the "7 items" label and the two buttons, so it is fourth
            // from the end.
            EXPECT_EQ(texts[texts.size() - 4], "2 more items") << "the more line ends the list";
        }
    }
    const auto* header = ui::find(host->tree(), ui::Role::label, "Move to Quarantine?");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->image, ui::Image::symbol("archivebox"));
    const auto* location = textNode("~/Desktop");
    EXPECT_EQ(location->truncation, ui::Truncation::middle);
    EXPECT_EQ(location->lineLimit, 1);
}

TEST_F(PelkoAgentQuarantineDropPopoverTest, CancelOnlyAsksTheHostToClose) {
    const auto paths = desktopFiles(2);
    auto model = drop(paths);
    // The source is saved now because it is read after the model is gone.
    const std::string source = model->busySource();
    show(model);
    ASSERT_TRUE(press("Cancel"));
    EXPECT_EQ(closes, 1);
    // Cancel starts no job and posts no active busy state.
    EXPECT_EQ(work.pending(), 0u);
    EXPECT_TRUE(busyFlags(source).empty()) << "no active busy state";
    // The host holds the view, and the view holds a shared pointer to the model. Both must go
    // before the destructor posts its single false.
    host.reset();
    model.reset();
    EXPECT_EQ(busyFlags(source), (std::vector<bool>{false}));
    for (const auto& p : paths) EXPECT_TRUE(fs::exists(p));
}

TEST_F(PelkoAgentQuarantineDropPopoverTest, ReturnMovesThenRestoreLeadsThroughTheMovingScreenToRestored) {
    auto model = drop(desktopFiles(3));
    show(model);
    // The default-action shortcut is the Move to Quarantine button.
    ASSERT_TRUE(host->pressShortcut(ui::KeyboardShortcut::Kind::defaultAction));
    // The job is still queued, so the tree shows the Moving screen.
    host->rebuildIfNeeded();
    EXPECT_EQ(host->visibleTexts(),
              (Texts{"Move to Quarantine?", "file1.txt", "~/Desktop", "file2.txt", "~/Desktop", "file3.txt", "~/Desktop",
                     "Moving to Quarantine…"}));
    EXPECT_TRUE(buttons().empty()) << "no button while moving";
    EXPECT_EQ(ui::find(host->tree(), ui::Role::progress)->frame->maxWidth, ui::Frame::infinity);

    settle();
    // Index 1 is the status line, because the header comes first.
    EXPECT_EQ(host->visibleTexts().at(1), model->movedText());
    EXPECT_EQ(ui::find(host->tree(), ui::Role::label, model->movedText())->image,
              ui::Image::symbol("checkmark.circle.fill"));
    EXPECT_EQ(buttons(), (Texts{"Open Pelko", "Restore", "Close"}));
    EXPECT_EQ(textNode("Some items couldn’t be moved to Quarantine."), nullptr);
    // The moved screen marks no button as the default action.
    EXPECT_FALSE(host->pressShortcut(ui::KeyboardShortcut::Kind::defaultAction)) << "no default action after the move";

    ASSERT_TRUE(press("Restore"));
    host->rebuildIfNeeded();
    // The restore reuses the Moving phase, so the same progress text returns.
    EXPECT_EQ(host->visibleTexts().back(), "Moving to Quarantine…");
    EXPECT_EQ(host->visibleTexts().front(), "Move to Quarantine?");
    settle();
    EXPECT_EQ(ui::find(host->tree(), ui::Role::label, "Restored.")->image,
              ui::Image::symbol("arrow.uturn.backward.circle.fill"));
    // Header, "Restored.", then the first previewed name.
    EXPECT_EQ(host->visibleTexts().at(2), "file1.txt") << "the preview stays after a restore";
    EXPECT_EQ(buttons(), (Texts{"Close"}));
    ASSERT_TRUE(press("Close"));
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(opens, 0);
}

TEST_F(PelkoAgentQuarantineDropPopoverTest, APartialMoveShowsTheNoteAndTheFailuresInRed) {
    // The file in the support folder is refused as one of Pelko's own files while one.txt moves,
    // which gives a partial move.
    root.createFile(home + "/one.txt", "1");
    root.createFile(support + "/own.json");
    show(drop({home + "/one.txt", support + "/own.json"}));
    ASSERT_TRUE(press("Move to Quarantine"));
    settle();
    const Texts texts = host->visibleTexts();
    const std::string failure =
        "Couldn’t quarantine " + support + "/own.json: it is or holds Pelko’s own files, which stay where they are.";
    // The note, the red failure, and the three buttons of a readable session.
    EXPECT_EQ(Texts(texts.end() - 5, texts.end()),
              (Texts{"Some items couldn’t be moved to Quarantine.", failure, "Open Pelko", "Restore", "Close"}));
    const auto* note = textNode("Some items couldn’t be moved to Quarantine.");
    EXPECT_EQ(note->font, ui::Font::caption());
    EXPECT_EQ(note->foreground, ui::Color::secondary);
    const auto* red = textNode(failure);
    EXPECT_EQ(red->foreground, ui::Color::red);
    EXPECT_EQ(red->lineLimit, 3);
    ASSERT_TRUE(press("Open Pelko"));
    EXPECT_EQ(opens, 1);
}

TEST_F(PelkoAgentQuarantineDropPopoverTest, AFailedMoveWithoutTextShowsTheSentenceTwice) {
    // A path that doesn't exist moves nothing and gives no failure text, so the general sentence
    // fills both the note and the red message.
    show(drop({home + "/gone"}));
    ASSERT_TRUE(press("Move to Quarantine"));
    settle();
    const std::string sentence = "Some items couldn’t be moved to Quarantine.";
    EXPECT_EQ(host->visibleTexts(), (Texts{"Move to Quarantine?", sentence, sentence, "Open Pelko", "Close"}));
    const auto texts = ui::findAll(host->tree(), ui::Role::text, sentence);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0]->foreground, ui::Color::secondary);
    EXPECT_EQ(texts[1]->foreground, ui::Color::red);
    EXPECT_EQ(texts[1]->lineLimit, 4);
    EXPECT_EQ(count(ui::Role::image), 0u) << "no preview list on the failed screen";
}

TEST_F(PelkoAgentQuarantineDropPopoverTest, AnUnreadableSessionOffersNoRestoreAndSaysWhereTheItemsAre) {
    // Overwrites each session's manifest with invalid JSON when the quarantine changes, so reading
    // the session back fails.
    onQuarantineChange.push_back([&] {
        for (const auto& name : sessionFolders()) {
            ASSERT_TRUE(fs::writeFile(removeAppFolder + "/" + name + "/manifest.json", "{").ok());
        }
    });
    auto model = drop(desktopFiles(1));
    show(model);
    ASSERT_TRUE(press("Move to Quarantine"));
    settle();
    // No Restore button, because no session was read back.
    EXPECT_EQ(buttons(), (Texts{"Open Pelko", "Close"}));
    ASSERT_TRUE(model->restoreUnavailableText().has_value());
    EXPECT_NE(textNode(*model->restoreUnavailableText()), nullptr);
}

TEST_F(PelkoAgentQuarantineDropPopoverTest, NamesLocationsAndFailuresAreShownByTheDisplayRule) {
    // Each entry gives a raw name, how it must be shown, and a label for the trace.
    for (const auto& n : testing::displayNames()) {
        SCOPED_TRACE(n.what);
        const std::string folder = home + "/Desktop/" + n.name;
        root.createFile(folder + "/" + n.name + ".txt", "1");
        root.createFile(support + "/" + n.name + ".json");
        // One file is previewable and movable; the other is refused, so its failure text must also
        // follow the display rule.
        show(drop({folder + "/" + n.name + ".txt", support + "/" + n.name + ".json"}));
        Texts texts = host->visibleTexts();
        ASSERT_GE(texts.size(), 4u);
        EXPECT_EQ(texts[2], n.shown + ".txt");
        EXPECT_EQ(texts[3], "~/Desktop/" + n.shown);
        ASSERT_TRUE(press("Move to Quarantine"));
        settle();
        texts = host->visibleTexts();
        const std::string failure = "Couldn’t quarantine " + support + "/" + n.shown +
                                    ".json: it is or holds Pelko’s own files, which stay where they are.";
        // The failure is searched for anywhere on screen, because its position depends on the note
        // above it.
        EXPECT_NE(std::find(texts.begin(), texts.end(), failure), texts.end()) << ::testing::PrintToString(texts);
    }

    // Fields in order: app name, file count, then the inspect, quarantine and cancel callbacks.
    PelkoAgentMixedDropPopover view{"", 1, [] {}, [] {}, [] {}};
    for (const auto& n : testing::displayNames()) {
        view.appName = n.name;
        // No runner is passed, since the mixed popover starts no background work.
        ui::ViewHost mixed(ui::ViewHost::rootOf(view), loop, screen);
        mixed.rebuild();
        EXPECT_NE(ui::find(mixed.tree(), ui::Role::text, n.shown), nullptr) << n.what;
    }
}

TEST(PelkoAgentMixedDropPopoverTest, AsksWhatToDoAndReportsTheChoice) {
    std::vector<std::string> calls;
    PelkoAgentMixedDropPopover view{"Xcode Helper", 1, [&] { calls.push_back("inspect"); },
                                    [&] { calls.push_back("quarantine"); }, [&] { calls.push_back("cancel"); }};
    platform::EventLoop loop{std::make_shared<platform::TestClock>()};
    ui::ViewHost host(ui::ViewHost::rootOf(view), loop, std::make_shared<ui::RecordingScreen>());
    host.rebuild();
    EXPECT_EQ(host.visibleTexts(),
              (Texts{"Dropped apps and files", "Choose whether to inspect the app or move the dropped files to Quarantine.",
                     "Xcode Helper", "1 items", "Cancel", "Move to Quarantine", "App Inspector"}));
    EXPECT_EQ(ui::find(host.tree(), ui::Role::label, "Dropped apps and files")->image,
              ui::Image::symbol("tray.and.arrow.down"));
    // The default action is App Inspector, so the recorded calls run inspect, quarantine, cancel.
    ASSERT_TRUE(host.pressShortcut(ui::KeyboardShortcut::Kind::defaultAction));
    ASSERT_TRUE(ui::find(host.tree(), ui::Role::button, "Move to Quarantine")->tap());
    ASSERT_TRUE(ui::find(host.tree(), ui::Role::button, "Cancel")->tap());
    EXPECT_EQ(calls, (Texts{"inspect", "quarantine", "cancel"}));
}

}  // namespace
}  // namespace pelko::agent
