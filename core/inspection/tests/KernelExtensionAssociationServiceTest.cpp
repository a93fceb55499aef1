/*
 * Exercises KernelExtensionAssociationService. It collects kext path patterns from vendor
 * profiles, matches paths against them one component at a time, and builds kernel-extension
 * artifacts for an app from vendor-profile or installer-receipt evidence. It ties extensions to a
 * single app or, failing that, to a single vendor, and encodes its evidence as JSON. Fixture
 * builds a fake root with home /Users/u and installs a scripted pkgutil that reports a package by
 * kext file name and appends each call's arguments to a log, so tests can see which extensions
 * were checked against receipts.
 */
#include "core/inspection/KernelExtensionAssociationService.hpp"

#include "core/vendors/tests/VendorTestProfiles.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/json/Coding.hpp"
#include "testing/AppBuilder.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

namespace pelko {
namespace {

using Service = KernelExtensionAssociationService;
using Evidence = Service::Evidence;
using vendortest::definition;
using vendortest::profile;

/// A pkgutil that names the package of a file by its path, and logs every call in the root's /tmp.
constexpr const char* fakePkgutil = R"(echo "$@" >> "$(dirname "$0")/../../tmp/pkgutil.log"
case "$2" in
  */AcmeDriver.kext) echo "pkgid: com.acme.editor.driver" ;;
  */BetaDriver.kext) printf 'pkgid: com.other.base\npkgid: com.beta.driver\n' ;;
  */SharedDriver.kext) echo "pkgid: com.beta.shared" ;;
esac)";

// The acme kext patterns sit under both an unknown and a kernelExtension definition, and one ends
// in an upper-case .KEXT, so collection and matching are tested across kinds and letter case.
VendorProfile acmeProfile() {
    return profile("acme", {.bundleIDPrefixes = {"com.acme."}},
                   {definition(ArtifactKind::cache, {"~/Library/Caches/com.acme.*"}),
                    definition(ArtifactKind::unknown, {"/Library/Extensions/*Acme*.kext", "/Library/Extensions/Shared*.KEXT"}),
                    definition(ArtifactKind::kernelExtension, {"/System/Library/Extensions/Acme*.kext"})});
}

AppEntity app(std::string name, std::string bundleID) {
    return AppEntity{.name = name, .bundleID = bundleID, .bundleURL = URL::folder("/Applications/" + name + ".app")};
}

// The extension's id is its path and its name is the last component without the extension; nothing
// is created on disk.
KernelExtensionInfo extension(const std::string& path, std::optional<std::string> bundleID = std::nullopt) {
    return KernelExtensionInfo{.id = path,
                               .name = std::string(fs::deletingPathExtension(fs::lastPathComponent(path))),
                               .bundleIdentifier = std::move(bundleID),
                               .url = URL::folder(path)};
}

struct Fixture {
    testing::MacRoot root{{.home = "/Users/u"}};
    Fixture() { root.createTool("/usr/sbin/pkgutil", fakePkgutil); }

    // Only the profile list varies; the home is /Users/u, matching the root, so relative and ~
    // patterns resolve against it.
    Service service(std::vector<VendorProfile> profiles) const {
        return Service(VendorProfileRegistry(std::move(profiles)), ReceiptScanner(),
                       KernelExtensionService(FileSizeCalculator()), URL::folder("/Users/u"));
    }
    // Lays the extension out on disk as a bundle with an executable, so kernelExtensionArtifacts
    // can find it in the extension folders.
    void makeExtension(const std::string& path, const std::string& bundleID) const {
        testing::makeApp(root, {.path = path, .bundleIdentifier = bundleID, .name = "", .executable = "driver"});
    }
    // Empty when pkgutil never ran and so never wrote its log.
    std::string pkgutilLog() const { return fs::exists("/tmp/pkgutil.log") ? root.readFile("/tmp/pkgutil.log") : ""; }
};

