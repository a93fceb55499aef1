// fs::isDeletableFile: whether the current user may remove an item, as the file manager answers it.
#pragma once

#include <string_view>

namespace pelko::fs {

/// True when the item exists and this process may unlink it: its folder (links resolved) is
/// writable and searchable for the effective user, and a sticky folder also needs the user to own
/// the item or the folder. Root may always.
bool isDeletableFile(std::string_view macPath);

}  // namespace pelko::fs
