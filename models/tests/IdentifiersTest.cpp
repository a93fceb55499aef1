/*
 * Checks how model types build their text ids from an operation or kind name, a scope and the
 * paths of their URLs. Artifact ids and planned removal steps sort their paths by code point and
 * join them with ";" after a "|"-separated prefix. Executed results keep the paths in the order
 * given. App and candidate ids come from the bundle path with any trailing slash dropped. The
 * cases show that percent-escapes are decoded and that canonically equivalent Unicode forms
 * compare equal.
 */
#include "models/AppEntity.hpp"
#include "models/Artifact.hpp"
#include "models/RemovalExecutionReport.hpp"
#include "models/RemovalPlan.hpp"
#include "models/UninstallerCandidate.hpp"

#include <gtest/gtest.h>

namespace pelko {
namespace {

// Builds the URL list in the given order. Every fixture text must parse, because value() is taken
// without a check.
std::vector<URL> urls(std::initializer_list<const char*> texts) {
    std::vector<URL> out;
    for (const char* t : texts) out.push_back(URL::parse(t).value());
    return out;
}

TEST(ModelIdentifiersTest, ArtifactIdsSortPathsByCodePoint) {
    struct Case {
        std::vector<URL> urls;
        const char* id;
    };
    // "/A" sorts before "/a" because 'A' is 0x41 and 'a' is 0x61. A trailing slash is dropped, so
    // both X forms yield the same path, and the duplicate is kept rather than merged. An empty
    // list still yields the prefix ending in "|".
    const Case cases[] = {
        {urls({"file:///Users/u/Library/Caches/b", "file:///Users/u/Library/Caches/A"}),
         "cache|user|/Users/u/Library/Caches/A;/Users/u/Library/Caches/b"},
        {urls({"file:///a", "file:///A"}), "cache|user|/A;/a"},
        {urls({"file:///Library/Caches/X/", "file:///Library/Caches/X"}), "cache|user|/Library/Caches/X;/Library/Caches/X"},
        {urls({"file:///My%20App/Cache"}), "cache|user|/My App/Cache"},
        // Decomposed "é" sorts as its composed form (after "f"), and the two forms compare equal, so
        // the stable sort keeps their order.
        {urls({"file:///e%CC%81", "file:///%C3%A9", "file:///f"}), "cache|user|/f;/e\xCC\x81;/\xC3\xA9"},
        {{}, "cache|user|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // makeID is static, so the expected id can be checked without constructing an Artifact.
        EXPECT_EQ(Artifact::makeID(ArtifactKind::cache, ArtifactScope::user, c.urls), c.id);
    }
    // The kind and scope appear under their enumerator spellings, in that order, before the paths.
    EXPECT_EQ(Artifact::makeID(ArtifactKind::launchDaemon, ArtifactScope::system, urls({"file:///x"})), "launchDaemon|system|/x");
}

TEST(ModelIdentifiersTest, ArtifactIdIsSetOnceByTheConstructor) {
    Artifact a(ArtifactKind::logs, ArtifactDataClass::rebuildable, ArtifactScope::user, urls({"file:///b", "file:///a"}),
               std::nullopt, RiskLevel::safe, std::nullopt, 0.5, std::nullopt, "Logs", std::nullopt);
    // The id holds the sorted paths, while urls keeps the order that was passed in.
    EXPECT_EQ(a.id, "logs|user|/a;/b");
    EXPECT_EQ(a.urls, urls({"file:///b", "file:///a"}));
    // Shrinking urls after construction leaves id unchanged, so id is a stored value and is not
    // recomputed from urls.
    a.urls.pop_back();
    EXPECT_EQ(a.id, "logs|user|/a;/b");
}

TEST(ModelIdentifiersTest, PlannedStepsSortPathsExecutedStepsKeepTheirOrder) {
    const RemovalOperationPreview planned(RemovalOperationType::moveToTrash, urls({"file:///b", "file:///a"}), true, false,
                                          std::nullopt);
    // A planned step sorts its paths into the id, as an artifact does.
    EXPECT_EQ(planned.id, "moveToTrash|/a;/b");
    EXPECT_EQ(planned.urls, urls({"file:///b", "file:///a"}));
    const ExecutedOperationResult executed{RemovalOperationType::moveToTrash, urls({"file:///b", "file:///a"}), true, std::nullopt};
    // An executed result derives its id from the paths in their given order, so the same two URLs
    // give "/b;/a" here.
    EXPECT_EQ(executed.id(), "moveToTrash|/b;/a");

    // No URLs still gives the operation name followed by "|".
    EXPECT_EQ(RemovalOperationPreview(RemovalOperationType::terminateApp, {}, false, false, std::nullopt).id, "terminateApp|");
    EXPECT_EQ((ExecutedOperationResult{RemovalOperationType::terminateApp, {}, true, std::nullopt}.id()), "terminateApp|");
    // The deleteItems operation is spelled "delete" in the id, and the trailing slash is dropped.
    EXPECT_EQ(RemovalOperationPreview(RemovalOperationType::deleteItems, urls({"file:///Library/Caches/X/"}), false, true,
                                      std::nullopt)
                  .id,
              "delete|/Library/Caches/X");
    // 'B' (0x42) sorts before 'b' (0x62), so case is not folded.
    EXPECT_EQ(RemovalOperationPreview(RemovalOperationType::bootoutLaunchd, urls({"file:///b", "file:///B"}), false, true,
                                      std::nullopt)
                  .id,
              "bootoutLaunchd|/B;/b");
}

TEST(ModelIdentifiersTest, AppAndCandidateIdsUseTheBundlePath) {
    struct Case {
        std::optional<std::string> bundleID;
        const char* url;
        const char* id;
    };
    // A missing bundle ID becomes "no.bundle.id", while an empty one stays empty, so the two cases
    // give different ids. The path is percent-decoded and loses its trailing slash.
    const Case cases[] = {
        {std::nullopt, "file:///Applications/Example.app/", "no.bundle.id|/Applications/Example.app"},
        {std::nullopt, "file:///Applications/Example.app", "no.bundle.id|/Applications/Example.app"},
        {"", "file:///Applications/Example.app/", "|/Applications/Example.app"},
        {"com.example.app", "file:///Applications/My%20App.app/", "com.example.app|/Applications/My App.app"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const AppEntity app{"Example", c.bundleID, URL::parse(c.url).value(), std::nullopt, std::nullopt};
        EXPECT_EQ(app.id(), c.id);
    }
    const UninstallerCandidate candidate{URL::parse("file:///Applications/Foo.app/").value(), "Foo", UninstallerKind::app,
                                         UninstallerLocation::nearby, 0.9};
    // A candidate id is the bare path, with no kind or location prefix.
    EXPECT_EQ(candidate.id(), "/Applications/Foo.app");
}

}  // namespace
}  // namespace pelko