TEST(KernelExtensionAssociationServiceTest, PathPatternsAreKextPathsOfAnyDefinition) {
    // The cache pattern is left out because it names no kext, and the kept patterns stay in
    // definition order with their letter case.
    EXPECT_EQ(Service::kernelExtensionPathPatterns(acmeProfile()),
              (std::vector<std::string>{"/Library/Extensions/*Acme*.kext", "/Library/Extensions/Shared*.KEXT",
                                        "/System/Library/Extensions/Acme*.kext"}));
}

TEST(KernelExtensionAssociationServiceTest, PathMatchingPerComponent) {
    Fixture f;
    const Service service = f.service({});
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
    } cases[] = {
        {"/Library/Extensions/*Example*.kext", "/Library/Extensions/MyEXAMPLEDriver.kext", true},
        {"/Library/Extensions/*Example*.kext", "/Library/Extensions/Sub/ExampleDriver.kext", false},
        {"/Library/*/X.kext", "/Library/Extensions/Sub/X.kext", false},  // "*" stays inside one component
        {"/Library/*/X.kext", "/Library/Extensions/x.kext", true},
        {"Library/Extensions/X.kext", "/Users/u/Library/Extensions/X.kext", true},
        {"~/Library/Extensions/X.kext", "/Users/u/Library/Extensions/X.kext", true},
        {"~", "/Users/u", true},
        {"  /Library/Extensions/X.kext\n", "/Library/Extensions/./X.kext", true},
        {"   ", "/", false},
        {"/Library/Extensions/X.kext", "/Library/Extensions/X.kext/Contents", false},
    };
    // Matching ignores letter case, keeps each * inside one component and needs the same number of
    // components. It resolves a relative or ~ pattern against the home folder and trims white
    // space from the pattern while dropping "." from the path. A blank pattern matches nothing,
    // and a pattern never matches just a leading part of a path, so a kext's Contents folder is
    // not the kext.
    for (const auto& c : cases) EXPECT_EQ(service.pathMatches(c.pattern, c.path), c.matches) << c.pattern << " " << c.path;

    struct Glob {
        const char* pattern;
        const char* component;
        bool matches;
    } globs[] = {{"*", "", true}, {"a*", "abc", true}, {"*c", "abc", true}, {"a*c", "ac", true},
                 {"ab*bc", "abc", false}, {"*b*", "xbx", true}, {"x*", "abc", false}};
    // A * may match nothing, as in a*c against ac, but the fixed parts may not overlap, so ab*bc
    // needs at least four letters and fails on abc.
    for (const auto& g : globs) EXPECT_EQ(Service::componentMatches(g.pattern, g.component), g.matches) << g.pattern;
}

