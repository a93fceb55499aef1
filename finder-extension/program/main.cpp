// PelkoFinderSync: the extension's process. No file manager here loads extensions, so it runs as
// "pelko-finder-open <paths…>" (a link to it in the extension's bundle, for a file manager's "open
// with" action): the paths are the selection, and the menu item's action runs on them.
#include "finder-extension/FinderSync.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/Root.hpp"
#include "platform/runtime/Task.hpp"

#include <cstdio>

namespace {

int run(int argc, char** argv) {
    using namespace pelko;
    auto environment = FinderSync::Environment::production();
    if (!environment) {
        std::fprintf(stderr, "pelko-finder-open: this program runs only inside Pelko's app bundle\n");
        return 1;
    }
    const std::string workingFolder = fs::currentDirectory().value_or("/");
    std::vector<URL> selection;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const std::string path = !argument.empty() && argument.front() == '/'
                                     ? std::string(argument)
                                     : fs::appendingPathComponent(workingFolder, argument);
        selection.push_back(URL::fileURLWithPath(fs::standardizePath(path)));
    }
    environment->controller->setSelectedItemURLs(selection);

    FinderSync extension(*environment);
    const auto menu = extension.menu(platform::FIMenuKind::contextualMenuForItems);
    if (menu.items.empty()) {
        std::fprintf(stderr, "pelko-finder-open: no application bundle (.app) among the paths\n");
        return 1;
    }
    if (!extension.agentAppURL()) std::fprintf(stderr, "pelko-finder-open: Pelko Agent is missing from the app bundle\n");
    menu.items.front().perform();
    return extension.agentAppURL() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    pelko::fs::exitOnBadRootSetting("pelko-finder-open");
    return pelko::platform::endRunningTasksAndReturn(run(argc, argv));
}
