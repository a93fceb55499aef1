// appEntityFromBundle: the record of the app at a bundle folder, as its Info.plist describes it.
#pragma once

#include "models/AppEntity.hpp"
#include "platform/bundle/Bundle.hpp"

namespace pelko {

/// The app at `bundleURL`: its name by `preference`, its identifier and short version; a bundle
/// without a readable Info.plist is named after its folder and has neither. The Info.plist is
/// only read, through the bundle reader's size cap.
AppEntity appEntityFromBundle(const URL& bundleURL, platform::BundleNamePreference preference);

}  // namespace pelko
