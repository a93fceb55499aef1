/*
 * Fills an AppEntity from a bundle folder. It always keeps the URL, and takes the name, identifier
 * and short version from the opened bundle, or only a folder-derived name when opening fails.
 */
#include "models/AppEntityFromBundle.hpp"

namespace pelko {

AppEntity appEntityFromBundle(const URL& bundleURL, platform::BundleNamePreference preference) {
    AppEntity app;
    app.bundleURL = bundleURL;
    if (const auto bundle = platform::Bundle::open(bundleURL)) {
        app.name = bundle->name(preference);
        app.bundleID = bundle->bundleIdentifier();
        app.version = bundle->shortVersionString();
    } else {
        app.name = platform::Bundle::folderName(bundleURL.path());
    }
    return app;
}

}  // namespace pelko
