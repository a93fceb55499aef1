/*
 * Checks that the partitioned walk of posixPartitionedDirectorySizeResult gives the same result
 * and the same seen set on any walkThreadCount as on one thread. The constructor builds a wide,
 * deep and mixed tree under /R, plus /Other, with hard links whose names lie in distant folders.
 * The pass helper walks /Other first with the same seen set, so one link of /R has already been
 * met. Path-only classifiers are rebuilt for each thread through classifiersForThread, and
 * filesOfFolder adds answers for whole folders. The tests compare results across thread counts for
 * clones and probe errors, folder answers, permission errors, entry budgets, a past deadline and
 * cancellation mid-walk.
 */
#include "system/measurement/PartitionedFileSizeCalculationResult.hpp"

#include "platform/fs/CloneAttributes.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "testing/MacRoot.hpp"
#include "testing/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>

namespace pelko::threadedPartitionedWalkTest {
namespace {

using Category = StorageCategoryID;
using Options = FileSizeCalculator::PartitionedWalkOptions;
using Disposition = PartitionEnumerationErrorDisposition;

/// Classifiers that depend on the path alone, as the storage pass's do.
PartitionWalkClassifiers pathClassifiers() {
    // Every answer rests on the path text alone, so a copy made on any thread answers alike. For
    // example, /R/Library/Caches/c.db is systemData in bucket library, and /R/big/g0/f0.pdf is
    // documents in bucket big with the extra bucket pdf.
    return {
        .bucketForPath = [](std::string_view path) -> std::optional<std::string_view> {
            if (path.starts_with("/R/Library/")) return "library";
            if (path.starts_with("/R/big/")) return "big";
            return std::nullopt;
        },
        .additionalBucketIDsForPath =
            [](std::string_view path, Category category, BucketIDList& buckets) {
                if (category == Category::documents) buckets.add(path.ends_with(".pdf") ? "pdf" : "text");
                if (path.starts_with("/R/Library/Mail/")) buckets.add("mail");
            },
        .inheritedCategoryForDirectory = [](std::string_view path) -> std::optional<Category> {
            if (path.ends_with(".app")) return Category::apps;
            if (path == "/R/Library/Mail") return Category::communication;
            return std::nullopt;
        },
        .enumerationErrorDisposition =
            [](const PartitionEnumerationErrorContext& context) {
                // A listing failure under /R/Library/ becomes a system data gap tagged library.
                // Any other failure, or one that carries no path, is blocking.
                return context.path && context.path->starts_with("/R/Library/") ? Disposition::systemDataGap({"library"})
                                                                                : Disposition::blocking();
            },
        .categoryForPath = [](std::string_view path) {
            if (path.starts_with("/R/Library/")) return Category::systemData;
            if (path.starts_with("/R/Pictures/")) return Category::photos;
            return Category::documents;
        },
    };
}

/// What the path classifiers give every file of a folder where it does not depend on the file's
/// name; some folders decline, so that their files are asked one by one.
bool filesOfFolder(std::string_view folder, std::optional<Category> inherited, PartitionFolderFiles& files) {
    // /R and every folder whose path ends in 5, such as /R/big/g5 and /R/big/g15, decline, so one
    // walk mixes folder answers with per-file answers.
    if (folder == "/R" || folder.ends_with("5")) return false;
    const auto classifiers = pathClassifiers();
    // The made-up name any stands for every file of the folder, which holds only where the answer
    // ignores the file's name.
    const std::string anyFile = std::string(folder) + "/any";
    // A category inherited from an enclosing .app folder or the Mail folder takes precedence over
    // the path's own category.
    files.category = inherited ? *inherited : classifiers.categoryForPath(anyFile);
    files.bucket = classifiers.bucketForPath(anyFile);
    // Documents get pdf or text from each file's extension. For them the folder sets bucketsByName
    // and leaves its own bucket list empty.
    files.bucketsByName = files.category == Category::documents;
    files.buckets.clear();
    if (!files.bucketsByName) classifiers.additionalBucketIDsForPath(anyFile, files.category, files.buckets);
    files.buckets.sortUnique();
    return true;
}

// Hidden entries count, /R/skip and one pdf are excluded, exhaustive clone evidence is collected,
// and classifiersForThread gives each walking thread its own classifiers.
Options optionsOn(std::size_t threads) {
    auto classifiers = pathClassifiers();
    return Options{
        .excluding = {"/R/skip", "/R/big/g1/f3.pdf"},
        .includeHidden = true,
        .bucketForPath = classifiers.bucketForPath,
        .additionalBucketIDsForPath = classifiers.additionalBucketIDsForPath,
        .inheritedCategoryForDirectory = classifiers.inheritedCategoryForDirectory,
        .collectExhaustiveCloneEvidence = true,
        .enumerationErrorDisposition = classifiers.enumerationErrorDisposition,
        .walkThreadCount = threads,
        .classifiersForThread = pathClassifiers,
    };
}

class ThreadedPartitionedWalkTest : public ::testing::Test {
protected:
    /// Folders of files big and small, a package, mail, a deep chain, an excluded folder, clones
    /// and multiply-linked files whose links lie in folders far apart (and one outside /R).
    ThreadedPartitionedWalkTest() {
        // There are 24 folders of 12 files each. Odd-numbered files are empty and even ones hold
        // 100 * (folder + file) bytes, so g2/f4.txt holds 600. Files 0, 3, 6 and 9 are pdfs.
        for (int folder = 0; folder < 24; ++folder) {
            const std::string path = "/R/big/g" + std::to_string(folder);
            for (int file = 0; file < 12; ++file) {
                root.createFileOfSize(path + "/f" + std::to_string(file) + (file % 3 == 0 ? ".pdf" : ".txt"),
                                      static_cast<std::uint64_t>(file % 2 == 0 ? 100 * (folder + file) : 0));
            }
        }
        // Sizes cycle through multiples of 512: w9 holds 2 * 512 = 1024 bytes, and every seventh
        // file, w0 included, is empty.
        for (int file = 0; file < 600; ++file) root.createFileOfSize("/R/wide/w" + std::to_string(file), file % 7 * 512);
        std::string chain = "/R/chain";
        // Seventy nested folders each hold an f.md of 10 + depth bytes, so the deepest one holds
        // 79 bytes.
        for (int depth = 0; depth < 70; ++depth) {
            chain += "/c" + std::to_string(depth);
            root.createFileOfSize(chain + "/f.md", 10 + depth);
        }
        root.createFileOfSize("/R/Tool.app/Contents/MacOS/tool", 9000);
        root.createFileOfSize("/R/Library/Mail/V10/m.emlx", 2000);
        root.createFileOfSize("/R/Library/Caches/c.db", 3000);
        root.createFileOfSize("/R/Pictures/p.jpg", 4000);
        root.createFileOfSize("/R/skip/x", 5000);
        root.createFileOfSize("/R/.hidden/h", 600);
        root.createFileOfSize("/Other/first", 7000);

        // Each pair: the link met first in walk order is listed first.
        const std::pair<const char*, const char*> links[] = {
            {"/R/Library/Caches/l1", "/R/wide/w1"},
            {"/R/Library/Mail/V10/l2", "/R/Pictures/l2"},
            {"/R/Pictures/l3", "/R/chain/c0/c1/c2/c3/c4/c5/c6/c7/c8/c9/l3"},
            {"/R/Tool.app/Contents/l4", "/R/big/g23/l4"},
            {"/R/big/g0/l5", "/R/big/g9/l5"},
        };
        // The later name is created with 4096 bytes and the first name is made a hard link to it.
        // The expectations show that the bytes go to the name the walk meets first.
        for (const auto& [first, later] : links) {
            root.createFileOfSize(later, 4096);
            root.createHardLink(first, later);
        }
        // /R/big/g5/earlier names the file under /Other that pass walks first, so the walk of /R
        // finds it already in the seen set.
        root.createHardLink("/R/big/g5/earlier", "/Other/first");
        // Gives the empty file g12/f1.txt a second name in a distant folder.
        root.createHardLink("/R/wide/three", "/R/big/g12/f1.txt");
    }

