/*
 * Tests the search popover rendered over a real model. Background work goes to a ManualRunner and
 * main-queue work is posted straight to an event loop, so each test decides when the scan runs and
 * when its result reaches the view. A ViewHost turns the popover into a tree that the tests search
 * by role and text, tap and type into. Together the tests check the loading, list and empty
 * states, the pick and open callbacks, and how names, identifiers and paths are displayed.
 */
#include "agent/shell/PelkoAgentAppSearchPopover.hpp"

#include <gtest/gtest.h>

#include "platform/runtime/EventLoop.hpp"
#include "platform/ui/ManualRunner.hpp"
#include "platform/ui/ViewHost.hpp"
#include "platform/ui/WorkspaceServices.hpp"
#include "testing/DisplayNames.hpp"

namespace pelko::agent {
namespace {

// Builds a catalog record for a bundle folder; pass std::nullopt for an app without an identifier.
PelkoAgentAppCatalogRecord record(std::string name, std::optional<std::string> bundleID, const std::string& path) {
    return {.name = std::move(name), .bundleID = std::move(bundleID), .url = URL::folder(path)};
}

// Covers the progress view, the rows and their callbacks, then the empty state. The pick callback
// records the chosen app's id and the open callback counts taps on "Open Pelko".
TEST(PelkoAgentAppSearchPopoverTest, ShowsProgressThenRowsThatPickAnAppThenTheEmptyStateWithTheDropHint) {
    platform::EventLoop mainLoop;
    ui::ManualRunner background;
    PelkoAgentAppSearchModel::Environment env;
    env.scan = [] {
        // Console has an identifier, so its row shows it. NoID has none, so its row shows the path
        // instead.
        return std::vector<PelkoAgentAppCatalogRecord>{record("Console", "com.example.console", "/Applications/Utilities/Console.app"),
                                                       record("NoID", std::nullopt, "/Applications/NoID.app")};
    };
    env.background = background.runner();
    env.postToMain = [&mainLoop](std::function<void()> work) { mainLoop.post(std::move(work)); };
    env.workspace = std::make_shared<ui::RecordingWorkspaceServices>();
    auto model = PelkoAgentAppSearchModel::create(env);

    std::vector<std::string> picked;
    int opens = 0;
    ui::ViewHost host(ui::ViewHost::rootOf(PelkoAgentAppSearchPopover{
                          model, [&](const PelkoAgentCatalogApp& app) { picked.push_back(app.id); }, [&] { ++opens; }}),
                      mainLoop, std::make_shared<ui::RecordingScreen>());
    // loadCatalogIfNeeded only hands the scan to the manual runner, so the first build still sees
    // a load in progress.
    model->loadCatalogIfNeeded();
    host.rebuild();
    EXPECT_NE(ui::find(host.tree(), ui::Role::progress), nullptr) << "the scan has not come back yet";

    // Three steps are needed, in this order: run the scan, deliver its result on the main loop,
    // then rebuild the tree.
    background.run();
    mainLoop.runPending();
    host.rebuildIfNeeded();
    EXPECT_EQ(ui::find(host.tree(), ui::Role::progress), nullptr);
    EXPECT_NE(ui::find(host.tree(), ui::Role::text, "com.example.console"), nullptr);
    EXPECT_NE(ui::find(host.tree(), ui::Role::text, "/Applications/NoID.app"), nullptr) << "no identifier: the path";
    const auto buttons = ui::findAll(host.tree(), ui::Role::button);
    // Button 0 is "Open Pelko" and the rows follow in catalog order, so buttons[1] is Console.
    ASSERT_EQ(buttons.size(), 3u);  // "Open Pelko" and one per app
    ASSERT_TRUE(buttons[1]->tap());
    // The pick callback receives the app's id, which is its bundle path, not its identifier.
    EXPECT_EQ(picked, std::vector<std::string>{"/Applications/Utilities/Console.app"});
    ASSERT_TRUE(ui::find(host.tree(), ui::Role::button, "Open Pelko")->tap());
    EXPECT_EQ(opens, 1);

    // Typing writes to the model's query, which is why the query is still on the model after the
    // popover has shown its empty state.
    ASSERT_TRUE(ui::find(host.tree(), ui::Role::textField)->type("no such app"));
    host.rebuildIfNeeded();
    const auto* empty = ui::find(host.tree(), ui::Role::emptyState, "No apps found.");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->emptyDescription, "Drop an app to inspect it, or drop files to move them to Quarantine.");
    EXPECT_EQ(*model->query, "no such app") << "the query stays for the next opening";
}

// testing::displayNames pairs each name with the form the display rule shows. The check covers
// that form everywhere the name appears: alone, inside an identifier, with a suffix and inside a
// path.
TEST(PelkoAgentAppSearchPopoverTest, NamesIdentifiersAndPathsAreShownByTheDisplayRule) {
    platform::EventLoop mainLoop;
    ui::ManualRunner background;
    PelkoAgentAppSearchModel::Environment env;
    env.scan = [] {
        std::vector<PelkoAgentAppCatalogRecord> records;
        for (const auto& n : testing::displayNames()) {
            records.push_back(record(n.name, "com.example." + n.name, "/Applications/" + n.name + ".app"));
            // The second record for each name has no identifier, so its row shows its path, which
            // must also appear in the shown form.
            records.push_back(record(n.name + " Helper", std::nullopt, "/Applications/Tools/" + n.name + ".app"));
        }
        return records;
    };
    env.background = background.runner();
    env.postToMain = [&mainLoop](std::function<void()> work) { mainLoop.post(std::move(work)); };
    env.workspace = std::make_shared<ui::RecordingWorkspaceServices>();
    auto model = PelkoAgentAppSearchModel::create(env);
    ui::ViewHost host(ui::ViewHost::rootOf(PelkoAgentAppSearchPopover{model, [](const PelkoAgentCatalogApp&) {}, [] {}}),
                      mainLoop, std::make_shared<ui::RecordingScreen>());
    model->loadCatalogIfNeeded();
    background.run();
    mainLoop.runPending();
    host.rebuild();

    for (const auto& n : testing::displayNames()) {
        SCOPED_TRACE(n.what);
        for (const std::string& shown :
             {n.shown, "com.example." + n.shown, n.shown + " Helper", "/Applications/Tools/" + n.shown + ".app"}) {
            EXPECT_NE(ui::find(host.tree(), ui::Role::text, shown), nullptr) << shown;
        }
    }
}

}  // namespace
}  // namespace pelko::agent
