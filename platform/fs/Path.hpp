// Pure path arithmetic on Mac paths: standardizing, components, extensions, package folders.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::fs {

/// Lexical standardizing: drops "." and empty components, folds ".." into its parent (never above
/// "/" for an absolute path) and removes trailing slashes: "/Users/a/./b/../c/" gives "/Users/a/c".
std::string standardizePath(std::string_view path);

/// Whether standardizePath would change the path (cheap test, no allocation).
bool needsStandardizing(std::string_view path) noexcept;

/// The part after the last "/" once trailing slashes are removed; "/" for "/", "" for "".
std::string_view lastPathComponent(std::string_view path) noexcept;

/// The last component's text after its last dot; none for ".hidden", "name." or "name".
std::string_view pathExtension(std::string_view path) noexcept;

/// The path without ".<extension>" of its last component (unchanged when there is no extension).
std::string deletingPathExtension(std::string_view path);

/// The path with its last component removed: "/a/b" gives "/a", "/a" and "/" give "/".
std::string deletingLastPathComponent(std::string_view path);

/// path + "/" + component with exactly one slash between them.
std::string appendingPathComponent(std::string_view path, std::string_view component);
/// The same, in place.
void appendPathComponent(std::string& path, std::string_view component);

/// The name an item takes as the n-th of its name (n from 2) where its own is taken: " n" before
/// its extension, "Report.pdf" giving "Report 2.pdf". It fits in the 255 bytes a name may take:
/// a long name loses the end of its stem (whole characters), and an extension too long to leave
/// room for any stem is taken as part of the stem.
std::string numberedName(std::string_view name, std::uint64_t n);

/// "/", then each non-empty component: "/Applications/Foo.app" gives {"/", "Applications", "Foo.app"}.
std::vector<std::string> pathComponents(std::string_view path);

/// Whether `path` is `ancestor` or lies below it, with a "/" boundary ("/Users/anna" is not in
/// "/Users/ann"). Both are taken as they are; standardize first where that matters.
bool isSameOrDescendant(std::string_view path, std::string_view ancestor) noexcept;

/// Whether outside text (a bundle identifier, an app or group name) can stand as exactly one path
/// component: not empty, not "." or "..", and without "/" or NUL.
bool isPlainComponent(std::string_view name) noexcept;

/// A name starting with "." is hidden.
inline bool isHiddenName(std::string_view name) noexcept { return !name.empty() && name.front() == '.'; }

/// app, appex, bundle, framework, plugin, kext, xpc, pkg, mpkg, prefPane (case-insensitive).
bool isPackageExtension(std::string_view extension) noexcept;

/// Whether the path's last component carries a package extension (folders only are packages;
/// callers check the type).
inline bool hasPackageExtension(std::string_view path) noexcept { return isPackageExtension(pathExtension(path)); }

}  // namespace pelko::fs
