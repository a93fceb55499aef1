/*
 * Tests the agent's popup view, its window controller and the main-app launcher. The popup tests
 * host the view over a model filled through applyInspection. They find nodes by role and label,
 * then drive ticks, taps, context menus and alerts, rebuilding the host after each change so the
 * tree matches the model. The window test checks the window options, and checks that onClosed
 * fires once whichever way the window closes. The launcher tests check how the main app's path is
 * derived from the agent's path, and that the hand-over notification is posted before the launch.
 */
#include "agent/inspection/PelkoAgentPopupView.hpp"

#include <gtest/gtest.h>

#include "agent/inspection/MainAppLauncher.hpp"
#include "agent/inspection/PelkoAgentWindowController.hpp"
#include "agent/inspection/tests/AgentInspectionFixture.hpp"
#include "models/PelkoIPC.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/notify/NotificationCenter.hpp"
#include "platform/ui/Accessibility.hpp"
#include "platform/ui/Pasteboard.hpp"
#include "platform/ui/ViewHost.hpp"
#include "platform/workspace/RunningApplication.hpp"

namespace pelko::agent {
namespace {

using namespace testing_support;
using Source = PelkoAgentInspectionSource;

// Mixing in the fixture gives each test mainLoop, rules, workspace and plans.
class PelkoAgentPopupViewTest : public ::testing::Test, public AgentInspectionFixture {
protected:
    /// A host of the view over a model whose rows are already published.
    std::unique_ptr<ui::ViewHost> host(const std::shared_ptr<PelkoAgentViewModel>& m) {
        // A single rebuild makes the tree reflect the model before any assertion.
        auto h = std::make_unique<ui::ViewHost>(ui::ViewHost::rootOf(PelkoAgentPopupView{m}), mainLoop, screen);
        h->rebuild();
        return h;
    }
    const ui::Node& button(const ui::ViewHost& h, const std::string& title) {
        // Matches a button by the label it contains, so titles must match the shown text exactly.
        const auto* b = ui::findContaining(h.tree(), ui::Role::button, ui::Role::label, title);
        if (!b) throw std::runtime_error("no button " + title);
        return *b;
    }
    const ui::Node& tableRow(const ui::ViewHost& h, const std::string& id) {
        for (const auto* r : ui::findAll(h.tree(), ui::Role::tableRow))
            if (r->id == id) return *r;
        throw std::runtime_error("no row " + id);
    }
    // A recording screen shared by the view hosts and the window controllers in these tests.
    std::shared_ptr<ui::RecordingScreen> screen = std::make_shared<ui::RecordingScreen>();
};

TEST_F(PelkoAgentPopupViewTest, WhileScanningOnlyCloseIsEnabled) {
    // No inspection is applied and no scan is started, so the model stays in its scanning state.
    auto m = model(Source::trashMonitor);
    auto h = host(m);
    // The same 544 by 520 size is checked later on the window options.
    EXPECT_EQ(h->tree().frame, (ui::Frame{.width = 544, .height = 520}));
    EXPECT_NE(ui::find(h->tree(), ui::Role::progress), nullptr);
    EXPECT_EQ(ui::findAll(h->tree(), ui::Role::text, "Scanning…").size(), 2u) << "subtitle and main area";
    for (const char* title : {"Delete …", "Finder", "App Inspector"}) EXPECT_TRUE(button(*h, title).disabled) << title;
    EXPECT_FALSE(button(*h, "Close").disabled);
}

TEST_F(PelkoAgentPopupViewTest, FooterRulesTicksAndTheDeleteConfirmation) {
    root.createDirectory("/Users/ann/Library/Kept");
    rules = {rule("/Users/ann/Library/Kept")};
    auto m = model(Source::trashMonitor);
    // Three rows: a danger cache of 2048 bytes, a protected folder of 10 bytes, and a cache with
    // no size.
    m->applyInspection(AppEntity{.name = "Foo"},
                       {descriptor("/Users/ann/Library/Danger", ArtifactKind::cache, RiskLevel::danger, 2048),
                        descriptor("/Users/ann/Library/Kept", ArtifactKind::applicationSupport, RiskLevel::safe, 10),
                        descriptor("/Users/ann/Library/NoSize", ArtifactKind::cache, RiskLevel::safe, std::nullopt)});
    // Leave only the danger row, which starts unticked.
    m->selectedRowIDs = std::set<std::string>{};
    auto h = host(*&m);
    EXPECT_NE(ui::find(h->tree(), ui::Role::text, "3 items found"), nullptr);
    EXPECT_EQ(ui::findAll(h->tree(), ui::Role::text, "\u2013").size(), 2u) << "the row without a size and the total";
    // With nothing ticked, Delete is disabled. Finder needs a selected table row. App Inspector
    // only needs the scan to have finished.
    EXPECT_TRUE(button(*h, "Delete …").disabled);
    EXPECT_TRUE(button(*h, "Finder").disabled);
    EXPECT_FALSE(button(*h, "App Inspector").disabled);

    const auto& kept = tableRow(*h, "/Users/ann/Library/Kept");
    // children[0] is the tick cell and children[3] is the risk cell, which holds the lock symbol
    // for a protected row.
    EXPECT_TRUE(kept.children[0].disabled) << "a protected row's tick cannot change";
    EXPECT_FALSE(kept.children[0].flip());
    EXPECT_NE(ui::find(kept.children[3], ui::Role::symbol), nullptr);

    // flip returns true only if the tick actually changed.
    ASSERT_TRUE(tableRow(*h, "/Users/ann/Library/Danger").children[0].flip());
    h->rebuildIfNeeded();
    EXPECT_FALSE(button(*h, "Delete …").disabled);
    ASSERT_TRUE(button(*h, "Delete …").tap());
    h->rebuildIfNeeded();
    ASSERT_EQ(h->presentedAlerts().size(), 1u);
    EXPECT_EQ(h->presentedAlerts()[0]->message, "Selected items will be moved to the Trash.");
    // Cancel clears showDeleteConfirm and starts no removal, so no plan reaches executeRemoval.
    ASSERT_TRUE(h->pressAlertButton("Delete …", "Cancel"));
    EXPECT_FALSE(*m->showDeleteConfirm);
    EXPECT_TRUE(plans.empty());

    // While a deletion runs, Delete is disabled even with a row ticked.
    m->isDeleting = true;
    h->rebuildIfNeeded();
    EXPECT_TRUE(button(*h, "Delete …").disabled);
    m->isDeleting = false;

    // Rows are selected by their id, which is the row's path, and Finder reveals exactly that URL.
    ASSERT_TRUE(ui::find(h->tree(), ui::Role::table)->select(std::string("/Users/ann/Library/Danger")));
    h->rebuildIfNeeded();
    EXPECT_FALSE(button(*h, "Finder").disabled);
    ASSERT_TRUE(button(*h, "Finder").tap());
    ASSERT_EQ(workspace->reveals().size(), 1u);
    EXPECT_EQ(workspace->reveals()[0], std::vector<URL>{URL::folder("/Users/ann/Library/Danger")});
    // Clearing the selection disables Finder again.
    ui::find(h->tree(), ui::Role::table)->select(std::nullopt);
    h->rebuildIfNeeded();
    EXPECT_TRUE(button(*h, "Finder").disabled);

    // The keyboard shortcut reaches the Close button, which holds the cancel action.
    ASSERT_TRUE(h->pressShortcut(ui::KeyboardShortcut::Kind::cancelAction)) << "Escape is the Close button";
}

TEST_F(PelkoAgentPopupViewTest, AScreenReaderReadsEachRowsTickRiskAndLockAndTheColumnTitles) {
    root.createDirectory("/Users/ann/Library/Kept");
    rules = {rule("/Users/ann/Library/Kept")};
    auto m = model(Source::trashMonitor);
    m->applyInspection(AppEntity{.name = "Foo"},
                       {descriptor("/Users/ann/Library/Caches/low", ArtifactKind::cache, RiskLevel::safe, 10),
                        descriptor("/Users/ann/Library/Caches/mid", ArtifactKind::cache, RiskLevel::caution, 10),
                        descriptor("/Users/ann/Library/Caches/high", ArtifactKind::cache, RiskLevel::danger, 10),
                        descriptor("/Users/ann/Library/Kept", ArtifactKind::applicationSupport, RiskLevel::safe, 10)});
    auto h = host(m);
    const auto* table = ui::find(h->tree(), ui::Role::table);
    ASSERT_NE(table, nullptr);
    std::vector<std::string> columns;
    for (const auto& c : table->columns) columns.push_back(c.title);
    // The tick column has an empty title.
    EXPECT_EQ(columns, (std::vector<std::string>{"", "Name", "Size", "Risk"}));

    struct Case {
        std::string row, tick, symbol;
        std::optional<std::string> hint;
    };
    const std::string lockMeaning =
        "“Kept” is protected in Pelko Settings. Pelko still counts its size, but will not suggest or remove it.";
    // Each tick is read as the last part of its path. The protected row reads "Protected" instead
    // of its risk, and is the only one with a hint.
    for (const auto& c : {Case{"/Users/ann/Library/Caches/low", "low", "Low Risk", std::nullopt},
                          Case{"/Users/ann/Library/Caches/mid", "mid", "Caution", std::nullopt},
                          Case{"/Users/ann/Library/Caches/high", "high", "Critical", std::nullopt},
                          Case{"/Users/ann/Library/Kept", "Kept", "Protected", lockMeaning}}) {
        SCOPED_TRACE(c.row);
        const auto& row = tableRow(*h, c.row);
        EXPECT_EQ(ui::Accessibility::name(row.children[0]), c.tick) << "the tick is named by its row";
        const auto* symbol = ui::find(row.children[3], ui::Role::symbol);
        ASSERT_NE(symbol, nullptr);
        EXPECT_EQ(ui::Accessibility::name(*symbol), c.symbol);
        EXPECT_EQ(symbol->accessibilityHint, c.hint);
    }
    EXPECT_EQ(ui::Accessibility::name(button(*h, "Delete …")), "Delete …") << "a button is read by its label";
}

TEST_F(PelkoAgentPopupViewTest, ContextMenusProtectionTextsAndTheFailureAlert) {
    root.createDirectory("/Users/ann/Library/Kept");
    rules = {rule("/Users/ann/Library/Kept")};
    auto m = model(Source::trashMonitor);
    m->applyInspection(AppEntity{.name = "Foo"},
                       {descriptor("/Users/ann/Library/Caches/x", ArtifactKind::cache),
                        descriptor("/Users/ann/Library/Kept", ArtifactKind::applicationSupport)});
    auto h = host(m);

    // children[1] is the name cell, where the context menu opens.
    const auto& keptCell = tableRow(*h, "/Users/ann/Library/Kept").children[1];
    std::vector<std::string> keptMenu;
    // An item with no visible text would show as "-"; the protected row's menu has no divider and
    // no Deselect.
    for (const auto& item : h->openContextMenu(keptCell)) keptMenu.push_back(ui::visibleTexts(item).empty() ? "-" : ui::visibleTexts(item)[0]);
    EXPECT_EQ(keptMenu, (std::vector<std::string>{"Show in Finder", "Copy Path"}));

    const auto& cacheMenu = h->openContextMenu(tableRow(*h, "/Users/ann/Library/Caches/x").children[1]);
    // The cache row's menu: Show in Finder, Copy Path, a divider, Deselect.
    ASSERT_EQ(cacheMenu.size(), 4u);
    EXPECT_EQ(cacheMenu[2].role, ui::Role::divider);
    EXPECT_EQ(ui::visibleTexts(cacheMenu[3]), std::vector<std::string>{"Deselect"});
    ASSERT_TRUE(cacheMenu[1].tap());
    // Copy Path leaves exactly one plain-text item on the general pasteboard, holding the row's
    // path.
    EXPECT_EQ(ui::Pasteboard::general().items(),
              (std::vector<std::pair<std::string, std::string>>{{ui::Pasteboard::plainTextType, "/Users/ann/Library/Caches/x"}}));
    ASSERT_TRUE(cacheMenu[3].tap());
    // Deselect empties the selection, since the protected row could not be ticked.
    EXPECT_TRUE(m->selectedRowIDs->empty());

    ProtectionDecision inside{.scope = ProtectionMatchScope::containsProtectedItem, .displayName = "Kept"};
    // The texts differ by scope: containing a protected item blocks removal, while an exact match
    // is neither suggested nor removed.
    EXPECT_EQ(PelkoAgentPopupView::protectionDetail(inside),
              "This item contains “Kept”, which is protected in Pelko Settings. Pelko still counts the size, but blocks "
              "removal.");
    ProtectionDecision exact{.scope = ProtectionMatchScope::exactFile, .displayName = "Kept"};
    EXPECT_EQ(PelkoAgentPopupView::protectionDetail(exact),
              "“Kept” is protected in Pelko Settings. Pelko still counts its size, but will not suggest or remove it.");

    m->errorMessage = "F1\nF2";
    m->showErrorAlert = true;
    h->rebuildIfNeeded();
    ASSERT_EQ(h->presentedAlerts().size(), 1u);
    EXPECT_EQ(h->presentedAlerts()[0]->title, "Delete Failed");
    // The error message is shown as it is, line break included.
    EXPECT_EQ(h->presentedAlerts()[0]->message, "F1\nF2");
    ASSERT_TRUE(h->pressAlertButton("Delete Failed", "OK"));
    EXPECT_FALSE(*m->showErrorAlert);
}

TEST_F(PelkoAgentPopupViewTest, TheWindowIsFloating544By520AndReportsItsClosingOnce) {
    // The same checks run twice, once closing by the close button and once through the view
    // model's onRequestClose.
    for (const bool byButton : {true, false}) {
        SCOPED_TRACE(byButton ? "close button" : "onRequestClose");
        auto m = model(Source::trashMonitor);
        auto controller = PelkoAgentWindowController::create(m, mainLoop, screen);
        int closed = 0;
        controller->onClosed = [&] { ++closed; };
        controller->present();
        const auto& options = controller->window().options();
        EXPECT_EQ(options.width, 544);
        EXPECT_EQ(options.height, 520);
        EXPECT_EQ(options.level, ui::WindowLevel::floating);
        EXPECT_EQ(options.title, "Pelko Agent");
        EXPECT_TRUE(options.joinsAllSpaces);
        EXPECT_FALSE(options.hidesOnDeactivate);
        EXPECT_FALSE(options.miniaturizable || options.zoomable || options.resizable);
        EXPECT_TRUE(controller->window().isCentered());
        EXPECT_TRUE(m->hasStartedScan());
        if (byButton)
            controller->window().performClose();
        else
            m->onRequestClose();
        // Closing again in either way after the first close must not call onClosed again.
        controller->close();
        m->onRequestClose();
        EXPECT_EQ(closed, 1);
        // Lets the scan that present started finish before the next round builds a new model.
        ASSERT_TRUE(runUntil([&] { return !m->isScanning.get(); }));
    }
    auto m = model(Source::trashMonitor);
    // The returned controller is dropped at once, so the view model's weak pointer has already
    // expired.
    PelkoAgentWindowController::create(m, mainLoop, screen);
    m->onRequestClose();  // the controller is gone: nothing happens
}

TEST(MainAppLauncherTest, TheMainAppIsFourFoldersAboveTheAgent) {
    struct Case {
        const char* agent;
        std::optional<std::string> mainApp;
    };
    // The agent must sit four folders inside a folder with the .app extension in any case;
    // otherwise there is no main app.
    const Case cases[] = {
        {"/Applications/Pelko.app/Contents/Library/LoginItems/PelkoAgent.app", "/Applications/Pelko.app"},
        {"/Applications/Pelko.APP/Contents/Library/LoginItems/PelkoAgent.app", "/Applications/Pelko.APP"},
        {"/Applications/Pelko/Contents/Library/LoginItems/PelkoAgent.app", std::nullopt},
        {"/Applications/Pelko.bundle/Contents/Library/LoginItems/PelkoAgent.app", std::nullopt},
        {"/PelkoAgent.app", std::nullopt},
    };
    for (const auto& c : cases) {
        auto found = containingMainAppURL(URL::folder(c.agent));
        EXPECT_EQ(found ? std::optional(found->path()) : std::nullopt, c.mainApp) << c.agent;
    }
}

/// Records the argument vectors apps are started with.
class LaunchRecorder final : public platform::ApplicationProcesses {
public:
    // Every method other than openApplication is a no-op that reports nothing running.
    std::vector<platform::RunningApplication> runningApplications(std::string_view) override { return {}; }
    bool terminate(const platform::RunningApplication&) override { return false; }
    bool forceTerminate(const platform::RunningApplication&) override { return false; }
    bool isRunning(const platform::RunningApplication&) override { return false; }
    fs::Result<pid_t> openApplication(const URL& bundleURL, const std::vector<std::string>& arguments) override {
        launches.emplace_back(bundleURL.path(), arguments);
        // Records the launch into the shared event list, so its order relative to the notification
        // post can be checked.
        if (events) events->push_back("launch");
        return pid_t{4242};
    }
    std::vector<std::pair<std::string, std::vector<std::string>>> launches;
    std::vector<std::string>* events = nullptr;
};

TEST(MainAppLauncherTest, TheHandOverPostsFirstThenStartsTheMainAppWithOneArgumentPerPath) {
    testing::MacRoot root{{.home = "/Users/ann"}};
    testing::makeApp(root, {.path = "/Applications/Pelko.app/Contents/Library/LoginItems/PelkoAgent.app",
                            .bundleIdentifier = "io.munvo.pelko.agent"});
    LaunchRecorder processes;
    platform::ScopedApplicationProcesses scopedProcesses(processes);
    std::vector<std::string> events;
    processes.events = &events;
    // The observer records each post together with the bundle path carried in its user info.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(PelkoIPC::openAppInspectorNotification), nullptr, [&](const platform::Notification& n) {
            events.push_back("post " + n.userInfo[PelkoIPC::openAppInspectorBundlePathKey].asString().value_or(""));
        });
    // The path is expected standardized, with "./" and "sub/.." removed, and its quotes, $() and ;
    // left unchanged.
    const std::string tricky = "/Users/ann/Apps/It's \"$(rm -rf ~)\" ; x.app";
    {
        // Makes the agent appear to run inside Pelko.app, so a main app can be found.
        platform::ScopedMainBundleOverride agent(URL::folder("/Applications/Pelko.app/Contents/Library/LoginItems/PelkoAgent.app"));
        openAppInspectorInMainApp(URL::folder("/Users/ann/Apps/./sub/../It's \"$(rm -rf ~)\" ; x.app"));
    }
    {
        // With no main bundle, no main app can be found, so only the post happens.
        platform::ScopedMainBundleOverride none(std::nullopt);
        openAppInspectorInMainApp(URL::folder("/Applications/Other.app"));
    }
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    // Posted first, then launched; without a main app around the agent only the post happens.
    EXPECT_EQ(events, (std::vector<std::string>{"post " + tricky, "launch", "post /Applications/Other.app"}));
    ASSERT_EQ(processes.launches.size(), 1u);
    EXPECT_EQ(processes.launches[0].first, "/Applications/Pelko.app");
    // The path arrives as one unchanged argument after the flag.
    EXPECT_EQ(processes.launches[0].second, (std::vector<std::string>{"--pelko-open-app-inspector", tricky}));
}

}  // namespace
}  // namespace pelko::agent
