// readBundleInfo: what the command line reports of an application bundle (name, id, version, build, path).
#pragma once

#include "cli/kit/PelkoCLIAppInfo.hpp"
#include "platform/url/URL.hpp"

#include <optional>

namespace pelko {

/// Never fails: an unreadable or damaged Info.plist leaves the name taken from the folder and no
/// identifier, version or build. "CFBundleName" comes before "CFBundleDisplayName"; a value that is
/// not text counts as missing, an empty text counts as a name.
PelkoCLIAppInfo readBundleInfo(const URL& bundleURL);

/// The same as told by the bundle's Info.plist; none when that is missing, unreadable or damaged.
std::optional<PelkoCLIAppInfo> readInfoPlistBundleInfo(const URL& bundleURL);
/// What the path alone tells: the folder's name without its extension, and the path.
PelkoCLIAppInfo bundleInfoNamedFromPath(const URL& bundleURL);

}  // namespace pelko
