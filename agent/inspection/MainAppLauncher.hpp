// The hand-over of an app to the main application: finding Pelko.app around the agent, and asking
// it to open its own inspector for an app.
#pragma once

#include <optional>

#include "platform/url/URL.hpp"

namespace pelko::agent {

/// The bundle four folders above the agent's own ("Contents/Library/LoginItems/PelkoAgent.app"),
/// when its extension is "app" in any case; not checked further.
std::optional<URL> containingMainAppURL();
/// The same rule for a given agent bundle.
std::optional<URL> containingMainAppURL(const URL& agentBundleURL);

/// Posts the open-app-inspector request with the standardized path, then starts (or brings up) the
/// main application with "--pelko-open-app-inspector" and the path as separate arguments, never
/// through a shell. Launch errors are ignored: the posted request may still reach a running app.
void openAppInspectorInMainApp(const URL& bundlePath);

}  // namespace pelko::agent