TEST(KernelExtensionAssociationServiceTest, ArtifactsPreferVendorEvidenceOverReceipts) {
    Fixture f;
    // AcmeDriver matches the acme profile, BetaDriver only a receipt and Unrelated neither;
    // AcmeSystem lies in the system folder, which is searched only on request.
    f.makeExtension("/Library/Extensions/AcmeDriver.kext", "com.acme.driver");
    f.makeExtension("/Library/Extensions/BetaDriver.kext", "com.beta.driver");
    f.makeExtension("/Library/Extensions/Unrelated.kext", "org.unrelated");
    f.makeExtension("/System/Library/Extensions/AcmeSystem.kext", "com.acme.system");
    const Service service = f.service({acmeProfile()});

    // The editor's own receipt also lists AcmeDriver, but the curated profile is asked first.
    const auto acme = service.kernelExtensionArtifacts(app("Acme Editor", "com.acme.editor"), false);
    ASSERT_EQ(acme.size(), 1u);
    const Artifact& a = acme[0];
    EXPECT_EQ(a.kind, ArtifactKind::kernelExtension);
    EXPECT_EQ(a.dataClass, ArtifactDataClass::configuration);
    EXPECT_EQ(a.scope, ArtifactScope::system);
    EXPECT_EQ(a.riskLevel, RiskLevel::danger);
    // Profile evidence gives 0.75, higher than the 0.65 of the receipt evidence below.
    EXPECT_EQ(a.confidence, 0.75);
    EXPECT_EQ(a.title, "Kernel Extension: AcmeDriver");
    EXPECT_EQ(a.explanation, "Curated metadata: acme");
    EXPECT_EQ(a.urls, std::vector<URL>{URL::folder("/Library/Extensions/AcmeDriver.kext")});
    EXPECT_TRUE(a.size.has_value());
    EXPECT_EQ(a.id, Service::artifactID(a.urls[0]));
    // pkgutil was never asked about AcmeDriver, since the profile had already claimed it, but it
    // was asked about Unrelated, which no profile claims.
    EXPECT_EQ(f.pkgutilLog().find("AcmeDriver"), std::string::npos);
    EXPECT_NE(f.pkgutilLog().find("Unrelated"), std::string::npos);

    // pkgutil lists com.other.base first for BetaDriver, yet the expected receipt evidence names
    // com.beta.driver.
    const auto beta = service.kernelExtensionArtifacts(app("Beta", "com.beta"), false);
    ASSERT_EQ(beta.size(), 1u);
    EXPECT_EQ(beta[0].title, "Kernel Extension: BetaDriver");
    EXPECT_EQ(beta[0].confidence, 0.65);
    EXPECT_EQ(beta[0].explanation, "Receipt: com.beta.driver");

    // The system's own folder only on request.
    const auto withSystem = service.kernelExtensionArtifacts(app("Acme Editor", "com.acme.editor"), true);
    // With the system folder searched, AcmeSystem joins AcmeDriver through the profile's
    // /System/Library/Extensions pattern.
    ASSERT_EQ(withSystem.size(), 2u);
}

TEST(KernelExtensionAssociationServiceTest, ExtensionInsideHomeIsUserScoped) {
    Fixture f;
    f.makeExtension("/Users/u/Library/Extensions/AcmeDriver.kext", "com.acme.driver");
    Service service = f.service({acmeProfile()});
    // The kext folder and the profiles are swapped after construction, which is why service is not
    // const; the new pattern is relative and resolves against the home.
    service.kernelExtensionService.roots.libraryExtensions = URL::folder("/Users/u/Library/Extensions");
    service.vendorProfiles = VendorProfileRegistry({profile("acme", {.bundleIDPrefixes = {"com.acme."}},
                                                            {definition(ArtifactKind::kernelExtension,
                                                                        {"Library/Extensions/*.kext"})})});
    const auto artifacts = service.kernelExtensionArtifacts(app("Acme Editor", "com.acme.editor"), false);
    ASSERT_EQ(artifacts.size(), 1u);
    // The path lies inside the home folder, so the scope is user, unlike the system scope of the
    // same kext under /Library.
    EXPECT_EQ(artifacts[0].scope, ArtifactScope::user);
    EXPECT_EQ(artifacts[0].id, Service::artifactID(artifacts[0].urls[0]));
}

