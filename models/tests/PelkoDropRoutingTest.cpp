/*
 * Checks PelkoDropRouting::classify. It normalises each dropped URL by resolving symbolic links
 * and then standardising "." and "..". It drops repeats, keeping the first occurrence, and splits
 * the results into app URLs and other file URLs. An item counts as an app only by a
 * case-insensitive ".app" extension, whether or not it is a directory. A link to anything else is
 * kept as the link, with only its parent folders resolved. Each test lays out its items under a
 * testing::MacRoot before classifying.
 */
#include "models/PelkoDropRouting.hpp"
#include "testing/MacRoot.hpp"
#include "testing/URLPaths.hpp"

#include <gtest/gtest.h>

namespace pelko {
namespace {

using testing::pathsOf;

using Paths = std::vector<std::string>;

TEST(PelkoDropRoutingTest, SplitsNormalisedItemsByExtensionFirstOccurrenceWinning) {
    testing::MacRoot root;
    root.createDirectory("/Drop/Foo.APP");
    root.createDirectory("/Drop/Bar.app");
    root.createFile("/Drop/Foo.app.zip");
    root.createFile("/Drop/noext");
    root.createFile("/Drop/Plain.App", "not a bundle");
    root.createSymlink("/Users/tester/Desktop/FooLink", "/Drop/Foo.APP");
    root.createSymlink("/Users/tester/Desktop/DropLink", "/Drop");

    // Trace: FooLink resolves to /Drop/Foo.APP, which is already listed, so it is dropped.
    // DropLink/./noext becomes /Drop/noext, a repeat. "Bar.app/" loses its slash. "Foo.app.zip"
    // ends in ".zip", so it is a file. "Plain.App" is a plain file but still counts as an app.
    const auto routing = PelkoDropRouting::classify({
        URL::folder("/Drop/Foo.APP"),
        URL::file("/Users/tester/Desktop/FooLink"),
        URL::file("/Drop/Foo.app.zip"),
        URL::file("/Drop/noext"),
        URL::folder("/Drop/Bar.app/"),
        URL::file("/Users/tester/Desktop/DropLink/./noext"),
        URL::file("/Drop/Plain.App"),
    });
    EXPECT_EQ(pathsOf(routing.appURLs), (Paths{"/Drop/Foo.APP", "/Drop/Bar.app", "/Drop/Plain.App"}));
    EXPECT_EQ(pathsOf(routing.fileURLs), (Paths{"/Drop/Foo.app.zip", "/Drop/noext"}));
    // The entry equals the folder form of the URL, so the routed item is the resolved target and
    // not the link's URL.
    EXPECT_EQ(routing.appURLs[0], URL::folder("/Drop/Foo.APP")) << "the normalised URL, not the link";
}

// Drop routing resolves links before it standardizes: a ".." after a link climbs out of the
// link's target, the way the kernel reads the path.
TEST(PelkoDropRoutingTest, ResolvesLinksBeforeStandardizing) {
    testing::MacRoot root;
    root.createDirectory("/Drop/Sub");
    root.createDirectory("/Drop/Bar.app");
    root.createSymlink("/Users/tester/Desktop/Inner", "/Drop/Sub");
    // Inner resolves to /Drop/Sub first, so "../Bar.app" gives /Drop/Bar.app, a repeat of the
    // second item. "../.." climbs from /Drop/Sub to "/", and "./x" then collapses to /Drop/Sub/x.
    const auto routing = PelkoDropRouting::classify({
        URL::folder("/Users/tester/Desktop/Inner/../Bar.app"),
        URL::folder("/Drop/Bar.app"),
        URL::file("/Users/tester/Desktop/Inner/../../Drop/Sub/./x"),
    });
    EXPECT_EQ(pathsOf(routing.appURLs), (Paths{"/Drop/Bar.app"})) << "the second drop is the same item";
    EXPECT_EQ(pathsOf(routing.fileURLs), (Paths{"/Drop/Sub/x"}));
}

TEST(PelkoDropRoutingTest, ALinkToAnythingButAnAppStaysTheLink) {
    testing::MacRoot root;
    root.createDirectory("/Drop/Foo.app");
    root.createFile("/Drop/notes.txt");
    root.createDirectory("/Drop/Folder");
    root.createSymlink("/Users/tester/Desktop/AppLink", "/Drop/Foo.app");
    root.createSymlink("/Users/tester/Desktop/notes.txt", "/Drop/notes.txt");
    root.createSymlink("/Users/tester/Desktop/FolderLink", "/Drop/Folder");
    root.createSymlink("/Users/tester/Shelf", "/Users/tester/Desktop");
    // Shelf resolves to Desktop, so Shelf/notes.txt becomes the Desktop link and comes first; the
    // later direct drop of that link is a repeat. FolderLink points at a folder and not an app, so
    // it stays the link.
    const auto routing = PelkoDropRouting::classify({
        URL::file("/Users/tester/Desktop/AppLink"),
        URL::file("/Users/tester/Shelf/notes.txt"),
        URL::file("/Drop/notes.txt"),
        URL::file("/Users/tester/Desktop/FolderLink"),
        URL::file("/Users/tester/Desktop/notes.txt"),
    });
    EXPECT_EQ(pathsOf(routing.appURLs), (Paths{"/Drop/Foo.app"})) << "a link to an app is the app";
    EXPECT_EQ(pathsOf(routing.fileURLs),
              (Paths{"/Users/tester/Desktop/notes.txt", "/Drop/notes.txt", "/Users/tester/Desktop/FolderLink"}))
        << "the links themselves, their parent folders resolved; the same link through another folder once";
}

TEST(PelkoDropRoutingTest, EmptyDropAndMissingItems) {
    testing::MacRoot root;
    // No input gives a default-constructed routing with both lists empty.
    EXPECT_EQ(PelkoDropRouting::classify({}), PelkoDropRouting{});
    // Items that are gone keep their (standardized) path; nothing on disk decides the kind.
    const auto routing = PelkoDropRouting::classify({URL::folder("/gone/./Old.app"), URL::folder("/gone/Old.app")});
    // "/gone/./Old.app" standardises to "/gone/Old.app", so the second item is a repeat even
    // though neither exists.
    EXPECT_EQ(pathsOf(routing.appURLs), (Paths{"/gone/Old.app"}));
    EXPECT_TRUE(routing.fileURLs.empty());
}

}  // namespace
}  // namespace pelko
