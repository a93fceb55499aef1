/*
 * Tests how game roots are found: matching marker name patterns, sorting walk errors into
 * access-denied and not-found, and reading library paths from Steam's libraryfolders.vdf. It then
 * drives StorageDashboardService's games roots and its precise marker walk. The walk tests cover
 * caching on the fixture clock, cancellation and how access denials are counted.
 * StorageServiceTest supplies root_ as the file tree, home(), service(), clock_, cache_ and
 * discoveryWalks_. The expectations read discoveryWalks_ as the number of marker walks run so far.
 */
#include "core/storage/SteamLibraryFolders.hpp"
#include "core/storage/tests/StorageServiceFixture.hpp"
#include "core/vendors/tests/VendorTestProfiles.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "testing/URLPaths.hpp"
#include "testing/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace pelko {
namespace {

using storagetest::StorageServiceTest;
using testing::pathsOf;
using Paths = std::vector<std::string>;
using namespace std::chrono_literals;

// Compares each URL's path() with == to the given string, so a path only matches if it is spelled
// exactly the same.
bool containsPath(const std::vector<URL>& urls, std::string_view path) {
    return std::any_of(urls.begin(), urls.end(), [path](const URL& u) { return u.path() == path; });
}

// Only the first star splits a pattern: the name must start with the prefix and end with the
// suffix, and the two checks are made separately. So "ab*ba" matches "aba", because "ab" and "ba"
// each fit, even though together they need four characters. A pattern without a star must equal
// the name exactly.
TEST(MarkerPatternTest, StarSplitsThePatternIntoPrefixAndSuffix) {
    const struct {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"*", "anything", true},
        {"appmanifest_*.acf", "appmanifest_730.acf", true},
        {"appmanifest_*.acf", "appmanifest_730.acfx", false},
        {"steamapps", "steamapps", true},
        {"steamapps", "steamapps2", false},
        {"ab*ba", "aba", true},  // prefix and suffix may overlap in a short name
        {"ab*ba", "ab", false},
        {"a*b*c", "a*b*c", true},  // a second star is literal
        {"a*b*c", "axbyc", false},
        {"*.info", "goggame-1.info", true},
        {"goggame-*", "goggame-", true},
    };
    // Streaming the pattern and name onto the expectation identifies which row failed.
    for (const auto& c : cases) EXPECT_EQ(markerPatternMatches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

// EACCES, EPERM and the Cocoa read-permission code count as denied. ENOENT, ESTALE, ENOTDIR and
// the Cocoa no-such-file code count as not found. EIO is neither. An outer error whose own code
// means nothing is judged by its underlying error.
TEST(WalkErrorClassifierTest, AccessDeniedAndNotFoundLookThroughUnderlyingErrors) {
    // Builds a Cocoa-domain error and, if asked, chains a copy of another error behind it as its
    // underlying cause.
    const auto cocoa = [](long code, std::optional<platform::Error> underlying = std::nullopt) {
        platform::Error e{.domain = platform::Error::cocoaDomain, .code = code};
        if (underlying) e.underlying = std::make_shared<const platform::Error>(*underlying);
        return e;
    };
    const struct {
        const char* name;
        platform::Error error;
        bool denied;
        bool notFound;
    } cases[] = {
        {"EACCES", platform::Error::posix(EACCES), true, false},
        {"EPERM", platform::Error::posix(EPERM), true, false},
        {"file read no permission", cocoa(257), true, false},
        {"unrelated code over EPERM", cocoa(999, platform::Error::posix(EPERM)), true, false},
        {"ENOENT", platform::Error::posix(ENOENT), false, true},
        {"ESTALE", platform::Error::posix(ESTALE), false, true},
        {"ENOTDIR", platform::Error::posix(ENOTDIR), false, true},
        {"no such file", cocoa(4), false, true},
        {"EIO", platform::Error::posix(EIO), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isAccessDeniedWalkError(c.error), c.denied) << c.name;
        EXPECT_EQ(isNotFoundWalkError(c.error), c.notFound) << c.name;
    }
}

// A line yields a value when its key is exactly "path", in lowercase, or is a number that fits in
// 64 bits, with "+" allowed. A numbered key only counts if its value holds a slash or a backslash.
// Values are returned as written, so escaped backslashes stay doubled. A line with no leading
// indentation yields nothing. Both \n and \r\n end a line.
TEST(SteamLibraryFoldersTest, PathLinesAndNumberedLines) {
    const struct {
        const char* name;
        const char* text;
        Paths paths;
    } cases[] = {
        {"path keys", "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"/Volumes/Games/Steam\"\n\t}\n}\n",
         {"/Volumes/Games/Steam"}},
        {"numbered key with a slash", "\t\"1\"\t\t\"/Volumes/Old\"\n", {"/Volumes/Old"}},
        {"numbered key with a backslash kept doubled", "\t\"+2\"\t\"D:\\\\Games\"\n", {"D:\\\\Games"}},
        {"numbered key without a slash", "\t\"1\"\t\"contentid\"\n", {}},
        {"key not a number", "\t\"1a\"\t\"/x\"\n", {}},
        {"number beyond 64 bits", "\t\"99999999999999999999\"\t\"/x\"\n", {}},
        {"capital Path", "\t\"Path\"\t\"/x\"\n", {}},
        {"no indentation shifts the tokens", "\"path\"\t\"/x\"\n", {}},
        {"carriage returns end lines too", "\t\"path\"\t\"/a\"\r\n\t\"path\"\t\"/b\"\r\n", {"/a", "/b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseSteamLibraryFolderPaths(c.text), c.paths) << c.name;
}

using GameRootsTest = StorageServiceTest;

// ~/Games is listed even though the test never creates it, and an empty marker walk still reports
// a complete answer with no blocking errors.
TEST_F(GameRootsTest, WithoutAnythingOnlyTheHomeGamesFolder) {
    EXPECT_EQ(pathsOf(service().categoryRoots(StorageCategoryID::games, false)), Paths{home("Games")});
    const auto precise = service().preciseGameRootsResult();
    EXPECT_EQ(pathsOf(precise.roots), Paths{home("Games")});
    EXPECT_TRUE(precise.isComplete);
    EXPECT_EQ(precise.blockingErrorCount, 0);
}

// Entries 1 and 2 differ only by a trailing slash and give one root. /Volumes/NoSteam is dropped
// because it has no steamapps folder, and the relative path is dropped too. The numbered line "3"
// is read like a path key, and the Steam install itself is listed.
TEST_F(GameRootsTest, SteamLibrariesFromLibraryFolders) {
    const auto steam = home("Library/Application Support/Steam");
    root_.createDirectory(steam + "/steamapps");
    root_.createDirectory("/Volumes/Games/SteamLibrary/steamapps");
    root_.createDirectory("/Users/Shared/Library2/steamapps");
    root_.createDirectory("/Volumes/NoSteam");
    root_.createDirectory("/relative/steamapps");
    root_.createFile(steam + "/steamapps/libraryfolders.vdf",
                     "\"libraryfolders\"\n{\n"
                     "\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + steam + "\"\n\t}\n"
                     "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"/Volumes/Games/SteamLibrary/\"\n\t}\n"
                     "\t\"2\"\n\t{\n\t\t\"path\"\t\t\"/Volumes/Games/SteamLibrary\"\n\t}\n"
                     "\t\"3\"\t\"/Users/Shared/Library2\"\n"
                     "\t\"4\"\n\t{\n\t\t\"path\"\t\t\"/Volumes/NoSteam\"\n\t}\n"
                     "\t\"5\"\n\t{\n\t\t\"path\"\t\t\"relative\"\n\t}\n"
                     "}\n");
    EXPECT_EQ(pathsOf(service().categoryRoots(StorageCategoryID::games, false)),
              (Paths{"/Users/Shared/Library2", home("Games"), steam, "/Volumes/Games/SteamLibrary"}));
}

// A library inside an existing ~/Games gives no root of its own, because ~/Games covers it. The
// Steam install that named the library is still listed, since it holds steamapps.
TEST_F(GameRootsTest, AnExistingGamesFolderSwallowsALibraryInsideIt) {
    root_.createDirectory(home("Games/SteamLib/steamapps"));
    root_.createDirectory("/Users/Shared/Steam/steamapps");
    root_.createFile("/Users/Shared/Steam/steamapps/libraryfolders.vdf", "\t\"path\"\t\"" + home("Games/SteamLib") + "\"\n");
    EXPECT_EQ(pathsOf(service().categoryRoots(StorageCategoryID::games, false)),
              (Paths{"/Users/Shared/Steam", home("Games")}));
}

using MarkerDiscoveryTest = StorageServiceTest;

// A root is the folder that holds a marker. A marker folder such as .egstore must be a directory,
// and a marker file must be a file. GOG info files match in any case. A symbolic link to a marker
// is not followed, and a .app package is not entered. Two markers in one folder give one root.
TEST_F(MarkerDiscoveryTest, FindsFoldersHoldingMarkersAndNeverLinks) {
    const auto support = home("Library/Application Support");
    root_.createFile(support + "/Epic/Game1/.egstore/manifest");  // a markerDirectory folder
    root_.createFile(support + "/GOG/Witcher/GOGGAME-1207.INFO");  // a markerFile, any case
    root_.createFile(support + "/GOG/Witcher/goggame-1208.info");  // a second marker: one root
    root_.createFile(support + "/Odd/steamapps");                  // a file named like a marker folder
    root_.createDirectory(support + "/Odd2/launcher_profiles.json");  // a folder named like a marker file
    root_.createDirectory("/Elsewhere/.egstore");
    root_.createSymlink(support + "/Linked/.egstore", "/Elsewhere/.egstore");
    root_.createFile(support + "/Pack.app/Contents/steamapps/x");  // inside a package: not entered
    root_.createFile("/Users/Shared/Minecraft/launcher_profiles.json");
    root_.createFile(home("Library/Containers/com.acme.game/Data/appmanifest_730.acf"));

    const auto result = service().preciseGameRootsResult();
    EXPECT_EQ(pathsOf(result.roots),
              (Paths{"/Users/Shared/Minecraft", home("Games"), support + "/Epic/Game1", support + "/GOG/Witcher",
                     home("Library/Containers/com.acme.game/Data")}));
    EXPECT_TRUE(result.isComplete);
    EXPECT_GT(result.visitedEntryCount, 10);
    // Reading roots, completeness and visit count from one result costs exactly one walk.
    EXPECT_EQ(discoveryWalks_, 1);
}

// With no base folders the walk finds nothing, yet the answer is complete and ~/Games still
// stands.
TEST_F(MarkerDiscoveryTest, EmptyBasesOrNoMarkerSignaturesGiveACompleteEmptyAnswer) {
    const auto none = service({}, std::vector<URL>{}).preciseGameRootsResult();
    EXPECT_TRUE(none.isComplete);
    EXPECT_EQ(pathsOf(none.roots), Paths{home("Games")});
    // Reset so that the second service's count starts from zero.
    discoveryWalks_ = 0;

    StorageDashboardService::Configuration configuration;
    // The only signature is a marker-file pattern containing a slash, and the expectation below
    // shows this leaves nothing to walk.
    configuration.signatureRegistry.signatures = {
        {.category = StorageCategoryID::games, .kind = StorageSignatureRegistry::Signature::Kind::markerFile,
         .pattern = "a/b"}};
    // An empty vendor registry gives the service no vendor path hints.
    configuration.vendorHints = std::make_shared<VendorPathHintIndex>(VendorProfileRegistry(), home_);
    configuration.markerDiscoveryCache = cache_;
    StorageDashboardService s(std::move(configuration));
    s.setGameMarkerDiscoveryObserver([this] { ++discoveryWalks_; });
    EXPECT_TRUE(s.preciseGameRootsResult().isComplete);
    EXPECT_EQ(discoveryWalks_, 0);  // nothing was walked
}

// The cached answer lives 300 seconds of the fixture clock. At 299s it is reused, including by
// ownership(), and at exactly 300s it has expired.
TEST_F(MarkerDiscoveryTest, AnswersAreCachedForFiveMinutesOnTheClock) {
    root_.createDirectory(home("Library/Application Support/Steam/steamapps"));
    const auto s = service();
    const auto first = s.preciseGameRootsResult();
    EXPECT_EQ(discoveryWalks_, 1);

    // A new marker is not seen while the answer is fresh...
    root_.createDirectory("/Users/Shared/NewGame/.egstore");
    // Still inside the lifetime, so the marker just created stays invisible, and ownership() does
    // not walk either.
    clock_->advance(299s);
    EXPECT_EQ(s.preciseGameRootsResult(), first);
    EXPECT_FALSE(containsPath(s.ownership(StorageCategoryID::games, StorageCategoryRootScope::size, true).roots,
                              "/Users/Shared/NewGame"));
    EXPECT_EQ(discoveryWalks_, 1);

    // ...and is found by the walk that follows its expiry.
    clock_->advance(1s);
    EXPECT_TRUE(containsPath(s.preciseGameRootsResult().roots, "/Users/Shared/NewGame"));
    EXPECT_EQ(discoveryWalks_, 2);
}

// A walk run under a token that is already cancelled reports an incomplete answer. That answer is
// not cached, so the next question walks again, which makes two walks.
TEST_F(MarkerDiscoveryTest, ACancelledWalkIsIncompleteAndNotCached) {
    root_.createDirectory(home("Library/Application Support/Steam/steamapps"));
    const auto s = service();
    const auto token = platform::CancellationToken::make();
    token.cancel();
    {
        // Makes the cancelled token current only inside this scope, so the later call runs without
        // it.
        platform::ScopedCurrentCancellation cancelled(token);
        EXPECT_FALSE(s.preciseGameRootsResult().isComplete);
    }
    EXPECT_TRUE(s.preciseGameRootsResult().isComplete);
    EXPECT_EQ(discoveryWalks_, 2);
}

class MarkerDiscoveryAccessTest : public StorageServiceTest {
protected:
    MarkerDiscoveryAccessTest() : StorageServiceTest(/*traversable=*/true) {}
};

// Each case walks a single base that holds one 0700 folder, and that folder is denied when the
// walk runs unprivileged. Under Containers the folder lies in no category root: the denial is
// suppressed but not blocking, and the answer stays complete. Under Application Support it lies
// inside the Steam games root, so it is both suppressed and blocking, and the answer is
// incomplete.
TEST_F(MarkerDiscoveryAccessTest, DenialsCountAsBlockingOnlyInsideCategoryRoots) {
    const auto steam = home("Library/Application Support/Steam");
    root_.createDirectory(steam + "/steamapps");
    root_.createDirectory(steam + "/locked", 0700);  // inside a games root
    root_.createDirectory(home("Library/Containers/com.acme.editor/Data/locked"), 0700);  // in no category root

    struct Case {
        const char* name;
        std::vector<URL> bases;
        bool complete;
        std::int64_t blocking;
    };
    const std::vector<Case> cases{
        {"app container", {URL(home("Library/Containers"), true)}, true, 0},
        {"games root", {URL(home("Library/Application Support"), true)}, false, 1},
    };
    for (const auto& c : cases) {
        // The 0700 modes only deny access when the walk runs without privileges, so each case is
        // run this way.
        testing::runUnprivileged([&] {
            const auto s = service({}, c.bases);
            const auto result = s.preciseGameRootsResult();
            EXPECT_EQ(result.isComplete, c.complete) << c.name;
            EXPECT_EQ(result.suppressedErrorCount, 1) << c.name;
            EXPECT_EQ(result.blockingErrorCount, c.blocking) << c.name;
            EXPECT_EQ(result.blockingAccessDeniedErrorCount, c.blocking) << c.name;
            // An answer that met an error is not kept: the next question walks again.
            s.preciseGameRootsResult();
            EXPECT_EQ(discoveryWalks_, 2) << c.name;
        });
    }
}

}  // namespace
}  // namespace pelko