TEST(KernelExtensionAssociationServiceTest, AssociationNeedsExactlyOneCandidateApp) {
    Fixture f;
    const Service service = f.service({acmeProfile()});
    const AppEntity editor = app("Acme Editor", "com.acme.editor");
    const AppEntity beta = app("Beta", "com.beta");
    const AppEntity unrelated = app("Zed", "org.zed");
    const std::vector<AppEntity> apps{unrelated, editor, beta};

    // AcmeDriver: the editor through its profile and through its receipt, counted once.
    const auto acmeDriver = extension("/Library/Extensions/AcmeDriver.kext");
    // The editor claims AcmeDriver through the acme profile and through the com.acme.editor.driver
    // package. Both name one app, so the association stands and reports the profile.
    const auto association = service.association(acmeDriver, apps);
    ASSERT_TRUE(association.has_value());
    EXPECT_EQ(association->appID, editor.id());
    EXPECT_EQ(association->appName, "Acme Editor");
    EXPECT_EQ(association->evidence, Evidence::vendorProfile("acme"));
    EXPECT_EQ(association->evidenceText(), "Curated metadata: acme");
    EXPECT_EQ(service.associatedApp(acmeDriver, apps), editor);

    // SharedDriver: the acme profile claims it for the editor, a receipt for Beta.
    const auto shared = extension("/Library/Extensions/SharedDriver.kext");
    // The profile points to the editor and the com.beta.shared receipt points to Beta; two
    // candidate apps give no association.
    EXPECT_FALSE(service.association(shared, apps).has_value());
    EXPECT_FALSE(service.associatedApp(shared, apps).has_value());
    // Each app's own inspection still reports it.
    EXPECT_EQ(service.evidence(shared, editor), Evidence::vendorProfile("acme"));
    EXPECT_EQ(service.evidence(shared, beta), Evidence::receipt("com.beta.shared"));

    const auto betaDriver = extension("/Library/Extensions/BetaDriver.kext");
    EXPECT_EQ(service.association(betaDriver, apps)->evidence, Evidence::receipt("com.beta.driver"));
    const auto nothing = extension("/Library/Extensions/Nothing.kext");
    EXPECT_FALSE(service.association(nothing, apps).has_value());

    // Sets: all of one app, else nothing.
    const auto acmeSecond = extension("/Library/Extensions/MoreAcme.kext");
    // MoreAcme matches the *Acme* pattern too, so the set has one app and yields the same
    // association as AcmeDriver alone. A set that mixes apps, holds an unclaimed kext, or is empty
    // yields nothing.
    EXPECT_EQ(service.association({acmeDriver, acmeSecond}, apps), association);
    EXPECT_EQ(service.associatedApp({acmeDriver, acmeSecond}, apps), editor);
    EXPECT_FALSE(service.association({acmeDriver, betaDriver}, apps).has_value());
    EXPECT_FALSE(service.association({acmeDriver, nothing}, apps).has_value());
    EXPECT_FALSE(service.association(std::vector<KernelExtensionInfo>{}, apps).has_value());
    // An association whose app is not in the list names no app.
    EXPECT_FALSE(service.associatedApp(acmeDriver, {}).has_value());

    // The map is keyed by extension id and keeps only unambiguous extensions: SharedDriver has two
    // apps and Nothing has none.
    const auto all = service.associations({acmeDriver, shared, betaDriver, nothing}, apps);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all.at(acmeDriver.id).appID, editor.id());
    EXPECT_EQ(all.at(betaDriver.id).appID, beta.id());
}

