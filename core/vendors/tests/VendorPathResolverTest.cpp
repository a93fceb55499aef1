/*
 * Checks VendorPathResolver against a fake Mac root whose home is /Users/ann. The fixture creates
 * a few cache, dot and Library entries, and its resolve helper turns the resolver's URLs into path
 * strings for comparison. The table test shows how a pattern becomes results. A leading tilde or a
 * relative pattern starts at home, and repeated and trailing slashes collapse. Results come back
 * in name order with duplicates across patterns dropped. Blank, root-only or missing patterns give
 * nothing. A second test calls matchingChildren directly for one folder level.
 */
#include "core/vendors/VendorPathResolver.hpp"

#include "testing/MacRoot.hpp"
#include "testing/URLPaths.hpp"

#include <gtest/gtest.h>

namespace pelko {
namespace {

using testing::pathsOf;

class VendorPathResolverTest : public ::testing::Test {
protected:
    VendorPathResolverTest() : root_(testing::MacRootOptions{.home = "/Users/ann"}) {
        root_.createDirectory("/Users/ann/Library/Caches/com.acme.sync");
        root_.createDirectory("/Users/ann/Library/Caches/com.acme.editor");
        root_.createDirectory("/Users/ann/Library/Caches/com.other.app");
        root_.createDirectory("/Users/ann/.acme-cache");
        root_.createDirectory("/Users/ann/Library/AcmeOne/Data");
        root_.createDirectory("/Users/ann/Library/.AcmeHidden/Data");
        root_.createFile("/Users/ann/Library/AcmeNotes");
        // Outside home; reached only by the absolute pattern written with doubled and trailing
        // slashes.
        root_.createFile("/Library/Preferences/com.acme.plist");
    }

    std::vector<std::string> resolve(std::vector<std::string> patterns) {
        return pathsOf(VendorPathResolver::resolve(patterns, home_));
    }

    testing::MacRoot root_;
    URL home_{"/Users/ann", true};
};

// In the last case both spellings name one folder; only the first, with its . component kept as
// written, is returned.
TEST_F(VendorPathResolverTest, ResolvesPatternsComponentByComponent) {
    const struct {
        std::vector<std::string> patterns;
        std::vector<std::string> expected;
    } cases[] = {
        {{"~/Library/Caches/com.acme.*"},
         {"/Users/ann/Library/Caches/com.acme.editor", "/Users/ann/Library/Caches/com.acme.sync"}},
        {{"~/Library/Caches/com.acme.*", "/Users/ann/Library/Caches/com.acme.*", "~/Library/Caches/com.acme.*"},
         {"/Users/ann/Library/Caches/com.acme.editor", "/Users/ann/Library/Caches/com.acme.sync"}},
        {{"~/.acme*"}, {"/Users/ann/.acme-cache"}},
        // Hidden entries and files are not walked through by a wildcard folder component.
        {{"~/Library/Acme*/Data"}, {"/Users/ann/Library/AcmeOne/Data"}},
        {{"~/Library/Acme*"}, {"/Users/ann/Library/AcmeNotes", "/Users/ann/Library/AcmeOne"}},
        // Wildcards compare names exactly as written on disk.
        {{"~/Library/Caches/Com.Acme.*"}, {}},
        {{"Library/Caches/com.acme.sync"}, {"/Users/ann/Library/Caches/com.acme.sync"}},
        {{"//Library///Preferences/com.acme.plist/"}, {"/Library/Preferences/com.acme.plist"}},
        {{"~"}, {"/Users/ann"}},
        {{"/"}, {}},
        {{""}, {}},
        {{"~/Library/Missing/*/x"}, {}},
        {{"~/Library/Caches/./com.acme.sync", "~/Library/Caches/com.acme.sync"},
         {"/Users/ann/Library/Caches/./com.acme.sync"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve(c.patterns), c.expected) << ::testing::PrintToString(c.patterns);
    }
}

TEST_F(VendorPathResolverTest, LastWildcardComponentTakesFilesAndFolders) {
    // With the last argument true, files count as well as folders, and each URL records whether it
    // is a directory; a file given as the parent yields no children.
    const auto urls = VendorPathResolver::matchingChildren(URL::folder("/Users/ann/Library"), "Acme*", true);
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls[0].path(), "/Users/ann/Library/AcmeNotes");
    EXPECT_FALSE(urls[0].hasDirectoryPath());
    EXPECT_EQ(urls[1].path(), "/Users/ann/Library/AcmeOne");
    EXPECT_TRUE(urls[1].hasDirectoryPath());
    EXPECT_TRUE(VendorPathResolver::matchingChildren(URL::file("/Users/ann/Library/AcmeNotes"), "*", true).empty());
}

}  // namespace
}  // namespace pelko
