/*
 * Tests the partitioned pass of the storage service, a single walk over the accounting roots that
 * splits every byte it meets among the categories, against the per-category precise totals and
 * per-root rows. The fixture builds a sample home with one file per category rule, each of a
 * distinct size, so a sum shows exactly which files landed where. Both passes are run through one
 * helper and their figures are compared before and after symlinks, swaps, thread counts and limits
 * change the scene. Unprivileged runs cover unreadable roots, and a last test checks how a budget
 * and a deadline are split among roots.
 */
#include "core/storage/detail/PartitionClassification.hpp"
#include "core/storage/tests/StorageServiceFixture.hpp"
#include "platform/fs/CloneAttributes.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "testing/URLPaths.hpp"
#include "testing/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <thread>

namespace pelko {
namespace {

using storagetest::StorageServiceTest;
using enum StorageCategoryID;
using enum StorageCategorySizeTermination;
using Mode = StorageDashboardPartitionScanMode;
using Sizes = std::map<StorageCategoryID, SizeInfo>;
using namespace std::chrono_literals;

// Yields -1 for a category the map lacks, so a test can tell an absent entry from a measured zero.
std::int64_t logical(const Sizes& sizes, StorageCategoryID category) {
    const auto found = sizes.find(category);
    return found == sizes.end() ? -1 : found->second.logicalBytes;
}

// An override root is a folder URL with a category, systemData unless given, and no exclusions;
// tests pass a list of these to the service to replace its own roots.
StorageAccountingRoot overrideRoot(std::string_view path, StorageCategoryID category = systemData) {
    return {URL(std::string(path), true), category, {}};
}

class PartitionedCategoryMeasurementTest : public StorageServiceTest {
protected:
    /// The home of the example: one file per category rule.
    void createSampleHome() {
        // Sizes are distinct so each category's total names its files: documents is 1000 + 2000
        // (the PDF and the markdown), development 3000, other 4000, the trash 5000 under system
        // data, Music 6000 under photos and Games 7000.
        root_.createFileOfSize(home("Documents/Report.PDF"), 1000);
        root_.createFileOfSize(home("notes.md"), 2000);
        root_.createFileOfSize(home(".npm/p"), 3000);
        root_.createFileOfSize(home(".cache/c"), 4000);
        root_.createFileOfSize(home(".Trash/t"), 5000);
        root_.createFileOfSize(home("Music/s.mp3"), 6000);
        root_.createFileOfSize(home("Games/g"), 7000);
    }