TEST(KernelExtensionAssociationServiceTest, VendorFallbackPrefersStrongCandidates) {
    Fixture f;
    const VendorProfile byPath = profile("pathvendor", {.bundleIDPrefixes = {"com.pathvendor."}},
                                         {definition(ArtifactKind::kernelExtension, {"/Library/Extensions/PV*.kext"})});
    // This profile matches bundle IDs exactly, and the expected match on com.idvendor.driver shows
    // the comparison ignores letter case; the prefixvendor profile also carries a blank prefix.
    const VendorProfile byID = profile("idvendor", {.bundleIDs = {"COM.IDVENDOR.Driver"}});
    const VendorProfile byPrefix = profile("prefixvendor", {.bundleIDPrefixes = {"com.idvendor.", ""}});
    const VendorProfile otherPrefix = profile("other", {.bundleIDPrefixes = {"com.pref."}});
    const Service service = f.service({byPath, byID, byPrefix, otherPrefix});

    struct Case {
        KernelExtensionInfo extension;
        std::optional<std::string> vendor;
    } cases[] = {
        {extension("/Library/Extensions/PVDriver.kext"), "pathvendor"},                // path, no identifier
        {extension("/Library/Extensions/X.kext", "com.idvendor.driver"), "idvendor"},  // exact id beats the prefix
        {extension("/Library/Extensions/Y.kext", "com.idvendor.other"), "prefixvendor"},
        {extension("/Library/Extensions/PV2.kext", "com.idvendor.driver"), std::nullopt},  // two strong
        {extension("/Library/Extensions/Z.kext", "org.none"), std::nullopt},
        {extension("/Library/Extensions/Z.kext"), std::nullopt},
        {extension("/Library/Extensions/E.kext", ""), std::nullopt},  // blank prefixes claim nothing
    };
    for (const auto& c : cases) {
        // Without any app, a single strong vendor candidate wins, and an exact ID beats a prefix.
        // PV2 matches pathvendor by path and idvendor by exact ID, so it has two strong candidates
        // and gets none; a blank prefix does not claim an empty identifier.
        const auto fallback = service.vendorFallbackAssociation(c.extension);
        ASSERT_EQ(fallback.has_value(), c.vendor.has_value()) << c.extension.id;
        if (!fallback) continue;
        EXPECT_EQ(fallback->vendorID, *c.vendor);
        // These test profiles are expected to carry the name "Vendor " followed by their id.
        EXPECT_EQ(fallback->vendorName, "Vendor " + *c.vendor);
        EXPECT_EQ(fallback->evidence, Evidence::vendorProfile(*c.vendor));
    }
    // The ambiguous PV2 drops out, leaving PVDriver and X.
    const auto all = service.vendorFallbackAssociations({cases[0].extension, cases[3].extension, cases[1].extension});
    EXPECT_EQ(all.size(), 2u);
}

TEST(KernelExtensionAssociationServiceTest, CodingAndTexts) {
    EXPECT_EQ(Evidence::vendorProfile("acme").summaryText(), "Curated metadata");
    EXPECT_EQ(Evidence::receipt("com.x").summaryText(), "Receipt");
    EXPECT_EQ(Evidence::receipt("com.x").detailText(), "Receipt: com.x");

    const Service::Association association("id|/A.app", "A", Evidence::receipt("com.x.pkg"));
    const std::string text = json::encode(association);
    // Evidence encodes as an object with a single key, the case name, which holds that case's
    // fields.
    EXPECT_EQ(text, R"({"appID":"id|/A.app","appName":"A","evidence":{"receipt":{"packageID":"com.x.pkg"}}})");
    EXPECT_EQ(json::decode<Service::Association>(text), association);

    const Service::VendorFallback fallback{"acme", "Acme", Evidence::vendorProfile("acme")};
    const std::string fallbackText = json::encode(fallback);
    EXPECT_EQ(fallbackText, R"({"vendorID":"acme","vendorName":"Acme","evidence":{"vendorProfile":{"profileID":"acme"}}})");
    EXPECT_EQ(json::decode<Service::VendorFallback>(fallbackText), fallback);
    EXPECT_EQ(std::hash<Service::VendorFallback>{}(fallback), std::hash<Service::VendorFallback>{}(fallback));

    // Two keys and one unknown key are both rejected with the same type-mismatch error and
    // message.
    for (const char* bad : {R"({"vendorProfile":{"profileID":"a"},"receipt":{"packageID":"b"}})", R"({"other":{}})"}) {
        try {
            json::decode<Evidence>(bad);
            ADD_FAILURE() << bad;
        } catch (const json::DecodingError& e) {
            EXPECT_EQ(e.kind(), json::DecodingErrorKind::typeMismatch);
            EXPECT_EQ(e.description(), "Invalid number of keys found, expected one.");
        }
    }
    // A receipt without its package ID cannot be decoded.
    EXPECT_THROW(json::decode<Evidence>(R"({"receipt":{}})"), json::DecodingError);
}

}  // namespace
}  // namespace pelko
