/*
 * Tests the string-only path helpers: folding dots and slashes, splitting off components and
 * extensions, joining with one slash, the descendant test, the check for plain names, and package
 * extensions. No file system is touched.
 */
#include "platform/fs/Path.hpp"

#include <gtest/gtest.h>

namespace pelko::fs {
namespace {

TEST(PathTest, StandardizeFoldsDotsAndSlashes) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Absolute paths stop climbing at "/" ("/a/../../etc" gives "/etc"), but a relative path keeps
    // the extra "..": "a/../../b" gives "../b". Empty input stays empty.
    const Case cases[] = {
        {"/Users/a/./b/../c/", "/Users/a/c"},
        {"/a/../../etc", "/etc"},
        {"/..", "/"},
        {"//a//b/", "/a/b"},
        {"/", "/"},
        {"a/../../b", "../b"},
        {"./a/.", "a"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(standardizePath(c.in), c.out) << c.in;
        // `needsStandardizing` must be true exactly when `standardizePath` would change the
        // string.
        EXPECT_EQ(needsStandardizing(c.in), std::string(c.in) != c.out) << c.in;
    }
}

TEST(PathTest, ComponentsAndExtensions) {
    struct Case {
        const char* path;
        const char* last;
        const char* ext;
        const char* withoutExt;
        const char* parent;
    };
    // A trailing slash survives `deletingPathExtension` but not `lastPathComponent` or
    // `deletingLastPathComponent`. A leading or trailing dot alone gives no extension, and only
    // the last extension is removed ("a.tar.gz" gives "/a.tar").
    const Case cases[] = {
        {"/Applications/Foo.app", "Foo.app", "app", "/Applications/Foo", "/Applications"},
        {"/Applications/Foo.app/", "Foo.app", "app", "/Applications/Foo/", "/Applications"},
        {"/Users/a/.hidden", ".hidden", "", "/Users/a/.hidden", "/Users/a"},
        {"/Users/a/name.", "name.", "", "/Users/a/name.", "/Users/a"},
        {"/Users/a/.config.plist", ".config.plist", "plist", "/Users/a/.config", "/Users/a"},
        {"/a.tar.gz", "a.tar.gz", "gz", "/a.tar", "/"},
        {"/", "/", "", "/", "/"},
        {"name", "name", "", "name", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lastPathComponent(c.path), c.last) << c.path;
        EXPECT_EQ(pathExtension(c.path), c.ext) << c.path;
        EXPECT_EQ(deletingPathExtension(c.path), c.withoutExt) << c.path;
        EXPECT_EQ(deletingLastPathComponent(c.path), c.parent) << c.path;
    }
}

TEST(PathTest, AppendingUsesExactlyOneSlash) {
    EXPECT_EQ(appendingPathComponent("/", "Applications"), "/Applications");
    // Slashes on both sides collapse to one, and an empty base returns the component unchanged.
    EXPECT_EQ(appendingPathComponent("/a/", "/b"), "/a/b");
    EXPECT_EQ(appendingPathComponent("/a", "b/c"), "/a/b/c");
    EXPECT_EQ(appendingPathComponent("", "b"), "b");
    // The root stays as the first component "/", and a trailing slash adds no empty component.
    EXPECT_EQ(pathComponents("/Applications/Foo.app/"), (std::vector<std::string>{"/", "Applications", "Foo.app"}));
    EXPECT_EQ(pathComponents("/"), (std::vector<std::string>{"/"}));
}

// A prefix counts only at a slash boundary, so "/Users/anna" is not under "/Users/ann". A trailing
// slash on the ancestor is accepted, and a relative path is never under "/".
TEST(PathTest, DescendantTestUsesSlashBoundary) {
    EXPECT_TRUE(isSameOrDescendant("/Users/ann", "/Users/ann"));
    EXPECT_TRUE(isSameOrDescendant("/Users/ann/Library", "/Users/ann/"));
    EXPECT_FALSE(isSameOrDescendant("/Users/anna", "/Users/ann"));
    EXPECT_TRUE(isSameOrDescendant("/x", "/"));
    EXPECT_FALSE(isSameOrDescendant("/Users", "/Users/ann"));
    EXPECT_TRUE(isSameOrDescendant("/a/b", "/a/b"));
    EXPECT_TRUE(isSameOrDescendant("/a/b/c", "/a/b"));
    EXPECT_FALSE(isSameOrDescendant("/a/bc", "/a/b"));
    EXPECT_FALSE(isSameOrDescendant("/a", "/a/b"));
    EXPECT_TRUE(isSameOrDescendant("/a", "/"));
    EXPECT_FALSE(isSameOrDescendant("a", "/"));
}

TEST(PathTest, PlainComponentsRefuseTraversalAndSeparators) {
    using namespace std::string_view_literals;
    // Dots are fine anywhere except in a name that is exactly "." or "..".
    for (auto name : {"com.example.app"sv, "..."sv, "..x"sv, ".hidden"sv, "a b"sv, "x..y"sv}) {
        EXPECT_TRUE(isPlainComponent(name)) << name;
    }
    // The `sv` literal keeps the embedded NUL ("a\0b" has length 3), so a NUL inside a name is
    // refused along with slashes, ".", ".." and the empty name.
    for (auto name : {""sv, "."sv, ".."sv, "a/b"sv, "/"sv, "a/"sv, "a\0b"sv}) EXPECT_FALSE(isPlainComponent(name)) << name;
}

TEST(PathTest, PackageExtensionsIgnoreCase) {
    // Matching ignores case but must cover the whole extension: "apps" and "prefPanes" fail.
    for (const char* ext : {"app", "APP", "appex", "bundle", "framework", "plugin", "kext", "xpc", "pkg", "mpkg",
                            "prefPane", "PREFPANE"})
        EXPECT_TRUE(isPackageExtension(ext)) << ext;
    for (const char* ext : {"", "ap", "apps", "dmg", "plist", "prefPanes"}) EXPECT_FALSE(isPackageExtension(ext)) << ext;
    EXPECT_TRUE(hasPackageExtension("/Applications/Foo.App"));
    // A name made only of a leading dot and "app" has no extension, as in the path cases above, so
    // it is not a package.
    EXPECT_FALSE(hasPackageExtension("/Applications/.app"));
}

}  // namespace
}  // namespace pelko::fs
