/*
 * Finder extension that offers one menu item when the selection contains .app bundles, and opens
 * them in an agent app found inside the product bundle that holds this extension. Outside services
 * reach it only through Environment, whose production() fills controller, bundle URL, file check,
 * workspace and beep, and yields nothing without a main bundle. The constructor watches everything
 * from / so the menu can appear in any folder.
 */
#include "finder-extension/FinderSync.hpp"

#include "platform/bundle/Bundle.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/text/Folding.hpp"
#include "platform/text/Localized.hpp"
#include "platform/workspace/Workspace.hpp"

#include <cstdio>
#include <unistd.h>

namespace pelko {

std::optional<FinderSync::Environment> FinderSync::Environment::production() {
    auto bundle = platform::Bundle::main();
    if (!bundle) return std::nullopt;
    Environment environment;
    environment.controller = &platform::FinderSyncController::defaultController();
    environment.bundleURL = bundle->bundleURL();
    environment.fileExists = [](const std::string& path) { return fs::exists(path); };
    environment.workspace = &platform::Workspace::shared();
    // There is no system sound here: the terminal bell, where there is a terminal.
    environment.beep = [] {
        // Writes the bell only when stderr is a terminal, so redirected output gets no stray byte.
        if (::isatty(STDERR_FILENO)) std::fputs("\a", stderr);
    };
    return environment;
}

FinderSync::FinderSync(Environment environment)
    : environment_(std::move(environment)), menuTitle_(text::L("Open with Pelko Agent")) {
    environment_.controller->setDirectoryURLs({URL::folder("/")});
}

std::vector<URL> FinderSync::selectedAppURLs() const {
    std::vector<URL> apps;
    for (const auto& url : environment_.controller->selectedItemURLs().value_or(std::vector<URL>{})) {
        if (text::lowercased(url.pathExtension()) == "app") apps.push_back(url);
    }
    return apps;
}

std::optional<URL> FinderSync::agentAppURL() const {
    // Three levels up from the extension's bundle, so Host.app/Contents/PlugIns/X.appex gives
    // Host.app; a result not ending in .app yields no agent.
    const URL product =
        environment_.bundleURL.deletingLastPathComponent().deletingLastPathComponent().deletingLastPathComponent();
    if (text::lowercased(product.pathExtension()) != "app") return std::nullopt;
    URL agent = product.appendingPathComponent(agentRelativePath, true);
    if (!environment_.fileExists(agent.path())) return std::nullopt;
    return agent;
}

ui::Menu FinderSync::menu(platform::FIMenuKind) {
    ui::Menu menu;
    if (selectedAppURLs().empty()) return menu;
    // The action captures this, so it must not run after this FinderSync is gone.
    menu.addItem({.title = menuTitle_, .keyEquivalent = "", .action = [this] { openInPelkoAgent(); }});
    return menu;
}

void FinderSync::openInPelkoAgent() {
    // The selection is read again when the item is chosen, not taken from when the menu was built.
    const auto apps = selectedAppURLs();
    if (apps.empty()) return;
    const auto agent = agentAppURL();
    if (!agent) {
        if (environment_.beep) environment_.beep();
        return;
    }
    // Whether the agent could be started is not reported: the host shows nothing either way.
    (void)environment_.workspace->openURLs(apps, *agent, {.activates = true});
}

}  // namespace pelko
