// platform::trashItem: moves an item into the current user's Trash, as the file manager does; and
// which folders are Trash folders.
#pragma once

#include "platform/fs/Result.hpp"
#include "platform/url/URL.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::platform {

/// "<volume>/.Trashes/<uid>": the user's Trash folder on a volume other than the home's.
std::string volumeTrashDirectory(std::string_view volumeMacPath, std::uint32_t userID);

/// The Trash folder for an item: "<home>/.Trash" for items in the home folder or on the root's
/// volume, "<volume>/.Trashes/<uid>" for items on another volume.
std::string trashDirectory(std::string_view itemMacPath);

/// The name in a Trash folder that an item takes: its own name when it is free, then "base 2.ext",
/// "base 3.ext", ...; each within the 255 bytes a name may take, the end of the base cut (whole
/// characters) where the number would not fit. `isTaken` asks the folder a caller has open, so the
/// names are tested in the very folder the item then moves into, whatever a path would lead to.
std::string uniqueTrashDestination(std::string_view itemName, const std::function<bool(const std::string&)>& isTaken);

/// Moves the item (never following it) into its Trash folder (created 0700 when missing) under a
/// unique name; the Mac path it now has.
fs::Result<std::string> trashItem(std::string_view itemMacPath);

/// The current user's Trash folders that exist: the home's ".Trash" and each volume's
/// ".Trashes/<uid>", standardized, sorted by path, each once. Without `volumes`, every mounted one.
std::vector<URL> trashFolderURLs(const std::vector<std::string>& volumes);
std::vector<URL> trashFolderURLs();

/// Whether the URL is a Trash folder or lies below one. Both sides have their parent folders'
/// links resolved and keep their last component: a linked home still matches, and a link outside
/// the Trash that points into it is not in the Trash. Without `trashFolders`, trashFolderURLs().
bool isInTrash(const URL& url, const std::vector<URL>& trashFolders);
bool isInTrash(const URL& url);

}  // namespace pelko::platform
