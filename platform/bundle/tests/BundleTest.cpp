/*
 * Builds app folders under a testing::MacRoot, either with testing::makeApp or as raw files, then
 * opens them with Bundle::open. The tests check that XML and binary Info.plists read alike, and
 * that folders without a readable dictionary plist open as none. They also cover the name
 * fallbacks, the refusal of executable and resource names that step outside the bundle, flat
 * bundles under both layouts, and the way ScopedMainBundleOverride stands in for the main bundle.
 */
#include "platform/bundle/Bundle.hpp"

#include <gtest/gtest.h>

#include "platform/plist/PropertyList.hpp"
#include "testing/AppBuilder.hpp"
#include "testing/HostileFiles.hpp"
#include "testing/MacRoot.hpp"
#include "testing/Unprivileged.hpp"

namespace pelko::platform {
namespace {

// Only the path is set; every other field keeps AppSpec's defaults, which later expectations such
// as the identifier and executable name depend on.
testing::AppSpec app(std::string path) {
    testing::AppSpec spec;
    spec.path = std::move(path);
    return spec;
}

TEST(BundleTest, XMLAndBinaryInfoPlistsReadTheSameValues) {
    testing::MacRoot root;
    // Each encoding gets its own app path, so a pass can only succeed by reading the plist it just
    // wrote.
    for (bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "xml");
        const std::string path = binary ? "/Applications/Bin.app" : "/Applications/Xml.app";
        auto spec = app(path);
        spec.name = "Foo";
        spec.displayName = "Foo Pro";
        spec.version = "1.3.0";
        // A bool and a negative integer check that values other than strings keep their type
        // through both encodings.
        spec.extra = {{"LSUIElement", true}, {"Count", std::int64_t{-3}}};
        spec.binaryPlist = binary;
        testing::makeApp(root, spec);
        const auto bundle = Bundle::open(URL::folder(path));
        ASSERT_TRUE(bundle);
        EXPECT_FALSE(bundle->isFlat());
        EXPECT_EQ(bundle->bundleIdentifier(), "com.example.foo");
        EXPECT_EQ(bundle->shortVersionString(), "1.3.0");
        EXPECT_EQ(bundle->name(BundleNamePreference::displayName), "Foo Pro");
        EXPECT_EQ(bundle->object("LSUIElement").asBool(), true);
        EXPECT_EQ(bundle->object("Count").asInt64(), -3);
        // object() on a key that is not there gives the null value rather than failing.
        EXPECT_TRUE(bundle->object("Missing").isNull());
        ASSERT_TRUE(bundle->executableURL());
        // A bundle with Contents/Info.plist is not flat, so its executable lies under
        // Contents/MacOS.
        EXPECT_EQ(bundle->executableURL()->path(), path + "/Contents/MacOS/Foo");
        EXPECT_EQ(bundle->bundleURL().path(), path);
        EXPECT_TRUE(bundle->bundleURL().hasDirectoryPath());
    }
}

TEST(BundleTest, TextThatIsNotUTF8CostsTheAppNothingButThatText) {
    // One Latin-1 byte in the copyright: the identifier and the version are still the app's.
    testing::MacRoot root;
    testing::BinaryPlist binary;
    const auto top = binary.next();
    // The dictionary pairs the next six object references as three key/value entries, matching the
    // six strings added below in that order.
    binary.dictionary({{top + 1, top + 2}, {top + 3, top + 4}, {top + 5, top + 6}});
    for (const char* text : {"CFBundleIdentifier", "com.example.foo", "CFBundleShortVersionString", "1.3.0",
                             "NSHumanReadableCopyright", "\xA9 2024 Example"}) {
        binary.ascii(text);
    }
    const std::string files[] = {
        "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>com.example.foo</string>"
        "<key>CFBundleShortVersionString</key><string>1.3.0</string>"
        "<key>NSHumanReadableCopyright</key><string>\xA9 2024 Example</string></dict></plist>",
        binary.bytes(top),
    };
    for (const auto& file : files) {
        // Both forms are written to the same path in turn, and each is opened right after it is
        // written.
        root.createFile("/Applications/Foo.app/Contents/Info.plist", file);
        const auto bundle = Bundle::open(URL::folder("/Applications/Foo.app"));
        ASSERT_TRUE(bundle);
        EXPECT_EQ(bundle->bundleIdentifier(), "com.example.foo");
        EXPECT_EQ(bundle->shortVersionString(), "1.3.0");
        EXPECT_EQ(bundle->object("NSHumanReadableCopyright").asString(), "\uFFFD 2024 Example");
    }
}

TEST(BundleTest, FoldersThatAreNoBundleOpenAsNone) {
    testing::MacRoot root;
    root.createDirectory("/Applications/Empty.app/Contents");
    root.createFile("/Applications/Garbage.app/Contents/Info.plist", "not a plist");
    root.createFile("/Applications/Array.app/Contents/Info.plist",
                    "<plist version=\"1.0\"><array><string>x</string></array></plist>");
    root.createDirectory("/Applications/DirPlist.app/Contents/Info.plist");
    root.createFile("/Applications/File.app", "just a file");
    // Each folder fails a different check: no plist at all, an unparsable plist, an array root, a
    // plist path that is a directory, a plain file instead of a folder, and nothing there.
    for (const char* path : {"/Applications/Empty.app", "/Applications/Garbage.app", "/Applications/Array.app",
                             "/Applications/DirPlist.app", "/Applications/File.app", "/Applications/Missing.app"}) {
        EXPECT_FALSE(Bundle::open(URL::folder(path))) << path;
    }
}

TEST(BundleTest, UnreadableInfoPlistOpensAsNone) {
    testing::MacRoot root({.traversable = true});
    testing::makeApp(root, app("/Applications/Locked.app"));
    // Mode 0000 removes every permission bit. The opens run unprivileged because root would read
    // the file regardless.
    root.setMode("/Applications/Locked.app/Contents/Info.plist", 0000);
    testing::makeApp(root, app("/Applications/Open.app"));
    testing::runUnprivileged([] {
        EXPECT_TRUE(Bundle::open(URL::folder("/Applications/Open.app")));
        EXPECT_FALSE(Bundle::open(URL::folder("/Applications/Locked.app")));
    });
}

TEST(BundleTest, NameFallsBackAndExecutableNamesMustBePlain) {
    testing::MacRoot root;
    struct Case {
        std::string displayName;
        std::string name;
        std::string executable;
        std::string expectedName;
        bool hasExecutable;
    };
    // An empty name field yields no usable entry: case 1 falls to "Plain", and case 2, with
    // neither name, falls to the folder name.
    const Case cases[] = {
        {"", "Plain", "Tool", "Plain", true},
        {"", "", "Tool", "Case 2", true},
        {"", "", "../../../usr/bin/evil", "Case 3", false},
        {"", "", "..", "Case 4", false},
        {"", "", "", "Case 5", false},
    };
    int index = 0;
    for (const auto& c : cases) {
        // For case 2 the path is "/Applications/Case 2.app", and folderName strips ".app", giving
        // the expected "Case 2".
        const std::string path = "/Applications/Case " + std::to_string(++index) + ".app";
        SCOPED_TRACE(path);
        auto spec = app(path);
        spec.name = c.name;
        spec.displayName = c.displayName;
        // Written as a plain entry, so the builder makes no file from a hostile name.
        spec.executable.clear();
        // An empty executable writes no CFBundleExecutable key at all (case 5), while cases 3 and
        // 4 write a name that executableURL must refuse.
        if (!c.executable.empty()) spec.extra = {{"CFBundleExecutable", c.executable}};
        testing::makeApp(root, spec);
        const auto bundle = Bundle::open(URL::folder(path));
        ASSERT_TRUE(bundle);
        EXPECT_EQ(bundle->name(BundleNamePreference::displayName), c.expectedName);
        EXPECT_EQ(bundle->executableURL().has_value(), c.hasExecutable);
    }
    // A display name that is not text falls back to the bundle name.
    auto odd = app("/Applications/Odd.app");
    odd.name = "Odd Name";
    // A bool display name gives no string, so name() moves on to CFBundleName.
    odd.extra = {{"CFBundleDisplayName", true}};
    testing::makeApp(root, odd);
    EXPECT_EQ(Bundle::open(URL::folder("/Applications/Odd.app"))->name(BundleNamePreference::displayName), "Odd Name");
}

TEST(BundleTest, FlatBundlesAndResources) {
    testing::MacRoot root;
    // With Info.plist at the folder's top and no Contents folder, open falls back to the flat
    // form.
    root.createFile("/Library/Plug/Info.plist", *plist::writeXML(plist::Value(plist::Value::Dictionary{
                                                   {"CFBundleIdentifier", "com.example.plug"}, {"CFBundleExecutable", "plug"}})));
    root.createFile("/Library/Plug/vendors/index.json", "{}");
    const auto flat = Bundle::open(URL::folder("/Library/Plug"));
    ASSERT_TRUE(flat);
    EXPECT_TRUE(flat->isFlat());
    EXPECT_EQ(flat->executableURL()->path(), "/Library/Plug/plug");
    EXPECT_EQ(flat->urlForResource("index", "json", "vendors")->path(), "/Library/Plug/vendors/index.json");
    // A flat bundle's resource folder is the bundle itself, and index.json lies only in vendors,
    // so nothing matches at the top.
    EXPECT_FALSE(flat->urlForResource("index", "json"));
    // The ".." component is refused even though this path would lead back inside the bundle.
    EXPECT_FALSE(flat->urlForResource("index", "json", "../Plug/vendors"));
    // contentsOnly never considers a top-level Info.plist, so the flat bundle does not open.
    EXPECT_FALSE(Bundle::open(URL::folder("/Library/Plug"), Bundle::Layout::contentsOnly));

    testing::makeApp(root, app("/Applications/Res.app"));
    root.createFile("/Applications/Res.app/Contents/Resources/storage-signatures.json", "[]");
    const auto app = Bundle::open(URL::folder("/Applications/Res.app"));
    ASSERT_TRUE(app);
    // A bundle in the Mac layout opens under either layout.
    EXPECT_TRUE(Bundle::open(URL::folder("/Applications/Res.app"), Bundle::Layout::contentsOnly));
    EXPECT_EQ(app->resourceURL().path(), "/Applications/Res.app/Contents/Resources");
    EXPECT_EQ(app->urlForResource("storage-signatures", "json")->path(),
              "/Applications/Res.app/Contents/Resources/storage-signatures.json");
}

TEST(BundleTest, MainBundleCanBeOverridden) {
    testing::MacRoot root;
    auto main = app("/Applications/Pelko.app");
    main.bundleIdentifier = "io.example.main";
    testing::makeApp(root, main);
    {
        ScopedMainBundleOverride override(URL::folder("/Applications/Pelko.app"));
        EXPECT_EQ(Bundle::mainBundleIdentifier(), "io.example.main");
        {
            // An inner override of none hides the outer one, so main() reports no bundle.
            ScopedMainBundleOverride none(std::nullopt);
            EXPECT_FALSE(Bundle::main());
        }
        // With the inner override destroyed, main() again returns the outer one.
        EXPECT_EQ(Bundle::main()->bundleURL().path(), "/Applications/Pelko.app");
    }
    // The test program itself does not lie in a bundle inside this root.
    EXPECT_FALSE(Bundle::main());
}

}  // namespace
}  // namespace pelko::platform
