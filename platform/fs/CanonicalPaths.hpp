// fs::CanonicalPaths: the canonical form of many paths that share a few folders, each folder
// resolved once.
#pragma once

#include "platform/base/StringSet.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pelko::fs {

/// Gives what standardizing the result of resolveSymlinks gives (the path standardized as written
/// when its links loop): links resolved, a final link included, a missing tail kept as written.
/// A path's folder is resolved at its first use and remembered, so that each further path of the
/// folder costs one status call of its last component. Answers reflect the disk at the time a
/// folder was first asked about: keep one instance for one burst of paths, on one thread.
class CanonicalPaths {
public:
    CanonicalPaths();
    ~CanonicalPaths();
    CanonicalPaths(const CanonicalPaths&) = delete;
    CanonicalPaths& operator=(const CanonicalPaths&) = delete;

    std::string canonical(std::string_view macPath);

private:
    struct Folder {
        std::string canonical;  ///< its canonical path; empty when its links loop
        int descriptor = -1;    ///< held open when it exists, so its items are asked relative to it
    };
    void forget();

    /// Folders remembered at once; past it the memo starts again, so its descriptors stay few.
    static constexpr std::size_t kMaxFolders = 64;
    std::unordered_map<std::string, Folder, TransparentStringHash, std::equal_to<>> folders_;
};

}  // namespace pelko::fs
