// readBundleInfo: what the command line reports of an application bundle (name, id, version, build, path).
#pragma once

#include "cli/kit/PelkoCLIAppInfo.hpp"
#include "platform/url/URL.hpp"

namespace pelko {

/// Never fails: an unreadable or damaged Info.plist leaves the name taken from the folder and no
/// identifier, version or build. "CFBundleName" comes before "CFBundleDisplayName"; a value that is
/// not text counts as missing, an empty text counts as a name.
PelkoCLIAppInfo readBundleInfo(const URL& bundleURL);

}  // namespace pelko
