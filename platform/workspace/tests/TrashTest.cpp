/*
 * Tests how items moved to the Trash are named, and the move itself. uniqueTrashDestination gets a
 * name and a predicate that says which names are taken. The cases show it counting up before the
 * last extension and shortening the name so the result stays within 255 bytes. trashItem runs
 * against files created in a testing::MacRoot and is checked for where each item lands, that
 * nothing already in the Trash is replaced, and that a link moves as a link.
 */
#include "platform/workspace/Trash.hpp"

#include "platform/fs/FileSystem.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

#include <set>

namespace pelko::platform {
namespace {

// The count starts at 2 and goes before the last dot only, so "archive.tar.gz" becomes
// "archive.tar 2.gz". A name without a dot just gets the suffix, and a free name comes back
// unchanged.
TEST(TrashTest, UniqueNamesCountUpBeforeTheExtensionFromTwo) {
    struct Case {
        const char* name;
        std::set<std::string> taken;
        const char* expected;
    };
    const Case cases[] = {
        {"Report.pdf", {}, "Report.pdf"},
        {"Report.pdf", {"Report.pdf"}, "Report 2.pdf"},
        {"Tool.app", {"Tool.app", "Tool 2.app"}, "Tool 3.app"},
        {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar 2.gz"},
        {"notes", {"notes"}, "notes 2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uniqueTrashDestination(c.name, [&](const std::string& n) { return c.taken.contains(n); }), c.expected)
            << c.name;
    }
}

TEST(TrashTest, UniqueNamesOfLongNamesFitInANameAndKeepTheirExtension) {
    // 251 + 4 = 255 bytes, the limit. Adding " 2" costs 2 bytes, so the stem drops to 249: 249 + 2
    // + 4 = 255.
    const std::string stem(251, 'a');  // with ".txt", 255 bytes
    // Each é is 2 bytes, so with "x" the name is 255 bytes. Cutting 2 bytes would land inside the
    // second é, so both it and "x" go: 250 + 2 + 2 = 254 bytes.
    const std::string accented = std::string(250, 'b') + "\u00E9\u00E9";  // 254 bytes, the last two characters two bytes each
    struct Case {
        const char* what;
        std::string name;
        std::set<std::string> taken;
        std::string expected;
    };
    // In the last case the stem "a" cannot give up 2 bytes. The whole name is cut as if it had no
    // extension: 2 + 251 + 2 = 255.
    const Case cases[] = {
        {"stem shortened", stem + ".txt", {stem + ".txt"}, std::string(249, 'a') + " 2.txt"},
        {"shortened again for a longer number", stem + ".txt", {stem + ".txt", std::string(249, 'a') + " 2.txt"},
         std::string(249, 'a') + " 3.txt"},
        {"no extension", std::string(255, 'n'), {std::string(255, 'n')}, std::string(253, 'n') + " 2"},
        {"never half a character", accented + "x", {accented + "x"}, std::string(250, 'b') + "\u00E9 2"},
        {"an extension that leaves no room", "a." + std::string(253, 'e'), {"a." + std::string(253, 'e')},
         "a." + std::string(251, 'e') + " 2"},
    };
    for (const auto& c : cases) {
        const auto name = uniqueTrashDestination(c.name, [&](const std::string& n) { return c.taken.contains(n); });
        EXPECT_EQ(name, c.expected) << c.what;
        // Checked apart from the exact match, so a wrong result is still caught if it goes over
        // the limit.
        EXPECT_LE(name.size(), 255u) << c.what;
    }
}

TEST(TrashTest, ItemsGoToTheHomeTrashWithoutReplacingAnything) {
    testing::MacRoot root;
    root.createFile("/Users/tester/Docs/a.txt", "first");
    root.createFile("/Users/tester/.Trash/a.txt", "already there");
    // The "./" segment still removes Docs/a.txt, and the clash in .Trash yields "a 2.txt" beside
    // the untouched older file.
    auto moved = trashItem("/Users/tester/Docs/./a.txt");
    ASSERT_TRUE(moved.ok()) << moved.error().description;
    EXPECT_EQ(*moved, "/Users/tester/.Trash/a 2.txt");
    EXPECT_EQ(root.readFile("/Users/tester/.Trash/a 2.txt"), "first");
    EXPECT_EQ(root.readFile("/Users/tester/.Trash/a.txt"), "already there");
    EXPECT_FALSE(fs::exists("/Users/tester/Docs/a.txt"));

    // The link points at a folder. Trashing it moves the link itself and leaves the folder in
    // place.
    root.createSymlink("/Users/tester/link", "/Users/tester/Docs");
    auto link = trashItem("/Users/tester/link");
    ASSERT_TRUE(link.ok());
    EXPECT_TRUE(fs::lstat(*link)->isSymbolicLink()) << "a link goes to the Trash as a link";
    EXPECT_TRUE(fs::isDirectory("/Users/tester/Docs"));
    EXPECT_FALSE(trashItem("/Users/tester/none").ok());
    // A path on the root's volume resolves to the home folder's Trash.
    EXPECT_EQ(trashDirectory("/Applications/Tool.app"), "/Users/tester/.Trash") << "the root's volume uses the home Trash";
}

TEST(TrashTest, ALongNameBesideItsNamesakeGoesToTheTrash) {
    testing::MacRoot root;
    // 251 + 4 = 255 bytes, so the real move needs the same 249-byte stem as the table above.
    const std::string name = std::string(251, 'L') + ".log";
    root.createFile("/Users/tester/Docs/" + name, "second");
    root.createFile("/Users/tester/.Trash/" + name, "first");
    auto moved = trashItem("/Users/tester/Docs/" + name);
    ASSERT_TRUE(moved.ok()) << moved.error().description;
    EXPECT_EQ(*moved, "/Users/tester/.Trash/" + std::string(249, 'L') + " 2.log");
    EXPECT_EQ(root.readFile(*moved), "second");
}

}  // namespace
}  // namespace pelko::platform