    /// What both passes say of every category: the partitioned sizes, each precise total and
    /// each category's rows.
    struct Figures {
        // Sizes from the partitioned pass, with no limits.
        Sizes partitioned;
        // Precise total per category; empty where the precise pass gives no size.
        std::map<StorageCategoryID, std::optional<SizeInfo>> precise;
        // Rows of the size scope for each category, as rootContributionsResult returns them.
        std::map<StorageCategoryID, StorageCategoryRootContributionsResult> rows;
    };
    // One service serves the partitioned pass and then, for every category including free, the
    // precise total and its rows; the pass must end complete, or later comparisons would be made
    // against a cut figure.
    Figures measureBothPasses() {
        const auto s = service();
        Figures figures;
        const auto pass = s.calculatePartitionedCategorySizesResult(Mode::precisePartition, std::nullopt, false);
        EXPECT_EQ(pass.termination, complete);
        figures.partitioned = pass.sizes;
        for (const auto category : allCases<StorageCategoryID>()) {
            figures.precise[category] = s.calculatePreciseSizeResult(category, {}).size;
            figures.rows[category] = s.rootContributionsResult(category, StorageCategoryRootScope::size, true, {});
        }
        return figures;
    }
};

// Seven files plus their folders make up the walk, hence more than nine visited entries.
TEST_F(PartitionedCategoryMeasurementTest, ThePrecisePassSplitsTheHomeByCategory) {
    createSampleHome();
    const auto s = service();
    std::vector<Sizes> updates;
    const auto result = s.calculatePartitionedCategorySizesResult(Mode::precisePartition, std::nullopt, false,
                                                                  [&](const Sizes& sizes) { updates.push_back(sizes); });
    EXPECT_EQ(result.termination, complete);
    EXPECT_EQ(result.blockingErrorCount, 0);
    EXPECT_EQ(result.suppressedErrorCount, 0);
    EXPECT_GT(result.visitedEntryCount, 9);

    // Categories with no bytes still get an entry once the pass completes, so apps and
    // communication read as zero SizeInfo rather than being missing.
    ASSERT_EQ(result.sizes.size(), 8u);  // every category but free, measured or not
    EXPECT_EQ(result.sizes.count(free), 0u);
    EXPECT_EQ(logical(result.sizes, documents), 3000);
    EXPECT_EQ(logical(result.sizes, development), 3000);
    EXPECT_EQ(logical(result.sizes, other), 4000);
    EXPECT_GE(logical(result.sizes, systemData), 5000);  // /tmp is system data too
    EXPECT_EQ(logical(result.sizes, photos), 6000);
    EXPECT_EQ(logical(result.sizes, games), 7000);
    EXPECT_EQ(result.sizes.at(apps), SizeInfo{});
    EXPECT_EQ(result.sizes.at(communication), SizeInfo{});

    // Report.PDF and notes.md give two types, pdf (the extension is folded to lower case) and
    // markdown, one file each.
    ASSERT_EQ(result.documentFileTypeStatistics.size(), 2u);
    for (const auto& statistic : result.documentFileTypeStatistics) {
        EXPECT_TRUE(statistic.identifier == "pdf" || statistic.identifier == "markdown") << statistic.identifier;
        EXPECT_EQ(statistic.fileCount, 1) << statistic.identifier;
    }
    // The update after the last root shows the measured categories only.
    ASSERT_FALSE(updates.empty());
    // Progress updates carry only the categories measured so far; the zero entries are filled in
    // for the final result alone.
    EXPECT_EQ(updates.back().count(apps), 0u);
    EXPECT_EQ(logical(updates.back(), games), 7000);

    // The convenience wrappers must agree with the full result of the same pass.
    EXPECT_EQ(s.calculateSizeForCategory(games), result.sizes.at(games));
    EXPECT_EQ(s.calculatePartitionedCategorySizes(Mode::precisePartition, std::nullopt, false), result.sizes);
}

// Mail bytes are 2000 + 300 = 2300, all communication; the 4000-byte file is reached twice through
// its hard link, so the test checks only that documents and system data share 1000 + 4000 between
// them once.
TEST_F(PartitionedCategoryMeasurementTest, LibraryBucketsAndHardLinks) {
    root_.createFileOfSize(home("Library/Caches/cache.db"), 1000);
    root_.createFileOfSize(home("Library/Mail/V10/m.emlx"), 2000);
    root_.createFileOfSize(home("Library/Mail/index"), 300);
    root_.createFileOfSize(home("Documents/a.txt"), 4000);
    root_.createHardLink("/tmp/a-link.txt", home("Documents/a.txt"));  // counted once, where first met
    const auto result = service().calculatePartitionedCategorySizesResult(Mode::precisePartition, std::nullopt, false);
    ASSERT_EQ(result.termination, complete);
    EXPECT_EQ(logical(result.sizes, communication), 2300);
    EXPECT_EQ(logical(result.sizes, documents) + logical(result.sizes, systemData), 1000 + 4000);

    // The home Library row holds every byte under it, 1000 + 2300 = 3300, but only the 1000 of
    // caches count as system data, since Mail's bytes are communication.
    const auto library = result.systemDataRootContributions.find(home("Library"));
    ASSERT_NE(library, result.systemDataRootContributions.end());
    EXPECT_EQ(library->second.folderSize.logicalBytes, 3300);
    EXPECT_EQ(library->second.systemDataSize.logicalBytes, 1000);
    EXPECT_TRUE(library->second.isComplete);

    // Communication physical sizes are kept per mail folder and per file below it, and the folder
    // sums its children: 2000 + 300.
    const auto& mail = result.communicationPhysicalSizesByPath;
    EXPECT_EQ(mail.at(home("Library/Mail")).logicalBytes, 2300);
    EXPECT_EQ(mail.at(home("Library/Mail/V10")).logicalBytes, 2000);
    EXPECT_EQ(mail.at(home("Library/Mail/index")).logicalBytes, 300);
}

// The scene mixes every hard case so that any order-dependent choice, such as which root first
// claims a hard-linked or cloned file, would differ between thread counts.
TEST_F(PartitionedCategoryMeasurementTest, AnyNumberOfThreadsGivesTheFiguresOfOneThread) {
    createSampleHome();
    // Files of several types and categories, a package, mail, a deep chain and a big folder,
    // multiply-linked files across folders and roots, and clones.
    for (int folder = 0; folder < 12; ++folder) {
        for (int file = 0; file < 8; ++file) {
            // Even file numbers are PDFs and odd ones text, and sizes are 700 times the file
            // number, so each folder's f0 is empty.
            const std::string name = "f" + std::to_string(file) + (file % 2 == 0 ? ".pdf" : ".txt");
            root_.createFileOfSize(home("Documents/d" + std::to_string(folder) + "/" + name), 700 * file);
        }
    }
    for (int file = 0; file < 300; ++file) root_.createFileOfSize(home("Downloads/big/b" + std::to_string(file)), file);
    std::string chain = home("Projects/chain");
    for (int depth = 0; depth < 60; ++depth) {
        chain += "/c" + std::to_string(depth);
        root_.createFileOfSize(chain + "/f.swift", 50);
    }
    root_.createFileOfSize("/Applications/Tool.app/Contents/MacOS/tool", 9000);
    root_.createFileOfSize(home("Library/Mail/V10/m.emlx"), 2000);
    root_.createFileOfSize(home("Library/Caches/c.db"), 3000);
    // Each hard link joins two places of different categories or roots, so a link's bytes go to
    // whichever copy the ordered walk meets first.
    root_.createHardLink(home("Library/Caches/linked.db"), home("Documents/d3/f2.pdf"));
    root_.createHardLink(home("Library/Mail/V10/linked.emlx"), home("Downloads/big/b7"));
    root_.createHardLink(home("Documents/d11/linked"), home("Projects/chain/c0/c1/c2/c3/f.swift"));
    root_.createHardLink("/tmp/linked", home("Documents/d0/f4.pdf"));
    root_.createHardLink("/Applications/Tool.app/Contents/linked", home("Documents/d9/f6.pdf"));
    // Four paths share one scripted clone ID, among them a hard-link pair, which the pass must
    // report as one shared-block group.
    const fs::ScriptedCloneAttributes clone{.cloneID = 3, .extendedFlags = 0x40, .cloneRefCount = 3};
    fs::ScopedCloneAttributeOverride clones({{home("Documents/d1/f2.pdf"), clone},
                                             {home("Library/Caches/c.db"), clone},
                                             {home("Documents/d3/f2.pdf"), clone},
                                             {home("Library/Caches/linked.db"), clone}});

    // The fourth argument sets the thread count; the single-thread result is the reference.
    const auto inOrder = service({}, std::nullopt, std::nullopt, 1)
                             .calculatePartitionedCategorySizesResult(Mode::precisePartition, std::nullopt, false);
    ASSERT_EQ(inOrder.termination, complete);
    EXPECT_EQ(inOrder.sharedBlockEvidence.observedGroupCount, 1);
    // The whole result, not just the sizes, must match for two, four and eight threads.
    for (const std::size_t threads : {2u, 4u, 8u}) {
        const auto result = service({}, std::nullopt, std::nullopt, threads)
                                .calculatePartitionedCategorySizesResult(Mode::precisePartition, std::nullopt, false);
        EXPECT_EQ(result, inOrder) << threads << " threads";
    }
    // A pass that a budget cuts counts what the walk in order reaches first.
    const StoragePartitionScanLimits budget(400, std::nullopt, 1);
    EXPECT_EQ(service({}, std::nullopt, std::nullopt, 4)
                  .calculatePartitionedCategorySizesResult(Mode::precisePartition, budget, false),
              service({}, std::nullopt, std::nullopt, 1)
                  .calculatePartitionedCategorySizesResult(Mode::precisePartition, budget, false));
}

// A zero or negative budget or timeout ends the pass before the first root: no sizes, no visits
// and no progress update.
TEST_F(PartitionedCategoryMeasurementTest, LimitsEndThePassBeforeAnyRoot) {
    createSampleHome();
    const auto s = service();
    const struct {
        const char* name;
        StoragePartitionScanLimits limits;
        StorageCategorySizeTermination termination;
    } cases[] = {
        {"budget 0", {0, std::nullopt, 1}, budgetExceeded},
        {"negative budget", {-5, std::nullopt, 1}, budgetExceeded},
        {"timeout 0", {std::nullopt, 0.0, 1}, deadlineExceeded},
        {"negative timeout", {std::nullopt, -1.0, 1}, deadlineExceeded},
    };
    for (const auto& c : cases) {
        int updates = 0;
        const auto result = s.calculatePartitionedCategorySizesResult(Mode::precisePartition, c.limits, false,
                                                                      [&](const Sizes&) { ++updates; });
        EXPECT_EQ(result.termination, c.termination) << c.name;
        EXPECT_TRUE(result.sizes.empty()) << c.name;
        EXPECT_EQ(result.visitedEntryCount, 0) << c.name;
        EXPECT_EQ(updates, 0) << c.name;
    }
    // The fast snapshot has its own limits, whatever the caller passes.
    const auto snapshot = s.calculatePartitionedCategorySizesResult(Mode::dashboardFastSnapshot, cases[0].limits, false);
    EXPECT_EQ(snapshot.termination, complete);
    EXPECT_EQ(logical(snapshot.sizes, games), 7000);
}

TEST_F(PartitionedCategoryMeasurementTest, ABudgetUsedUpInsideTheOnlyShareStopsThePass) {
    // Three entries under /First fill a budget of 3 exactly; /Second has one more file that must
    // not be reached.
    for (const char* name : {"a", "b", "c"}) root_.createFileOfSize("/First/" + std::string(name), 10);
    root_.createFileOfSize("/Second/x", 10);
    int updates = 0;
    // A budget of 3 lies below the per-root floor that partitionRootVisitBudget applies, so the
    // first of the two roots receives all of it and uses it up.
    const auto result = service({}, std::vector<URL>{}, std::vector{overrideRoot("/First"), overrideRoot("/Second")})
                            .calculatePartitionedCategorySizesResult(Mode::precisePartition,
                                                                     StoragePartitionScanLimits(3, std::nullopt, 1),
                                                                     false, [&](const Sizes&) { ++updates; });
    EXPECT_EQ(result.termination, budgetExceeded);
    // One update means only the first root's walk ended; the second root was never started.
    EXPECT_EQ(updates, 1);  // the second root is never walked
    EXPECT_EQ(result.visitedEntryCount, 3);
    EXPECT_EQ(result.sizes.count(apps), 0u);  // no zero entries after an early stop
}

TEST_F(PartitionedCategoryMeasurementTest, OverrideRoots) {
    root_.createFileOfSize("/Data/x", 100);
    // Each case lists override roots and the expected number of root walks, counted by progress
    // updates, with the system data bytes that follow.
    const struct {
        const char* name;
        std::vector<StorageAccountingRoot> roots;
        int walks;
        std::int64_t systemDataBytes;
    } cases[] = {
        {"all missing", {overrideRoot("/Nowhere"), overrideRoot("/Neither")}, 0, 0},
        {"listed twice", {overrideRoot("/Data"), overrideRoot("/Data/")}, 1, 100},
        {"nested", {overrideRoot("/Data/x"), overrideRoot("/Data")}, 1, 100},
        {"excluded from its root", {{URL("/Data", true), systemData, {URL("/Data/x", false)}}}, 1, 0},
    };
    for (const auto& c : cases) {
        int walks = 0;
        const auto result = service({}, std::vector<URL>{}, c.roots)
                                .calculatePartitionedCategorySizesResult(Mode::precisePartition, std::nullopt, false,
                                                                         [&](const Sizes&) { ++walks; });
        EXPECT_EQ(result.termination, complete) << c.name;
        EXPECT_EQ(walks, c.walks) << c.name;
        // A completed pass fills all eight non-free categories even when nothing was walked.
        EXPECT_EQ(result.sizes.size(), 8u) << c.name;
        EXPECT_EQ(logical(result.sizes, systemData), c.systemDataBytes) << c.name;
    }
}

TEST_F(PartitionedCategoryMeasurementTest, CategoryRootsOutsideTheSystemFoldersAreWalkedAsTheirCategory) {
    // A Steam library on a folder of its own: the plan adds it as a games root.
    const std::string libraries = "\"libraryfolders\"\n{\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"/SteamLibrary\"\n\t}\n}\n";
    root_.createFile(home("Library/Application Support/Steam/steamapps/libraryfolders.vdf"), libraries);
    root_.createFileOfSize("/SteamLibrary/steamapps/common/game.bin", 9000);
    root_.createFileOfSize("/Unlisted/file", 50);  // outside every root: never measured
    const auto result = service({}, std::vector<URL>{})
                            .calculatePartitionedCategorySizesResult(Mode::precisePartition, std::nullopt, false);
    EXPECT_EQ(result.termination, complete);
    // The Steam folder in the home is a games root too.
    EXPECT_EQ(logical(result.sizes, games), 9000 + static_cast<std::int64_t>(libraries.size()));
    // Nothing reaches other: the unlisted file lies outside every root.
    EXPECT_EQ(logical(result.sizes, other), 0);
}

TEST_F(PartitionedCategoryMeasurementTest, AHomeLinkToTheVolumeRootMovesNoBytes) {
    createSampleHome();
    // Each extra file gives a different category bytes that a followed link to "/" would count a
    // second time.
    root_.createFileOfSize("/Library/Caches/x", 800);
    root_.createFileOfSize("/Applications/Tool.app/Contents/MacOS/Tool", 900);
    root_.createFileOfSize("/opt/data/y", 1100);
    root_.createFileOfSize(home(".vscode/settings.json"), 1200);
    root_.createFileOfSize(home("Library/Mail/m"), 1300);
    const auto without = measureBothPasses();
    // The link is made only after the first measurement, so the same home is measured with and
    // without it.
    root_.createSymlink(home("Root"), "/");
    const auto with = measureBothPasses();

    EXPECT_EQ(with.partitioned, without.partitioned);
    for (const auto& [category, size] : without.precise) {
        EXPECT_EQ(with.precise.at(category), size) << toString(category);
    }
}

// Links in the home that lead to, into or around other categories' places: each is listed as a
// documents root without a size, and neither pass moves a byte between categories.
TEST_F(PartitionedCategoryMeasurementTest, LinksToOtherPlacesMoveNoBytesAndKeepTheirRows) {
    createSampleHome();
    root_.createFileOfSize(home("Library/Mail/m"), 1300);
    root_.createFileOfSize(home("Pictures/Scans/s.jpg"), 1400);
    root_.createFileOfSize(home("Library/Caches/z/f"), 1500);
    root_.createFileOfSize("/opt/data/y", 1100);
    const auto without = measureBothPasses();

    using Links = std::vector<std::pair<std::string, std::string>>;
    // Four links: to the communication root, to the volume root, a documents root that leads into
    // Pictures, and one into a folder of the home Library.
    const Links toMail{{home("X"), home("Library/Mail")}}, toVolumeRoot{{home("Y"), "/"}},
        desktopIntoPictures{{home("Desktop"), home("Pictures/Scans")}}, intoLibrary{{home("Z"), home("Library/Caches/z")}};
    const struct {
        const char* name;
        Links links;
    } cases[] = {
        {"to another category's root", toMail},
        {"to the volume's root", toVolumeRoot},
        {"a documents root into Pictures", desktopIntoPictures},
        {"into a system folder", intoLibrary},
        {"all of them", {toMail[0], toVolumeRoot[0], desktopIntoPictures[0], intoLibrary[0]}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Links are created at the start of each case and removed at its end, so every case starts
        // from the home without links.
        for (const auto& [link, target] : c.links) root_.createSymlink(link, target);
        const auto with = measureBothPasses();
        EXPECT_EQ(with.partitioned, without.partitioned);
        for (const auto category : allCases<StorageCategoryID>()) {
            SCOPED_TRACE(toString(category));
            EXPECT_EQ(with.precise.at(category), without.precise.at(category));
            // Every row of before, the same, and one row without a size per link.
            auto expected = without.rows.at(category);
            if (category == documents) {
                for (const auto& [link, target] : c.links) {
                    expected.contributions.push_back({.categoryID = documents, .root = URL::folder(link)});
                }
                sortRootContributions(expected.contributions);
            }
            const auto& rows = with.rows.at(category);
            EXPECT_EQ(rows.isComplete, expected.isComplete);
            EXPECT_EQ(rows.contributions.size(), expected.contributions.size());
            // Rows are compared field by field up to the shorter list, so a length mismatch still
            // reports the rows both lists have.
            for (std::size_t i = 0; i < std::min(rows.contributions.size(), expected.contributions.size()); ++i) {
                const auto& row = rows.contributions[i];
                EXPECT_EQ(row.root.path(), expected.contributions[i].root.path());
                EXPECT_EQ(row.size, expected.contributions[i].size) << row.root.path();
                EXPECT_EQ(testing::pathsOf(row.exclusions), testing::pathsOf(expected.contributions[i].exclusions))
                    << row.root.path();
            }
        }
        // Removing the links must succeed, or the next case would start with stale links.
        for (const auto& [link, target] : c.links) ASSERT_TRUE(fs::remove(link).ok());
    }
}

// A home link swapped with another (RENAME_EXCHANGE) while the passes run: ~/Out leads to an empty
// folder or to the communication root ~/Library/Mail, and either way every pass gives the figures
// of the home without it. A swap may change which folder a root measures, never count one twice.
TEST_F(PartitionedCategoryMeasurementTest, ALinkSwappedDuringThePassesNeverCountsAFolderTwice) {
    createSampleHome();
    root_.createFileOfSize(home("Library/Mail/m"), 1300);
    root_.createDirectory("/srv/data");
    // Sums the allocated bytes of sized rows per category; an unsized row counts as 0, as a link's
    // row does.
    const auto rowTotals = [](const Figures& figures) {
        std::map<StorageCategoryID, std::int64_t> totals;
        for (const auto& [category, rows] : figures.rows) {
            for (const auto& row : rows.contributions) totals[category] += row.size ? row.size->allocatedBytes : 0;
        }
        return totals;
    };
    const auto without = measureBothPasses();
    // ~/Out leads to the empty /srv/data, and /spare/Out leads to Mail; swapping the two links
    // changes only what ~/Out points to.
    root_.createSymlink(home("Out"), "/srv/data");
    root_.createSymlink("/spare/Out", home("Library/Mail"));
    // renameat2 acts on host paths, so the fixture's paths are mapped to where they really live.
    const std::string out = root_.hostPath(home("Out")), spare = root_.hostPath("/spare/Out");
    // RENAME_EXCHANGE swaps both names in one step, so ~/Out always exists and leads to one of the
    // two targets.
    const auto swap = [&] { return ::renameat2(AT_FDCWD, out.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE) == 0; };

    // Swapped once the first root is walked, before ~/Out is.
    bool swapped = false;
    const auto pass = service().calculatePartitionedCategorySizesResult(Mode::precisePartition, std::nullopt, false,
                                                                        [&](const Sizes&) { swapped = swapped || swap(); });
    ASSERT_TRUE(swapped);
    EXPECT_EQ(pass.sizes, without.partitioned);

    // Swapped all the while, pass after pass.
    std::atomic<bool> done{false};
    // A second thread keeps swapping, while six rounds run both passes against the swaps at any
    // moment.
    std::thread swapper([&] {
        while (!done) swap();
    });
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const auto with = measureBothPasses();
        EXPECT_EQ(with.partitioned, without.partitioned);
        EXPECT_EQ(with.precise, without.precise);
        EXPECT_EQ(rowTotals(with), rowTotals(without));
    }
    // The swapper must stop and be joined before the lambda's captured locals leave scope.
    done = true;
    swapper.join();
}

TEST_F(PartitionedCategoryMeasurementTest, CancellationBeforeARootThrows) {
    createSampleHome();
    const auto s = service();
    // The token is cancelled before it becomes current, so the check before the first root already
    // sees it.
    const auto token = platform::CancellationToken::make();
    token.cancel();
    platform::ScopedCurrentCancellation cancelled(token);
    EXPECT_THROW(s.calculatePartitionedCategorySizesResult(Mode::precisePartition, std::nullopt, false),
                 platform::CancellationError);
    // The single-category size also throws rather than returning a partial result.
    EXPECT_THROW(s.calculateSizeForCategory(documents), platform::CancellationError);
}

TEST_F(PartitionedCategoryMeasurementTest, OnlyACompletePassSeedsTheDiscoveryCache) {
    createSampleHome();
    const auto s = service();
    // A zero budget ends the pass before any root, so it ends unfinished.
    s.calculatePartitionedCategorySizesResult(Mode::precisePartition, StoragePartitionScanLimits(0, std::nullopt, 1),
                                              false);
    // discoveryWalks_ counts the walks that find category roots; the pass runs one even when it
    // stops at once.
    EXPECT_EQ(discoveryWalks_, 1);  // the pass always walks afresh
    s.preciseGameRootsResult();
    // The unfinished pass left nothing in the cache, so the game-root lookup walks again.
    EXPECT_EQ(discoveryWalks_, 2);  // an unfinished pass left nothing behind

    s.calculatePartitionedCategorySizesResult(Mode::precisePartition, std::nullopt, false);
    // A complete pass walks once more and seeds the cache, which the next lookups then use.
    EXPECT_EQ(discoveryWalks_, 3);
    s.preciseGameRootsResult();
    clock_->advance(3600s);  // the seed does not age like a cached answer
    s.preciseGameRootsResult();
    EXPECT_EQ(discoveryWalks_, 3);
}

class PartitionedUnprivilegedTest : public StorageServiceTest {
protected:
    // Built with the fixture's traversable flag, for tests that run unprivileged.
    PartitionedUnprivilegedTest() : StorageServiceTest(/*traversable=*/true) {}
};

TEST_F(PartitionedUnprivilegedTest, AnUnreadableRootIsCountedAndTheRestMeasured) {
    // With /Locked at 0700, an unprivileged process cannot open /Locked/Inner, so that root's
    // probe fails.
    root_.createFileOfSize("/Locked/Inner/x", 100, 0644);
    root_.setMode("/Locked", 0700);
    root_.createFileOfSize("/Open/y", 200);
    testing::runUnprivileged([&] {
        const auto result = service({}, std::vector<URL>{},
                                    std::vector{overrideRoot("/Locked/Inner"), overrideRoot("/Open")})
                                .calculatePartitionedCategorySizesResult(Mode::precisePartition, std::nullopt, false);
        // The single failed probe is counted as a failure, as an access denial and under EACCES,
        // and also shows in the suppressed and blocking counts.
        EXPECT_EQ(result.rootProbeFailureCount, 1);
        EXPECT_EQ(result.rootProbeAccessDeniedErrorCount, 1);
        EXPECT_EQ(result.rootProbeFailureErrnoCounts, (std::map<std::int32_t, std::int64_t>{{EACCES, 1}}));
        EXPECT_GE(result.suppressedErrorCount, 1);
        EXPECT_GE(result.blockingErrorCount, 1);
        EXPECT_EQ(result.termination, partial);
        // The readable root is measured in full: 200 bytes of system data, with the pass marked
        // partial.
        EXPECT_EQ(logical(result.sizes, systemData), 200);
    });
}

TEST_F(PartitionedUnprivilegedTest, AFolderShutByItsModeIsAGapOnlyInSystemData) {
    root_.createFileOfSize("/Library/Readable/x", 100);
    // The same shut folder appears under a system data root and under a documents root, so the two
    // outcomes can be compared.
    root_.createDirectory("/Library/Private", 0700);
    root_.createFileOfSize("/Data/y", 200);
    root_.createDirectory("/Data/Private", 0700);
    testing::runUnprivileged([&] {
        const auto result =
            service({}, std::vector<URL>{}, std::vector{overrideRoot("/Library"), overrideRoot("/Data", documents)})
                .calculatePartitionedCategorySizesResult(Mode::precisePartition, std::nullopt, false);
        // Under system data the denial is a gap: the /Library bucket is marked incomplete with an
        // access-denied limitation, yet the readable 100 bytes are kept.
        EXPECT_EQ(result.systemDataGapCount, 1);
        EXPECT_EQ(result.incompleteBucketIDs, std::set<std::string>{"/Library"});
        const auto library = result.systemDataRootContributions.at("/Library");
        EXPECT_FALSE(library.isComplete);
        EXPECT_EQ(library.limitation, StoragePartitionRootContributionLimitation::accessDenied);
        EXPECT_EQ(library.folderSize.logicalBytes, 100);

        // Among documents the same denial hides bytes of a category: it blocks.
        EXPECT_EQ(result.ftsBlockingAccessDeniedErrorCount, 1);
        EXPECT_EQ(result.blockingAccessDeniedErrorCount, 1);
        EXPECT_EQ(result.ftsPOSIXModeProtectedBlockingAccessDeniedPaths, std::vector<std::string>{"/Data/Private"});
        EXPECT_EQ(result.termination, partial);
        EXPECT_EQ(logical(result.sizes, documents), 200);
    });
}

// The visit share is the remaining budget split among the remaining roots, raised to a floor of
// 100000 but never above the budget: 900000 / 3 = 300000, 130000 / 2 = 65000 becomes 100000, and
// 40000 / 2 stays at the whole 40000; with no roots left the whole budget is the share.
TEST(PartitionRootShareTest, BudgetAndDeadlineShares) {
    // A budget of one and a half floors over three roots: the first gets the floor; when it uses a
    // fifth of it, the second gets the floor again, as half of what remains is still below it.
    EXPECT_EQ(partitionRootVisitBudget(150000, 3), 100000);
    EXPECT_EQ(partitionRootVisitBudget(130000, 2), 100000);
    EXPECT_EQ(partitionRootVisitBudget(40000, 2), 40000);
    EXPECT_EQ(partitionRootVisitBudget(900000, 3), 300000);
    EXPECT_EQ(partitionRootVisitBudget(900000, 0), 900000);

    // The deadline share splits the time left among the roots: 30 s / 3 = 10 s; 4 s / 8 = 0.5 s is
    // raised to 1 s; and 500 ms / 2 is raised to 1 s but then capped at the pass's own deadline.
    const FileSizeCalculator::Deadline now{};
    EXPECT_EQ(partitionRootDeadline(now, now + 30s, 3), now + 10s);
    EXPECT_EQ(partitionRootDeadline(now, now + 4s, 8), now + 1s);  // at least a second
    EXPECT_EQ(partitionRootDeadline(now, now + 500ms, 2), now + 500ms);  // never past the pass's deadline
}

}  // namespace
}  // namespace pelko
