/*
 * Checks URL's lexical path handling, parsing, escaping, equality and hashing, and, through a
 * testing::MacRoot, the calls that consult the disk.
 */
#include "platform/url/URL.hpp"

#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace pelko {
namespace {

TEST(URLTest, StandardizingIsLexical) {
    URL url("/Users/a/./b/../c/", true);
    EXPECT_EQ(url.standardized().path(), "/Users/a/c");
    EXPECT_TRUE(url.standardized().hasDirectoryPath());
    // ".." above the root stays at the root, so "/a/../../etc" gives "/etc".
    EXPECT_EQ(URL("/a/../../etc", false).standardized().path(), "/etc");
}

TEST(URLTest, ParsesFileURLText) {
    struct Case {
        const char* text;
        std::optional<std::string> path;
        bool directory;
    };
    // An empty path means parse must fail; directory is then unused.
    const Case cases[] = {
        {"file:///Applications/My%20App.app/", "/Applications/My App.app", true},
        {"file://localhost/tmp/x", "/tmp/x", false},
        {"FILE:///", "/", true},
        {"file:///caf%C3%A9", "/caf\xC3\xA9", false},
        {"http://example.com/a", std::nullopt, false},
        {"file://otherhost/a", std::nullopt, false},
        {"file:///bad%2", std::nullopt, false},
        {"file:///nul%00x", std::nullopt, false},
        {"file:///a?b", std::nullopt, false},
        {"/plain/path", std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto url = URL::parse(c.text);
        // The assert stops the test at the first case whose success or failure is wrong, naming
        // its text.
        ASSERT_EQ(url.has_value(), c.path.has_value()) << c.text;
        if (!url) continue;
        EXPECT_EQ(url->path(), *c.path) << c.text;
        EXPECT_EQ(url->hasDirectoryPath(), c.directory) << c.text;
    }
}

TEST(URLTest, AbsoluteStringEscapesAndMarksFolders) {
    EXPECT_EQ(URL("/Applications/My App.app", true).absoluteString(), "file:///Applications/My%20App.app/");
    // '%', '#' and '?' are outside the allowed set and escape as %25, %23 and %3F.
    EXPECT_EQ(URL("/a/100%#?", false).absoluteString(), "file:///a/100%25%23%3F");
    EXPECT_EQ(URL("/caf\xC3\xA9", false).absoluteString(), "file:///caf%C3%A9");
    EXPECT_EQ(URL().absoluteString(), "file:///");
    // Each path, including a literal '%' and a multibyte character, survives escaping and parsing
    // back.
    for (const char* p : {"/a b/c%d", "/x/\xE2\x9C\x93", "/"}) {
        URL u(p, false);
        EXPECT_EQ(URL::parse(u.absoluteString())->path(), u.path()) << p;
    }
}

TEST(URLTest, ComponentsAndExtensions) {
    URL app("/Applications/Foo.app", true);
    EXPECT_EQ(app.lastPathComponent(), "Foo.app");
    EXPECT_EQ(app.pathExtension(), "app");
    EXPECT_EQ(app.deletingPathExtension().path(), "/Applications/Foo");
    EXPECT_EQ(app.deletingLastPathComponent().absoluteString(), "file:///Applications/");
    EXPECT_EQ(URL("/Users/a/.hidden", false).pathExtension(), "");
    EXPECT_EQ(URL("/Users/a/name.", false).pathExtension(), "");
    EXPECT_EQ(app.appendingPathComponent("Contents/Info.plist").absoluteString(),
              "file:///Applications/Foo.app/Contents/Info.plist");
    EXPECT_TRUE(app.appendingPathComponent("Contents", true).hasDirectoryPath());
    EXPECT_TRUE(app.appendingPathComponent("Contents/").hasDirectoryPath());
    EXPECT_EQ(URL("/a", false).appendingPathExtension("plist").path(), "/a.plist");
    EXPECT_EQ(app.pathComponents(), (std::vector<std::string>{"/", "Applications", "Foo.app"}));
    EXPECT_EQ(URL().deletingLastPathComponent().path(), "/");
}

TEST(URLTest, EqualityFollowsTheAbsoluteText) {
    // The trailing slash is trimmed on construction, so both hold the same path and flag.
    EXPECT_EQ(URL("/a/b", true), URL("/a/b/", true));
    EXPECT_NE(URL("/a/b", true), URL("/a/b", false));
    // Paths are compared as written; "." is not removed without standardized.
    EXPECT_NE(URL("/a/./b", false), URL("/a/b", false));
    // The duplicate file URL collapses, while the folder at the same path stays distinct, leaving
    // two.
    std::unordered_set<URL> set{URL("/a", false), URL("/a", false), URL("/a", true)};
    EXPECT_EQ(set.size(), 2u);
}

TEST(URLTest, DiskBackedConstructionAndLinkResolution) {
    testing::MacRoot root;
    root.createFile("/Other/Linked.app/Contents/Info.plist");
    root.createSymlink("/Applications/Link.app", "/Other/Linked.app");
    // Without a trailing slash the disk decides: the folder holding the created file is a folder,
    // the file is not, and a missing path is not.
    EXPECT_TRUE(URL::fileURLWithPath("/Other/Linked.app").hasDirectoryPath());
    EXPECT_FALSE(URL::fileURLWithPath("/Other/Linked.app/Contents/Info.plist").hasDirectoryPath());
    EXPECT_FALSE(URL::fileURLWithPath("/Missing").hasDirectoryPath());
    // The "." is removed and the link is replaced by its target, while the folder flag is kept
    // from the input.
    URL resolved = URL("/Applications/./Link.app", true).resolvingSymlinksInPath();
    EXPECT_EQ(resolved.path(), "/Other/Linked.app");
    EXPECT_TRUE(resolved.hasDirectoryPath());
}

}  // namespace
}  // namespace pelko
