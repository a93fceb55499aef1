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
/// folder costs one status call of its last component; a folder asked about often enough is listed
/// once instead, and its links are then known without a call (a large folder is listed only once
/// it has been asked about in proportion to its size). Answers reflect the disk at the time a
/// folder was first asked about: keep one instance for one burst of paths, on one thread.
class CanonicalPaths {
public:
    CanonicalPaths();
    ~CanonicalPaths();
    CanonicalPaths(const CanonicalPaths&) = delete;
    CanonicalPaths& operator=(const CanonicalPaths&) = delete;

    std::string canonical(std::string_view macPath);

    /// A folder's entries by name, with their types as listed.
    using Entries = std::unordered_map<std::string, unsigned char, TransparentStringHash, std::equal_to<>>;

private:
    /// Folders remembered at once, the folders above them included; past it the memo starts
    /// again, so its descriptors stay few.
    static constexpr std::size_t kMaxFolders = 128;
    /// A folder is listed at its second name, then at twice as many names each time it held too
    /// many entries to be worth reading: at most kEntriesPerName entries for every name asked.
    static constexpr std::size_t kFirstListing = 2;
    static constexpr std::size_t kEntriesPerName = 16;

    struct Folder {
        std::string canonical;  ///< its canonical path; empty when its links loop
        int descriptor = -1;    ///< held open when it exists, so its items are asked relative to it
        bool readable = false;  ///< whether `descriptor` lists it too (else it is O_PATH: no read permission)
        bool read = false;      ///< whether a listing has read through `descriptor` already
        std::size_t asked = 0;  ///< names asked about in it so far
        std::size_t listAt = kFirstListing;  ///< the count of names at which it is listed next
        bool listed = false;    ///< whether `entries` holds all of its entries
        Entries entries{};
    };
    void forget();
    /// The remembered folder at a plain absolute path (or "/"), resolved from its parent's entry.
    Folder& folderAt(std::string_view path);
    /// Its entries once it has been listed; lists it when it has been asked about often enough.
    static const Entries* listing(Folder& folder);
    static bool isLink(Folder& folder, std::string_view name);
    /// Whether the item `name` of `parent` is a link; when it is a folder, `descriptor` gets it
    /// opened (not followed), readable when `readable` says so.
    static bool openOrFindLink(Folder& parent, std::string_view name, int& descriptor, bool& readable);

    std::unordered_map<std::string, Folder, TransparentStringHash, std::equal_to<>> folders_;
};

}  // namespace pelko::fs
