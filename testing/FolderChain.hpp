// testing::createFolderChain: a chain of folders deeper than any path may be long, built through
// platform/fs with short paths only. Header-only, so the benchmarks use it too.
#pragma once

#include "platform/fs/FileSystem.hpp"

#include <optional>
#include <string>

namespace pelko::testing {

/// Makes `top` (a Mac path that must not exist yet) the outermost of `depth` folders, each inner one
/// named "d" inside the one before, with a file "f" beside each inner folder when `fileBeside`.
/// Built from the bottom up by moving the chain into a fresh folder, so no path used is longer
/// than `top` plus a few characters. False when a step fails.
inline bool createFolderChain(const std::string& top, int depth, bool fileBeside) {
    const std::string spare = top + ".next";
    const fs::CreateDirectoryOptions single{.withIntermediateDirectories = false, .mode = std::nullopt};
    if (!fs::createDirectory(top, single)) return false;
    for (int level = 1; level < depth; ++level) {
        if (!fs::createDirectory(spare, single)) return false;
        if (fileBeside && !fs::writeFile(spare + "/f", "x", {.atomic = false, .mode = 0644})) return false;
        if (!fs::move(top, spare + "/d")) return false;
        if (!fs::move(spare, top)) return false;
    }
    return true;
}

}  // namespace pelko::testing
