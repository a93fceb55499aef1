// pelko::URL: a file URL (a Mac path plus whether it names a folder), the one URL type of the system.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko {

/// Equality and hashing follow the absolute text, as file URLs compare on the Mac: "/a" and "/a/"
/// differ; standardize (or compare paths) where that matters.
class URL {
public:
    /// The URL of "/" (a folder).
    URL();
    /// A file URL of an absolute Mac path (a relative one is taken from "/"); the path is kept as
    /// written apart from trailing slashes, which only mark a folder. Production code names the
    /// kind instead: URL::file(p), URL::folder(p).
    URL(std::string_view path, bool isDirectory);

    /// The URL of a file (anything but a folder) at a Mac path; no disk access.
    static URL file(std::string_view path) { return URL(path, false); }
    /// The URL of a folder at a Mac path; no disk access.
    static URL folder(std::string_view path) { return URL(path, true); }

    /// A file URL of a path: a trailing slash marks a folder; otherwise the disk is asked (through
    /// platform/fs, links followed) whether it is one.
    static URL fileURLWithPath(std::string_view path);
    static URL fileURLWithPath(std::string_view path, bool isDirectory) { return URL(path, isDirectory); }

    /// Parses "file://" URL text ("file:///Applications/My%20App.app/"); the host must be empty or
    /// "localhost". None for other schemes, bad escapes, NUL bytes, or a query or fragment.
    static std::optional<URL> parse(std::string_view text);

    /// The path without a trailing slash ("/" for the root), percent escapes decoded.
    const std::string& path() const noexcept { return path_; }
    /// "file://" + percent-escaped path, with a trailing slash for a folder.
    std::string absoluteString() const;
    bool hasDirectoryPath() const noexcept { return isDirectory_; }
    bool isFileURL() const noexcept { return true; }

    /// Lexically standardized: "." and ".." removed ("/Users/a/./b/../c/" gives "/Users/a/c").
    URL standardized() const;
    URL standardizedFileURL() const { return standardized(); }
    /// Links resolved inside the root (missing tail kept), then standardized; a path whose links
    /// loop comes back standardized, unresolved.
    URL resolvingSymlinksInPath() const;

    std::string lastPathComponent() const;
    /// No extension for ".hidden" or "name.".
    std::string pathExtension() const;
    URL deletingPathExtension() const;
    URL appendingPathExtension(std::string_view extension) const;
    /// Appends a component (which may hold "/"); a trailing slash on it marks a folder, as does
    /// isDirectory. No disk access.
    URL appendingPathComponent(std::string_view component, bool isDirectory = false) const;
    /// The parent folder (a folder URL); the root stays the root.
    URL deletingLastPathComponent() const;
    /// "/" then each component.
    std::vector<std::string> pathComponents() const;

    bool operator==(const URL& other) const noexcept {
        return isDirectory_ == other.isDirectory_ && path_ == other.path_;
    }
    bool operator!=(const URL& other) const noexcept { return !(*this == other); }
    /// Orders by path, then files before folders (for sorted containers).
    bool operator<(const URL& other) const noexcept {
        return path_ != other.path_ ? path_ < other.path_ : (!isDirectory_ && other.isDirectory_);
    }
    std::size_t hash() const noexcept;

private:
    std::string path_;
    bool isDirectory_ = true;
};

/// Percent-escapes a path for URL text (unreserved, sub-delimiters, ":", "@" and "/" stay).
std::string percentEncodePath(std::string_view path);
/// Decodes %XX escapes; none for a malformed escape.
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace pelko

template <>
struct std::hash<pelko::URL> {
    std::size_t operator()(const pelko::URL& url) const noexcept { return url.hash(); }
};
