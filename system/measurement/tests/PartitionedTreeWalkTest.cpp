/*
 * Tests posixPartitionedDirectorySizeResult, which walks a tree in a MacRoot and sums sizes per
 * storage category and per bucket; the sums are checked against lstat's figures from OnDiskSizes.
 * The fixture keeps one calculator and one identity set for all walks in a test. Options supply
 * callbacks for bucket IDs per file, a category a directory hands down to everything below it in
 * place of the path classifier, clone and identity probes, and an enumeration-error policy, plus
 * limits on entries, time and probes. Each test follows one option through to the result's sizes,
 * counters and completeness flag.
 */
#include "system/measurement/PartitionedFileSizeCalculationResult.hpp"

#include "platform/fs/CloneAttributes.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "system/measurement/PelkoSystemError.hpp"
#include "system/measurement/tests/OnDiskSizes.hpp"
#include "testing/MacRoot.hpp"
#include "testing/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace pelko::partitionedTreeWalkTest {
namespace {

using namespace measuretest;

using Category = StorageCategoryID;
using Options = FileSizeCalculator::PartitionedWalkOptions;
using Probe = FileSizeCalculator::APFSCloneMetadataProbeResult;
using IdentityProbe = FileSizeCalculator::FileIdentityProbeResult;
using Disposition = PartitionEnumerationErrorDisposition;
using Identity = FileSizeCalculator::FileIdentity;

// Marks the URL as a directory, the form in which every test passes its walk root.
URL folder(std::string_view path) { return URL(path, true); }

// A classifier that ignores the path and puts every file in one category.
auto constantCategory(Category category) {
    return [category](std::string_view) { return category; };
}

// Clone metadata scripted as a shared answer; the test that uses it expects the resulting
// observation to carry 7 as its clone ID.
constexpr FileSizeCalculator::APFSCloneMetadata sharesAll{0, 7, 2, 0x40};

class PartitionedTreeWalkTest : public ::testing::Test {
protected:
    // Runs one walk from rootPath with the fixture's calculator and identity set, so every call in
    // a test adds to the same set. The default classifier files everything under other.
    PartitionedFileSizeCalculationResult walk(std::string_view rootPath, const Options& options,
                                              const std::function<Category(std::string_view)>& categoryForPath =
                                                  constantCategory(Category::other)) {
        return calculator.posixPartitionedDirectorySizeResult(folder(rootPath), seen, options, categoryForPath);
    }