    PartitionedFileSizeCalculationResult walk(FileSizeCalculator::FileIdentitySet& seen, const Options& options) {
        return FileSizeCalculator().posixPartitionedDirectorySizeResult(URL("/R", true), seen, options,
                                                                        pathClassifiers().categoryForPath);
    }

    /// The walk after /Other, as a pass over two roots walks it.
    std::pair<PartitionedFileSizeCalculationResult, FileSizeCalculator::FileIdentitySet> pass(std::size_t threads) {
        FileSizeCalculator::FileIdentitySet seen;
        (void)FileSizeCalculator().posixPartitionedDirectorySizeResult(URL("/Other", true), seen, Options{},
                                                                       pathClassifiers().categoryForPath);
        auto result = walk(seen, optionsOn(threads));
        return {std::move(result), std::move(seen)};
    }

    testing::MacRoot root{testing::MacRootOptions{.traversable = true}};
};

TEST_F(ThreadedPartitionedWalkTest, AnyNumberOfThreadsGivesTheFiguresOfTheWalkInOrder) {
    // Clones among plain and multiply-linked files, in folders far apart.
    const fs::ScriptedCloneAttributes clone{.cloneID = 5, .extendedFlags = 0x40, .cloneRefCount = 3};
    fs::ScopedCloneAttributeOverride clones({{"/R/wide/w3", clone},
                                             {"/R/big/g20/f2.txt", clone},
                                             {"/R/Pictures/l2", clone},
                                             {"/R/Library/Mail/V10/l2", clone},
                                             {"/R/chain/c0/c1/c2/c3/c4/c5/c6/c7/c8/c9/c10/c11/f.md", clone},
                                             {"/R/big/g7/f0.pdf", {.errorNumber = EIO}}});
    const auto [inOrder, seenInOrder] = pass(1);
    EXPECT_EQ(inOrder.cloneProbeBlockingErrorCount, 1);
    ASSERT_EQ(inOrder.cloneObservations.size(), 4u);
    EXPECT_EQ(inOrder.sizes.at(Category::systemData).logicalBytes, 3000 + 4096);  // l1 counts in Caches
    // Like l1, l2 counts under the communication category inherited from Mail, and l4 counts under
    // the apps category of Tool.app, rather than at their later names.
    EXPECT_EQ(inOrder.sizes.at(Category::communication).logicalBytes, 2000 + 4096);
    EXPECT_EQ(inOrder.sizes.at(Category::apps).logicalBytes, 9000 + 4096);

    // Each thread count must reproduce both the one-thread result and the seen set it leaves
    // behind.
    for (const std::size_t threads : {2u, 4u, 8u}) {
        const auto [result, seen] = pass(threads);
        EXPECT_EQ(result, inOrder) << threads << " threads";
        EXPECT_EQ(seen, seenInOrder) << threads << " threads";
    }
}

// A folder's answer serves its own files only: not those of the folders below it, nor, after a
// split, those of the folder the other thread took.
TEST_F(ThreadedPartitionedWalkTest, FolderAnswersGiveTheFiguresOfAnswersPerFile) {
    // The baseline answers per file on one thread. Running the folder-answer walk on one thread as
    // well separates the effect of folder answers from that of threading.
    const auto [perFile, seenPerFile] = pass(1);
    for (const std::size_t threads : {1u, 4u}) {
        FileSizeCalculator::FileIdentitySet seen;
        (void)FileSizeCalculator().posixPartitionedDirectorySizeResult(URL("/Other", true), seen, Options{},
                                                                       pathClassifiers().categoryForPath);
        auto options = optionsOn(threads);
        // Folder answers are set both on the options and on each thread's classifiers, because
        // threads take their classifiers from classifiersForThread.
        options.filesOfFolder = filesOfFolder;
        options.classifiersForThread = [] {
            auto classifiers = pathClassifiers();
            classifiers.filesOfFolder = filesOfFolder;
            return classifiers;
        };
        EXPECT_EQ(walk(seen, options), perFile) << threads << " threads";
        EXPECT_EQ(seen, seenPerFile) << threads << " threads";
    }
}

TEST_F(ThreadedPartitionedWalkTest, ErrorsAreJudgedAsOnOneThread) {
    // Caches lies under /R/Library/ and so becomes a system data gap. g3 does not, so its denial
    // counts as blocking.
    root.setMode("/R/Library/Caches", 0);
    root.setMode("/R/big/g3", 0);
    // Privileges are dropped so that the modes take effect.
    testing::runUnprivileged([&] {
        FileSizeCalculator::FileIdentitySet seenInOrder;
        const auto inOrder = walk(seenInOrder, optionsOn(1));
        EXPECT_EQ(inOrder.systemDataGapCount, 1);
        EXPECT_EQ(inOrder.ftsBlockingAccessDeniedErrorCount, 1);
        for (const std::size_t threads : {2u, 4u}) {
            FileSizeCalculator::FileIdentitySet seen;
            EXPECT_EQ(walk(seen, optionsOn(threads)), inOrder) << threads << " threads";
        }
    });
}

TEST_F(ThreadedPartitionedWalkTest, BudgetsDeadlinesAndCancellationKeepTheirMeaning) {
    // A budget cuts where the order puts the cut: such a walk stays on one thread.
    for (const std::int64_t budget : {0, 40, 700}) {
        FileSizeCalculator::FileIdentitySet seenInOrder;
        auto options = optionsOn(1);
        options.maxVisitedEntries = budget;
        const auto inOrder = walk(seenInOrder, options);
        EXPECT_TRUE(inOrder.wasBudgetLimited) << budget;
        // The same budget on four threads must give the same figures and the same seen set.
        options.walkThreadCount = 4;
        FileSizeCalculator::FileIdentitySet seen;
        EXPECT_EQ(walk(seen, options), inOrder) << budget;
        EXPECT_EQ(seen, seenInOrder) << budget;
    }

    auto options = optionsOn(4);
    // A deadline already passed stops the walk before its first entry.
    options.deadline = FileSizeCalculator::Deadline::clock::now() - std::chrono::seconds(1);
    FileSizeCalculator::FileIdentitySet seen;
    const auto late = walk(seen, options);
    EXPECT_TRUE(late.didReachDeadline);
    EXPECT_FALSE(late.isComplete);
    EXPECT_EQ(late.visitedEntryCount, 0);

    // Cancelled while the threads walk: every thread stops and the walk throws.
    auto token = platform::CancellationToken::make();
    platform::ScopedCurrentCancellation scope(token);
    options = optionsOn(4);
    // One atomic counter is shared by every thread's classifier and by the main one, so exactly
    // one call, the hundredth, cancels the token.
    std::atomic<int> files{0};
    options.classifiersForThread = [&] {
        auto classifiers = pathClassifiers();
        classifiers.categoryForPath = [&](std::string_view path) {
            if (++files == 100) token.cancel();
            return pathClassifiers().categoryForPath(path);
        };
        return classifiers;
    };
    FileSizeCalculator::FileIdentitySet cancelledSeen;
    EXPECT_THROW(FileSizeCalculator().posixPartitionedDirectorySizeResult(
                     URL("/R", true), cancelledSeen, options,
                     [&](std::string_view path) {
                         if (++files == 100) token.cancel();
                         return pathClassifiers().categoryForPath(path);
                     }),
                 platform::CancellationError);
}

}  // namespace
}  // namespace pelko::threadedPartitionedWalkTest
