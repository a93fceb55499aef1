// parseSteamLibraryFolderPaths: the library folders named in the text of Steam's
// "libraryfolders.vdf".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelko {

/// Of each line (split at line feeds) the quoted tokens count: a key "path" with a non-empty
/// value, or a decimal key whose value holds "/" or "\", names a library. Values are kept exactly
/// as written, in file order, duplicates included.
std::vector<std::string> parseSteamLibraryFolderPaths(std::string_view text);

}  // namespace pelko
