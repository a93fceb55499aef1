/*
 * Tests the free functions that give a row its texts and icons: display names from URLs, fallback
 * icons by artifact kind, and risk labels with detail built from the explanation. The last test
 * points the main bundle at a built app with German resources. It checks that explanation lines
 * are translated through the vendor hints before the general strings.
 */
#include "agent/inspection/RowTexts.hpp"

#include <gtest/gtest.h>

#include "agent/inspection/GenericIcons.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/text/Localized.hpp"
#include "testing/AppBuilder.hpp"
#include "testing/MacRoot.hpp"

namespace pelko::agent {
namespace {

// Only an .app extension, in any letter case, is dropped. Other extensions, such as .appex, and
// plain files keep their names, and a control character in a name shows as a question mark.
TEST(RowTextsTest, AppBundlesAreNamedWithoutTheirExtensionAndEverythingElseAsIs) {
    struct Case {
        const char* path;
        bool folder;
        const char* name;
    };
    const Case cases[] = {
        {"/Applications/Example.app", true, "Example"},
        {"/Applications/Example.APP", true, "Example"},
        {"/Users/a/.Trash/Foo.App", true, "Foo"},
        {"/Applications/Example.app/Contents/PlugIns/Share.appex", true, "Share.appex"},
        {"/Users/a/Library/Preferences/com.example.plist", false, "com.example.plist"},
        {"/Users/a/Library/Caches/com.example", true, "com.example"},
        {"/Users/a/.Trash/Evil\u202Eppa.exe.app", true, "Evil?ppa.exe"},
    };
    for (const auto& c : cases) EXPECT_EQ(displayName(URL(c.path, c.folder)), c.name) << c.path;
}

// Applications and uninstallers fall back to the application icon, and launch agents, daemons and
// receipts to the document icon. Every other kind gets the folder icon, which is one shared
// object, as the address comparison shows.
TEST(RowTextsTest, FallbackIconsFollowTheKind) {
    for (const auto kind : allCases<ArtifactKind>()) {
        SCOPED_TRACE(toString(kind));
        const ui::Image* expected = &genericFolderIcon();
        if (kind == ArtifactKind::appBundle || kind == ArtifactKind::uninstaller) expected = &genericApplicationIcon();
        if (kind == ArtifactKind::launchAgent || kind == ArtifactKind::launchDaemon || kind == ArtifactKind::receipt) {
            expected = &genericDocumentIcon();
        }
        EXPECT_EQ(fallbackIcon(kind), *expected);
    }
    // The three are distinct icons, made once.
    EXPECT_NE(genericApplicationIcon(), genericFolderIcon());
    EXPECT_NE(genericDocumentIcon(), genericFolderIcon());
    EXPECT_EQ(&genericFolderIcon(), &fallbackIcon(ArtifactKind::cache));
}

// The label follows the risk: Low Risk, Caution or Critical. The detail joins with blank lines the
// shared-data note and the explanation's trimmed non-blank lines. If any line mentions a
// vendor-inspector source, in any letter case or layer, that line is dropped and one closing
// vendor-profile line is added. With nothing left, there is no detail.
TEST(RowTextsTest, RiskTextsJoinTheSharedNoteTheExplanationAndTheVendorSource) {
    struct Case {
        const char* name;
        RiskLevel risk;
        ArtifactDataClass dataClass;
        std::optional<std::string> explanation;
        RiskTexts expected;
    };
    const Case cases[] = {
        {"shared, no explanation", RiskLevel::caution, ArtifactDataClass::shared, std::nullopt,
         {"Caution", "Shared (may contain data from multiple apps)."}},
        {"safe, nothing to say", RiskLevel::safe, ArtifactDataClass::app, std::nullopt, {"Low Risk", std::nullopt}},
        {"blank lines only", RiskLevel::danger, ArtifactDataClass::userData, " \n\n \r\n", {"Critical", std::nullopt}},
        {"source marker alone", RiskLevel::caution, ArtifactDataClass::app, "Source: Layer C (Vendor Inspector)",
         {"Caution", "Source: Vendor profile match."}},
        {"line then marker", RiskLevel::caution, ArtifactDataClass::app, "Keeps helper\nSource: Layer C (Vendor Inspector)",
         {"Caution", "Keeps helper\n\nSource: Vendor profile match."}},
        {"marker in another case inside a line", RiskLevel::safe, ArtifactDataClass::shared,
         "  Helper tool  \r\n(see source: layer b (vendor inspector))\n\nRebuilt on launch.",
         {"Low Risk",
          "Shared (may contain data from multiple apps).\n\nHelper tool\n\nRebuilt on launch.\n\nSource: Vendor profile match."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(riskTexts(c.risk, c.dataClass, c.explanation), c.expected);
    }
}

// VendorHints.json wins over Localizable.json for a line, so Keeps helper takes the hint's text.
// Lines without a translation stay as written, and a line matching the translated source marker is
// dropped and sets the flag.
TEST(RowTextsTest, ExplanationLinesAreTranslatedThroughTheVendorHintsFirst) {
    testing::MacRoot root;
    const std::string app = testing::makeApp(root, {.path = "/Applications/PelkoAgent.app"});
    platform::ScopedMainBundleOverride main{URL::folder(app)};
    root.createFile(app + "/Contents/Resources/de.lproj/VendorHints.json", R"({"Keeps helper": "Behält Helfer"})");
    root.createFile(app + "/Contents/Resources/de.lproj/Localizable.json",
                    R"json({"Keeps helper": "ignored", "Rebuilt on launch.": "Beim Start neu erstellt.",
                        "Caution": "Vorsicht", "Source: Vendor profile match.": "Quelle: Herstellerprofil.",
                        "Source: Layer C (Vendor Inspector)": "Quelle: Schicht C"})json");
    text::ScopedPreferredLanguage german("de");
    EXPECT_EQ(cleanedExplanation("Keeps helper\nRebuilt on launch.\nUnknown line\nQuelle: Schicht C"),
              (CleanedExplanation{"Behält Helfer\n\nBeim Start neu erstellt.\n\nUnknown line", true}));
    EXPECT_EQ(riskTexts(RiskLevel::caution, ArtifactDataClass::app, "Source: Layer C (Vendor Inspector)"),
              (RiskTexts{"Vorsicht", "Quelle: Herstellerprofil."}));
}

}  // namespace
}  // namespace pelko::agent
