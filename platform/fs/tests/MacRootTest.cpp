/*
 * Tests that a MacRoot points fs::root and HOME at a fresh host folder with a Mac layout while
 * alive, and restores both and removes that folder when destroyed. It also checks two builders on
 * that root: makeApp writes a bundle whose Info.plist holds the same values in XML and binary
 * form, and createTool writes an executable shell script.
 */
#include "testing/MacRoot.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/plist/PropertyList.hpp"
#include "testing/AppBuilder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace pelko::testing {
namespace {

TEST(MacRootTest, IsRemovedAndUndoneAtTheEnd) {
    const std::string rootBefore = fs::root();
    const char* homeBefore = std::getenv("HOME");
    std::string host;
    {
        MacRoot root;
        host = root.hostRoot();
        EXPECT_EQ(fs::root(), host);
        EXPECT_EQ(fs::homeDirectory(), "/Users/tester");
        EXPECT_TRUE(fs::isDirectory("/Users/tester"));
        EXPECT_TRUE(fs::isDirectory("/tmp"));
    }
    EXPECT_EQ(fs::root(), rootBefore);
    // getenv may return null, so both sides map null to "" first; a HOME unset before and after
    // compares equal.
    EXPECT_EQ(std::getenv("HOME") ? std::string(std::getenv("HOME")) : "", homeBefore ? std::string(homeBefore) : "");
    // With the root set to "/", the host path saved inside the scope is looked up as given, so
    // exists reports whether the MacRoot removed its folder.
    fs::ScopedRootOverride host0("/");
    EXPECT_FALSE(fs::exists(host, false));
}

TEST(MacRootTest, XmlAndBinaryInfoPlistsHoldTheSameValues) {
    MacRoot root;
    // The XML and binary bundles get different paths, so both stand side by side in the same root.
    for (bool binary : {false, true}) {
        AppSpec spec;
        spec.path = binary ? "/Applications/Bin.app" : "/Applications/Xml.app";
        spec.name = "Foo";
        spec.version = "1.2";
        spec.extra = {{"LSUIElement", true}, {"Count", 3}};
        spec.binaryPlist = binary;
        makeApp(root, spec);
        auto bytes = fs::readFile(spec.path + "/Contents/Info.plist");
        ASSERT_TRUE(bytes.ok());
        plist::Format format;
        auto value = plist::parse(*bytes, &format);
        ASSERT_TRUE(value.ok());
        EXPECT_EQ(format, binary ? plist::Format::binary : plist::Format::xml);
        EXPECT_EQ((*value)["CFBundleIdentifier"].asString(), "com.example.foo");
        EXPECT_EQ((*value)["CFBundleShortVersionString"].asString(), "1.2");
        EXPECT_EQ((*value)["LSUIElement"].asBool(), true);
        EXPECT_EQ((*value)["Count"].asInt64(), 3);
        EXPECT_EQ(fs::stat(spec.path + "/Contents/MacOS/Foo")->permissions(), 0755u);
    }
}

TEST(MacRootTest, ToolsAreExecutableScriptsAtMacPaths) {
    MacRoot root;
    root.createTool("/usr/sbin/pkgutil", "echo hello");
    auto text = fs::readFile("/usr/sbin/pkgutil");
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, "#!/bin/sh\necho hello\n");
    EXPECT_EQ(fs::lstat("/usr/sbin/pkgutil")->permissions(), 0755u);
}

}  // namespace
}  // namespace pelko::testing
