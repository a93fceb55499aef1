/*
 * These functions find the main application bundle that encloses the agent bundle and hand an app
 * path to it. The request is sent as a notification and also as launch arguments.
 */
#include "agent/inspection/MainAppLauncher.hpp"

#include "models/PelkoIPC.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/text/Folding.hpp"
#include "platform/workspace/RunningApplication.hpp"

namespace pelko::agent {

std::optional<URL> containingMainAppURL(const URL& agentBundleURL) {
    URL url = agentBundleURL.standardizedFileURL();
    // An agent at /Applications/X.app/Contents/Library/LoginItems/A.app loses four components,
    // which leaves /Applications/X.app.
    for (int i = 0; i < 4; ++i) url = url.deletingLastPathComponent();
    // The extension is compared in lower case, so ".APP" also passes.
    if (text::lowercased(url.pathExtension()) != "app") return std::nullopt;
    return url;
}

std::optional<URL> containingMainAppURL() {
    auto bundle = platform::Bundle::main();
    if (!bundle) return std::nullopt;
    return containingMainAppURL(bundle->bundleURL());
}

void openAppInspectorInMainApp(const URL& bundlePath) {
    const std::string path = bundlePath.standardizedFileURL().path();
    // The notification goes out before the launch check, so a running main app can still receive
    // it when no enclosing bundle is found.
    PelkoIPC::postOpenAppInspector(path);
    auto mainApp = containingMainAppURL();
    if (!mainApp) return;
    (void)platform::ApplicationProcesses::shared().openApplication(
        *mainApp, {std::string(PelkoIPC::openAppInspectorArgument), path});
}

}  // namespace pelko::agent
