// platform::trashItem: moves an item into the current user's Trash, as the file manager does.
#pragma once

#include "platform/fs/Result.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace pelko::platform {

/// The Trash folder for an item: "<home>/.Trash" for items in the home folder or on the root's
/// volume, "<volume>/.Trashes/<uid>" for items on another volume.
std::string trashDirectory(std::string_view itemMacPath);

/// The item's own name when it is free, then "base 2.ext", "base 3.ext", ...
std::string uniqueTrashName(std::string_view itemName, const std::function<bool(const std::string&)>& isTaken);

/// Moves the item (never following it) into its Trash folder (created 0700 when missing) under a
/// unique name; the Mac path it now has.
fs::Result<std::string> trashItem(std::string_view itemMacPath);

}  // namespace pelko::platform
