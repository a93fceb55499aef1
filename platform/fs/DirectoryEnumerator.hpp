// fs::DirectoryEnumerator: walks a folder's contents (deep or one level), reporting Mac paths.
#pragma once

#include "platform/fs/FileStatus.hpp"
#include "platform/fs/Result.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace pelko::fs {

struct DirectoryEnumeratorOptions {
    bool recursive = true;
    bool skipsHiddenFiles = false;         ///< names starting with "." are neither reported nor entered
    bool skipsPackageDescendants = false;  ///< package folders are reported but not entered
    /// Called with the Mac path that failed and the error; true carries on, false stops. Without
    /// a handler the enumeration carries on.
    std::function<bool(const std::string& macPath, const platform::Error& error)> errorHandler{};
};

/// Entries come in sorted order, each folder's entries right after the folder (pre-order). Links
/// are reported, never followed; the starting folder is followed if it is a link.
class DirectoryEnumerator {
public:
    struct Entry {
        std::string path;  ///< Mac path: the starting path (standardized) + "/" + relative path
        std::string_view name;  ///< last component of path
        FileType type = FileType::unknown;  ///< from the listing (lstat when the listing does not say)
        std::size_t depth = 0;  ///< 1 for a direct child of the starting folder
        bool isDirectory() const noexcept { return type == FileType::directory; }
    };

    DirectoryEnumerator(std::string_view macPath, DirectoryEnumeratorOptions options = {});
    ~DirectoryEnumerator();
    DirectoryEnumerator(DirectoryEnumerator&&) noexcept;
    DirectoryEnumerator& operator=(DirectoryEnumerator&&) noexcept;

    /// The next entry, or null at the end. The entry stays valid until the next call.
    const Entry* next();
    /// Do not enter the folder last returned by next().
    void skipDescendants();
    /// lstat facts of the entry last returned by next() (one statx relative to its folder).
    Result<FileStatus> status() const;
    /// Whether any error was met (reported to the handler or not).
    bool hadError() const noexcept;

private:
    struct State;
    std::unique_ptr<State> s_;
};

/// For tests only: called with a folder's Mac path each time an enumeration has listed it, before
/// any of its entries is reported, so that a test can change the folder between listing and looking.
using DirectoryListedObserver = void (*)(const std::string& folderMacPath);
/// Null (what a program runs with) observes nothing.
void setDirectoryListedObserver(DirectoryListedObserver observer) noexcept;

}  // namespace pelko::fs