    testing::MacRoot root;
    FileSizeCalculator calculator;
    // Identities the walks have already counted; the hard-link test relies on this set outlasting
    // a single walk.
    FileSizeCalculator::FileIdentitySet seen;
};

TEST_F(PartitionedTreeWalkTest, FoldersHandTheirCategoryDownAndBucketsCountAFileOnce) {
    root.createFileOfSize("/R/Mail/m1", 5000);
    root.createFileOfSize("/R/Mail/box/m2", 9000);
    root.createFileOfSize("/R/Pictures/p1", 3000);
    root.createFileOfSize("/R/docs/d1", 100);
    root.createFile("/R/docs/empty");
    root.createFileOfSize("/R/zlast", 10);

    std::vector<std::string> categoryCalls;
    std::vector<std::string> inheritedCalls;
    // Mail's inherited category covers Mail and its subfolder box, so m1 and m2 never reach the
    // path classifier. Files under docs get the bucket docs from bucketForPath and more IDs from
    // additionalBucketIDsForPath.
    Options options{
        .bucketForPath = [](std::string_view path) -> std::optional<std::string_view> {
            if (path.starts_with("/R/docs/")) return "docs";
            return std::nullopt;
        },
        .additionalBucketIDsForPath =
            [](std::string_view path, Category category, BucketIDList& buckets) {
                EXPECT_TRUE(buckets.empty()) << "each file starts with an empty list";
                if (path.starts_with("/R/docs/")) {
                    // The repeated extra, and docs repeating the primary bucket, must each
                    // collapse to one entry.
                    for (const char* id : {"extra", "docs", "extra"}) buckets.add(id);
                } else if (category == Category::communication) {
                    // Only the Mail files are communication, so only they get the bucket mail.
                    buckets.add("mail");
                }
            },
        .inheritedCategoryForDirectory = [&](std::string_view path) -> std::optional<Category> {
            inheritedCalls.emplace_back(path);
            if (path == "/R/Mail") return Category::communication;
            return std::nullopt;
        },
    };
    auto result = walk("/R", options, [&](std::string_view path) {
        categoryCalls.emplace_back(path);
        return path.starts_with("/R/Pictures/") ? Category::photos : Category::documents;
    });

    // A file after the Mail folder closed is classified by path again.
    EXPECT_EQ(categoryCalls, (std::vector<std::string>{"/R/Pictures/p1", "/R/docs/d1", "/R/docs/empty", "/R/zlast"}));
    // The directory callback is asked once per directory, in preorder, root included, and never
    // for files.
    EXPECT_EQ(inheritedCalls, (std::vector<std::string>{"/R", "/R/Mail", "/R/Mail/box", "/R/Pictures", "/R/docs"}));
    // zlast, reached after Mail has closed, is classified by its path as documents; the Mail files
    // go to communication.
    EXPECT_EQ(result.sizes, (std::map<Category, SizeInfo>{
                                {Category::communication, sizeOf("/R/Mail/m1") + sizeOf("/R/Mail/box/m2")},
                                {Category::photos, sizeOf("/R/Pictures/p1")},
                                {Category::documents, sizeOf("/R/docs/d1") + sizeOf("/R/zlast")},
                            }));
    // docs and extra each hold d1's bytes once despite the repeated IDs.
    const std::map<Category, SizeInfo> docsBytes{{Category::documents, sizeOf("/R/docs/d1")}};
    EXPECT_EQ(result.bucketCategorySizes,
              (std::map<std::string, std::map<Category, SizeInfo>>{
                  {"docs", docsBytes},
                  {"extra", docsBytes},
                  {"mail", {{Category::communication, sizeOf("/R/Mail/m1") + sizeOf("/R/Mail/box/m2")}}},
              }));
    // File counts include the empty file, so docs and extra count 2 although only d1 adds bytes.
    EXPECT_EQ(result.bucketFileCounts, (std::map<std::string, std::int64_t>{{"docs", 2}, {"extra", 2}, {"mail", 2}}));
    // R, Mail, box, m2, box, m1, Mail, Pictures, p1, Pictures, docs, d1, empty, docs, zlast, R
    EXPECT_EQ(result.visitedEntryCount, 16);
    EXPECT_TRUE(result.isComplete);
    // With neither exhaustive evidence nor a probe threshold set, no clone probe runs.
    EXPECT_EQ(result.cloneProbeCount, 0);
}

TEST_F(PartitionedTreeWalkTest, HiddenAndExcludedEntriesArePrunedButTheRootIsNot) {
    root.createFileOfSize("/.R/a", 100);
    root.createFileOfSize("/.R/.hidden/b", 200);
    root.createFileOfSize("/.R/.c", 300);
    root.createFileOfSize("/.R/skip/d", 400);
    std::vector<std::string> directories;
    // Names starting with a dot are pruned below the root, yet the root /.R itself is walked. The
    // exclusion prefix removes skip and its file d.
    Options options{.excluding = {"/.R/skip/"}, .inheritedCategoryForDirectory = [&](std::string_view path) {
                        directories.emplace_back(path);
                        return std::optional<Category>();
                    }};
    auto result = walk("/.R", options);
    EXPECT_EQ(result.sizes, (std::map<Category, SizeInfo>{{Category::other, sizeOf("/.R/a")}}));
    // Pruned folders never reach the directory callback, which sees only the root.
    EXPECT_EQ(directories, std::vector<std::string>{"/.R"});

    options.includeHidden = true;
    directories.clear();
    result = walk("/.R", options);
    // With hidden entries included, .hidden and .c are counted, but d stays excluded.
    EXPECT_EQ(result.sizes.at(Category::other), sizeOf("/.R/a") + sizeOf("/.R/.hidden/b") + sizeOf("/.R/.c"));
    EXPECT_EQ(directories, (std::vector<std::string>{"/.R", "/.R/.hidden"}));
}

TEST_F(PartitionedTreeWalkTest, ExcludedRootBudgetAndDeadlineStops) {
    root.createFileOfSize("/R/a", 100);
    // A root covered by an exclusion gives an empty result that still counts as complete.
    auto excluded = walk("/R", Options{.excluding = {"/R"}});
    EXPECT_EQ(excluded, PartitionedFileSizeCalculationResult{});
    EXPECT_TRUE(excluded.isComplete);

    struct Case {
        const char* name;
        Options options;
        bool budget;
        bool deadline;
    };
    const auto past = FileSizeCalculator::Deadline::clock::now() - std::chrono::seconds(1);
    // A budget of zero or less stops before the first entry. Given both a zero budget and a past
    // deadline, only the budget is reported, so the budget is tested first. Every stop leaves the
    // result incomplete.
    const Case cases[] = {
        {"budget 0", {.maxVisitedEntries = 0}, true, false},
        {"negative budget", {.maxVisitedEntries = -3}, true, false},
        {"past deadline", {.deadline = past}, false, true},
        {"budget is tested first", {.maxVisitedEntries = 0, .deadline = past}, true, false},
    };
    for (const auto& c : cases) {
        auto result = walk("/R", c.options);
        EXPECT_EQ(result.visitedEntryCount, 0) << c.name;
        EXPECT_EQ(result.wasBudgetLimited, c.budget) << c.name;
        EXPECT_EQ(result.didReachDeadline, c.deadline) << c.name;
        EXPECT_FALSE(result.isComplete) << c.name;
    }
}

TEST_F(PartitionedTreeWalkTest, HardLinksCountOnceAcrossCallsAndAreNotProbedAgain) {
    root.createFileOfSize("/A/f", 5000);
    root.createHardLink("/B/g", "/A/f");
    int probes = 0;
    Options options{.collectExhaustiveCloneEvidence = true, .cloneMetadataProbe = [&](const URL&) {
                        ++probes;
                        return Probe::notShared();
                    }};
    // The first walk counts /A/f and records its identity in the fixture's set.
    EXPECT_EQ(walk("/A", options).sizes.at(Category::other), sizeOf("/A/f"));
    // The second walk meets the same file as /B/g, adds no bytes and does not probe it, so the
    // probe runs once in all.
    auto second = walk("/B", options);
    EXPECT_TRUE(second.sizes.empty());
    EXPECT_EQ(second.cloneProbeCount, 0);
    EXPECT_EQ(probes, 1);
}

TEST_F(PartitionedTreeWalkTest, RootErrorsBlockEvenWhenTheRootVanished) {
    std::vector<PartitionEnumerationErrorContext> contexts;
    auto withPolicy = walk("/missing", Options{.enumerationErrorDisposition = [&](const auto& context) {
                                          contexts.push_back(context);
                                          return FileSizeCalculator::defaultPartitionEnumerationErrorDisposition(context);
                                      }});
    // A missing root reaches the policy once, as a root error with ENOENT.
    ASSERT_EQ(contexts.size(), 1u);
    EXPECT_EQ(contexts[0], (PartitionEnumerationErrorContext{.path = "/missing", .errorNumber = ENOENT, .isRoot = true}));
    auto without = walk("/missing", Options{});
    // Passing the default disposition through gives the same result as leaving the policy unset:
    // one blocking error, not counted as access denied.
    EXPECT_EQ(without, withPolicy);
    EXPECT_EQ(without.ftsBlockingErrorCount, 1);
    EXPECT_EQ(without.blockingAccessDeniedErrorCount, 0);
    EXPECT_FALSE(without.isComplete);
}

TEST_F(PartitionedTreeWalkTest, StartFailuresAndCancellationThrow) {
    root.createFileOfSize("/R/a", 10);
    // A 4-byte root path with an embedded NUL fails before the walk starts and throws
    // PelkoSystemError.
    EXPECT_THROW(walk(std::string_view("/R\0x", 4), Options{}), PelkoSystemError);
    auto token = platform::CancellationToken::make();
    token.cancel();
    platform::ScopedCurrentCancellation scope(token);
    // With the cancelled token current, the walk throws CancellationError rather than returning a
    // partial result.
    EXPECT_THROW(walk("/R", Options{}), platform::CancellationError);
}

TEST_F(PartitionedTreeWalkTest, EveryCloneProbeAnswerReachesItsCounters) {
    // One file per answer; the identity probe tells whether the file is still the one walked.
    const std::map<std::string, std::pair<Probe, std::optional<IdentityProbe>>> script{
        {"shared", {Probe::shared(sharesAll), std::nullopt}},
        {"shared-may-only", {Probe::shared({0, 7, 1, 0x1}), std::nullopt}},
        {"shared-no-clone-id", {Probe::shared({0, 0, 2, 0x40}), std::nullopt}},
        {"shared-replaced", {Probe::shared(sharesAll), IdentityProbe{IdentityProbe::Present{{1, 1}}}}},
        {"fail-same", {Probe::failure(EACCES), std::nullopt}},
        {"fail-identity-failed", {Probe::failure(EIO), IdentityProbe{IdentityProbe::Failure{EPERM}}}},
        {"fail-vanished", {Probe::failure(EACCES), IdentityProbe{IdentityProbe::VanishedOrChanged{}}}},
        {"fail-replaced", {Probe::failure(EACCES), IdentityProbe{IdentityProbe::Present{{1, 1}}}}},
        {"gap", {Probe::systemDataGap({"g1", "g2"}), std::nullopt}},
        {"not-shared", {Probe::notShared(), std::nullopt}},
        {"unsupported", {Probe::unsupportedFilesystem(), std::nullopt}},
    };
    // Each scripted name becomes a 5000-byte file, so both probes find their answer by the path's
    // last component.
    for (const auto& [name, answer] : script) root.createFileOfSize("/C/" + name, 5000);
    // An empty file is visited and counted in its bucket but never probed.
    root.createFile("/C/zero-blocks");
    int identityProbes = 0;
    Options options{
        .maxCloneProbeCount = 100,  // no effect with exhaustive probing
        .bucketForPath = [](std::string_view) { return std::optional<std::string_view>("primary"); },
        .additionalBucketIDsForPath =
            [](std::string_view, Category, BucketIDList& buckets) {
                buckets.add("b2");
                buckets.add("b1");
            },
        .collectExhaustiveCloneEvidence = true,
        .cloneMetadataProbe = [&](const URL& url) { return script.at(std::string(fs::lastPathComponent(url.path()))).first; },
        .fileIdentityProbe =
            [&](const URL& url) {
                ++identityProbes;
                const auto& scripted = script.at(std::string(fs::lastPathComponent(url.path()))).second;
                // Names with no scripted identity answer fall back to the real probe, which finds
                // the file unchanged.
                return scripted ? *scripted : FileSizeCalculator::fileIdentityProbe(url);
            },
    };
    auto result = walk("/C", options, constantCategory(Category::photos));

    // Eleven probes, one per scripted file and none for the empty one. The eight identity probes
    // are the four shared answers and the four failures.
    EXPECT_EQ(result.cloneProbeCount, static_cast<std::int64_t>(script.size()));
    EXPECT_EQ(identityProbes, 8);  // only shared and failure answers need one
    const auto shared = identityOf("/C/shared");
    // Only /C/shared gives an observation: the may-only and no-clone-id metadata are not taken as
    // sharing, and shared-replaced fails its identity check. The observation carries the file's
    // allocated bytes and the extra bucket IDs in sorted order, without primary.
    EXPECT_EQ(result.cloneObservations,
              (std::vector<APFSSharedBlockObservation>{APFSSharedBlockObservation(
                  shared.device, shared.inode, 7, Category::photos, allocatedOf("/C/shared"), {"b1", "b2"})}));
    EXPECT_TRUE(result.cloneProbeIdentities.empty());
    // fail-same and fail-identity-failed are tallied by errno, the latter even though its identity
    // probe failed too. fail-vanished and fail-replaced, whose file changed after the walk saw it,
    // add nothing to these counters.
    EXPECT_EQ(result.cloneProbeFailureErrnoCounts, (std::map<std::int32_t, std::int64_t>{{EACCES, 1}, {EIO, 1}}));
    EXPECT_EQ(result.cloneProbeBlockingErrorCount, 2);
    EXPECT_EQ(result.cloneProbeBlockingAccessDeniedErrorCount, 1);
    EXPECT_EQ(result.cloneProbeSystemDataGapCount, 1);
    // The walk-wide counters include the probe counters, while the fts counters stay at zero
    // because enumeration itself met no error.
    EXPECT_EQ(result.blockingErrorCount, 2);
    EXPECT_EQ(result.blockingAccessDeniedErrorCount, 1);
    EXPECT_EQ(result.systemDataGapCount, 1);
    EXPECT_EQ(result.incompleteBucketIDs, (std::set<std::string>{"g1", "g2"}));
    // The two blocking probe failures plus the one gap.
    EXPECT_EQ(result.suppressedErrorCount, 3);
    EXPECT_EQ(result.ftsBlockingErrorCount, 0);
    EXPECT_EQ(result.ftsSystemDataGapCount, 0);
    EXPECT_FALSE(result.isComplete);
    // All twelve files, the empty one included, count in the primary bucket.
    EXPECT_EQ(result.bucketFileCounts.at("primary"), static_cast<std::int64_t>(script.size()) + 1);
}

TEST_F(PartitionedTreeWalkTest, BuiltInProbeReadsTheCloneAttributeSource) {
    root.createFileOfSize("/C/a", 5000);
    root.createFileOfSize("/C/b", 5000);
    root.createFileOfSize("/C/denied", 5000);
    fs::ScopedCloneAttributeOverride scripted({
        {"/C/a", {.cloneID = 9, .extendedFlags = 0x40, .cloneRefCount = 2}},
        {"/C/b", {.cloneID = 9, .extendedFlags = 0x40, .cloneRefCount = 2}},
        {"/C/denied", {.errorNumber = EPERM}},
    });
    // Without a cloneMetadataProbe option the walk reads the scripted clone attribute source. a
    // and b share clone ID 9 and give two observations, and the EPERM of denied is tallied as an
    // access-denied failure.
    auto result = walk("/C", Options{.collectExhaustiveCloneEvidence = true});
    EXPECT_EQ(result.cloneProbeCount, 3);
    ASSERT_EQ(result.cloneObservations.size(), 2u);
    EXPECT_EQ(result.cloneProbeFailureErrnoCounts, (std::map<std::int32_t, std::int64_t>{{EPERM, 1}}));
    EXPECT_EQ(result.cloneProbeBlockingAccessDeniedErrorCount, 1);
    // Two files sharing one clone make one duplicate, so the duplicate bytes equal one copy's
    // allocated size.
    auto attribution = FileSizeCalculator::sharedBlockAttribution(result.cloneObservations, result.cloneProbeCount);
    EXPECT_EQ(attribution.evidence.duplicateAllocatedBytes(), allocatedOf("/C/a"));
}

TEST_F(PartitionedTreeWalkTest, DeferredProbingRunsAfterABudgetStop) {
    // Files of three distinct sizes; the budget stops the walk after D, a1, a2, a3.
    for (int i = 1; i <= 4; ++i) root.createFileOfSize("/D/a" + std::to_string(i), static_cast<std::uint64_t>(i) * 5000);
    fs::ScopedCloneAttributeOverride scripted({
        {"/D/a1", {.cloneID = 3, .extendedFlags = 0x40, .cloneRefCount = 2}},
        {"/D/a2", {.cloneID = 3, .extendedFlags = 0x40, .cloneRefCount = 2}},
        {"/D/a3", {.errorNumber = EACCES}},
    });
    // The budget is 4 entries, the threshold 1 byte, and there is room for 2 deferred probes.
    // After the stop, the two largest files seen, a3 at 15000 bytes and a2 at 10000, are probed,
    // and a1 is passed over.
    Options options{.maxVisitedEntries = 4, .cloneProbeThresholdBytes = 1, .maxCloneProbeCount = 2};
    auto result = walk("/D", options);
    EXPECT_TRUE(result.wasBudgetLimited);
    EXPECT_EQ(result.cloneProbeCount, 2);
    EXPECT_EQ(result.cloneProbeIdentities, (FileSizeCalculator::FileIdentitySet{identityOf("/D/a3"), identityOf("/D/a2")}));
    ASSERT_EQ(result.cloneObservations.size(), 1u);
    EXPECT_EQ(result.cloneObservations[0].inode, identityOf("/D/a2").inode);
    // The scripted EACCES of a3 counts as an access-denied probe failure and is the one suppressed
    // error; a2 alone gives the observation.
    EXPECT_EQ(result.cloneProbeBlockingAccessDeniedErrorCount, 1);
    EXPECT_EQ(result.suppressedErrorCount, 1);

    struct Case {
        const char* name;
        Options options;
        std::int64_t probes;
    };
    const auto past = FileSizeCalculator::Deadline::clock::now() - std::chrono::seconds(1);
    const auto future = FileSizeCalculator::Deadline::clock::now() + std::chrono::hours(1);
    // Each case walks the whole tree with a fresh identity set. Deferred probing needs a
    // threshold, a nonzero probe count, files over the threshold and a probe deadline not yet
    // passed. With no probe deadline the walk's own deadline is used, and the last case probes 3
    // of the 4 files.
    const Case cases[] = {
        {"no threshold, no deferred probing", {.maxCloneProbeCount = 2}, 0},
        {"no budget", {.cloneProbeThresholdBytes = 1, .maxCloneProbeCount = 0}, 0},
        {"threshold above every file", {.cloneProbeThresholdBytes = 1 << 30, .maxCloneProbeCount = 2}, 0},
        {"probe deadline passed", {.cloneProbeDeadline = past, .cloneProbeThresholdBytes = 1, .maxCloneProbeCount = 2}, 0},
        {"walk deadline stands in for the probe deadline",
         {.deadline = future, .cloneProbeThresholdBytes = 1, .maxCloneProbeCount = 3},
         3},
    };
    for (const auto& c : cases) {
        FileSizeCalculator::FileIdentitySet fresh;
        auto other = calculator.posixPartitionedDirectorySizeResult(folder("/D"), fresh, c.options,
                                                                    constantCategory(Category::other));
        EXPECT_EQ(other.cloneProbeCount, c.probes) << c.name;
        EXPECT_EQ(other.cloneProbeIdentities.size(), static_cast<std::size_t>(c.probes)) << c.name;
    }
}

TEST(PartitionedTreeWalkPermissionTest, EnumerationErrorsFollowTheCallersPolicy) {
    testing::MacRoot root({.traversable = true});
    root.createFileOfSize("/R/ok/f", 100);
    root.createFile("/R/locked/x");
    // Run unprivileged below, the walk cannot read the mode-0 folder /R/locked and is expected to
    // report EACCES for it.
    root.setMode("/R/locked", 0);
    struct Case {
        const char* name;
        Disposition disposition;
        std::int64_t blocking;
        std::int64_t gaps;
        std::vector<std::string> protectedPaths;
        std::set<std::string> incomplete;
    };
    // blocking counts the denial in the general, fts and access-denied counters and lists
    // /R/locked as a POSIX-mode protected path. A system data gap counts once as a gap and marks
    // bucket sys incomplete. An ignored transient race counts nothing. Only blocking leaves the
    // result incomplete.
    const std::vector<Case> cases{
        {"blocking", Disposition::blocking(), 1, 0, {"/R/locked"}, {}},
        {"system data gap", Disposition::systemDataGap({"sys"}), 0, 1, {}, {"sys"}},
        {"race", Disposition::ignoredTransientRace(), 0, 0, {}, {}},
    };
    testing::runUnprivileged([&] {
        for (const auto& c : cases) {
            std::vector<PartitionEnumerationErrorContext> contexts;
            FileSizeCalculator::FileIdentitySet seen;
            auto result = FileSizeCalculator().posixPartitionedDirectorySizeResult(
                URL("/R", true), seen,
                Options{.inheritedCategoryForDirectory =
                            [](std::string_view path) {
                                // The root's inherited category reaches the error context for
                                // /R/locked, and it files the 100 bytes of /R/ok/f under
                                // systemData whatever the classifier says.
                                return path == "/R" ? std::optional(Category::systemData) : std::nullopt;
                            },
                        .enumerationErrorDisposition =
                            [&](const PartitionEnumerationErrorContext& context) {
                                contexts.push_back(context);
                                return c.disposition;
                            }},
                constantCategory(Category::other));
            ASSERT_EQ(contexts.size(), 1u) << c.name;
            EXPECT_EQ(contexts[0], (PartitionEnumerationErrorContext{.path = "/R/locked",
                                                                     .errorNumber = EACCES,
                                                                     .isRoot = false,
                                                                     .inheritedCategory = Category::systemData,
                                                                     .hasPOSIXModeProtectedDirectoryBoundary = true}))
                << c.name;
            EXPECT_EQ(result.blockingErrorCount, c.blocking) << c.name;
            EXPECT_EQ(result.ftsBlockingErrorCount, c.blocking) << c.name;
            EXPECT_EQ(result.blockingAccessDeniedErrorCount, c.blocking) << c.name;
            EXPECT_EQ(result.ftsBlockingAccessDeniedErrorCount, c.blocking) << c.name;
            EXPECT_EQ(result.systemDataGapCount, c.gaps) << c.name;
            EXPECT_EQ(result.ftsSystemDataGapCount, c.gaps) << c.name;
            EXPECT_EQ(result.suppressedErrorCount, c.blocking + c.gaps) << c.name;
            EXPECT_EQ(result.ftsPOSIXModeProtectedBlockingAccessDeniedPaths, c.protectedPaths) << c.name;
            EXPECT_EQ(result.incompleteBucketIDs, c.incomplete) << c.name;
            EXPECT_EQ(result.isComplete, c.blocking == 0) << c.name;
            EXPECT_EQ(result.sizes.at(Category::systemData).logicalBytes, 100) << c.name;
        }
        // Without a policy, an access denial below the root blocks.
        FileSizeCalculator::FileIdentitySet seen;
        // Without a policy, this access denial below the root blocks.
        auto plain = FileSizeCalculator().posixPartitionedDirectorySizeResult(URL("/R", true), seen, Options{},
                                                                              constantCategory(Category::other));
        EXPECT_EQ(plain.ftsBlockingAccessDeniedErrorCount, 1);
    });
}

}  // namespace
}  // namespace pelko::partitionedTreeWalkTest
