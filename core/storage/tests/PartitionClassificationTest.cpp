/*
 * Tests PartitionRootClassifier, which gives each path under a walk root a category, a
 * contribution-root bucket and extra buckets, and decides how enumeration errors are handled. It
 * also checks that the per-folder shortcut, filesOfFolder, gives the same answers as asking path
 * by path. The free helpers are covered too: claimRootPath priority, hiddenTopLevelName, and the
 * sums in systemDataRootContributions and communicationPhysicalSizes. Every classifier test builds
 * its context from sampleContext.
 */
#include "core/storage/detail/PartitionClassification.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace pelko {
namespace {

using enum StorageCategoryID;
using Disposition = PartitionEnumerationErrorDisposition;
using Strings = std::vector<std::string>;

/// A context shaped like a pass over the home "/Users/a": a few category roots, the system-data
/// claims, the contribution roots longest first and the mail folder as communication root.
PartitionClassificationContext sampleContext() {
    PartitionClassificationContext context;
    // Package extensions map to the category a package folder hands down, for example a .app
    // folder gives apps.
    context.extensionCategories = {{"app", apps}, {"photoslibrary", photos}, {"systembundle", systemData}};
    for (const auto& [path, category] : std::vector<std::pair<std::string, StorageCategoryID>>{
             {"/Applications", apps},
             {"/Users/a/Documents", documents},
             {"/Users/a/Library/Developer", development},
             {"/Users/a/.npm", development},
             {"/Users/a/.cache", other},
             {"/Users/a/Library/Mail", communication},
             {"/Library/Developer", development},
             {"/Users/a/Library", systemData},
             {"/Library", systemData},
         }) {
        // Claims go through claimRootPath, so a path listed twice keeps the winner by priority
        // rather than the last one written.
        claimRootPath(context.rootCategories, path, category);
    }
    // Every root except the two system-data claims, /Users/a/Library and /Library.
    for (const auto& [path, category] : context.rootCategories) {
        if (category != systemData) context.nonSystemDataRootPaths.push_back(path);
    }
    // A hidden top-level home folder named here counts as development, as the .npm case in
    // CategoryUnderTheHomeRoot shows.
    context.developmentHiddenNames = {".npm"};
    context.contributionRootPaths = {"/System/Volumes/Data", "/Users/a/Library", "/Library", "/System"};
    context.communicationRootPaths = {"/Users/a/Library/Mail"};
    return context;
}

// The table holds one category per path, and a later claim replaces it only if it has a lower
// priority number. For /x: development (4) is replaced by games (0), then documents (5) is
// ignored, leaving games.
TEST(PartitionClassificationTest, LowerPriorityNumberClaimsAFolderListedTwice) {
    PathCategoryTable table;
    claimRootPath(table, "/x", development);
    claimRootPath(table, "/x", games);        // 0 beats 4
    claimRootPath(table, "/x", documents);    // 5 loses
    claimRootPath(table, "/Library", photos);
    claimRootPath(table, "/Library", systemData);  // the system claim comes last and loses
    EXPECT_EQ(table.at("/x"), games);
    EXPECT_EQ(table.at("/Library"), photos);
}

// Under the home root, .Trash in any case is system data. A hidden top-level name listed as
// development is development, and any other hidden top-level name is other. Visible items take the
// root's default, documents. Inside a registered root the longest match wins, so Library/Developer
// beats Library, and hidden names no longer matter.
TEST(PartitionClassificationTest, CategoryUnderTheHomeRoot) {
    const auto context = sampleContext();
    const PartitionRootClassifier home(context, "/Users/a", documents, false);
    const struct {
        const char* path;
        StorageCategoryID category;
    } cases[] = {
        {"/Users/a/.Trash/old.zip", systemData},
        {"/Users/a/.TRASH/x", systemData},
        {"/Users/a/.npm/pkg/index.js", development},
        {"/Users/a/.config/tool/rc", other},
        {"/Users/a/.cache/c", other},  // a registered root answers first
        {"/Users/a/.profile", other},
        {"/Users/a/Projects/readme.txt", documents},
        {"/Users/a/notes.md", documents},
        {"/Users/a/Documents/.hidden", documents},
        {"/Users/a/Library/Developer/Xcode/x", development},
        {"/Users/a/Library/Caches/x", systemData},
    };
    for (const auto& c : cases) EXPECT_EQ(home.category(c.path), c.category) << c.path;

    // Outside a documents root the root's own category stands; the hidden rule is documents' only.
    const PartitionRootClassifier tmp(context, "/tmp", systemData, false);
    // The hidden-name rule applies only under a documents root, so .cache here keeps /tmp's
    // systemData.
    EXPECT_EQ(tmp.category("/tmp/.cache/x"), systemData);
    // Registered roots apply even to paths outside the classifier's own root.
    EXPECT_EQ(tmp.category("/Applications/Foo.app/x"), apps);
}

// Package extensions match in any case. A package inside a registered root of another category,
// such as development, hands down that root's category instead of apps, while one inside Documents
// still hands down apps. Plain folders and unknown extensions hand down nothing.
TEST(PartitionClassificationTest, PackageFoldersHandDownTheirCategory) {
    const auto context = sampleContext();
    const PartitionRootClassifier classifier(context, "/Users/a", documents, false);
    const struct {
        const char* folder;
        std::optional<StorageCategoryID> inherited;
    } cases[] = {
        {"/Applications/Foo.app", apps},
        {"/Users/a/Documents/Bar.app", apps},
        {"/Users/a/Stuff/Bar.APP", apps},
        {"/Users/a/Library/Developer/Tool.app", development},  // the owner takes it whole
        {"/Users/a/Pictures/Album.photoslibrary", photos},
        {"/Users/a/Data", std::nullopt},
        {"/Users/a/archive.unknownext", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(classifier.inheritedCategory(c.folder), c.inherited) << c.folder;
}

// ENOENT or ESTALE below the root is ignored as a race. Any error on the root itself, an EIO, or
// an error with no path blocks. A denial becomes a system-data gap only where the category is
// system data and either full disk access is present or the mode-bit boundary flag is set;
// otherwise it blocks. A gap names every contribution root that contains the path or lies inside
// it. For example, a denial at /System/Volumes gives /System and /System/Volumes/Data.
TEST(PartitionClassificationTest, EnumerationErrors) {
    const auto context = sampleContext();
    // Builds a gap disposition from plain bucket strings.
    const auto gap = [](Strings buckets) { return Disposition::systemDataGap({buckets.begin(), buckets.end()}); };
    const struct {
        const char* name;
        const char* root;
        StorageCategoryID defaultCategory;
        bool fullDiskAccess;
        PartitionEnumerationErrorContext error;
        Disposition disposition;
    } cases[] = {
        {"vanished entry", "/Library", systemData, false, {.path = "/Library/X", .errorNumber = ENOENT},
         Disposition::ignoredTransientRace()},
        {"stale entry", "/Users/a", documents, false, {.path = "/Users/a/x", .errorNumber = ESTALE},
         Disposition::ignoredTransientRace()},
        {"vanished root", "/Library", systemData, true, {.path = "/Library", .errorNumber = ENOENT, .isRoot = true},
         Disposition::blocking()},
        {"denied root", "/Library", systemData, true, {.path = "/Library", .errorNumber = EACCES, .isRoot = true},
         Disposition::blocking()},
        {"I/O error", "/Library", systemData, true, {.path = "/Library/X", .errorNumber = EIO}, Disposition::blocking()},
        {"failed read", "/Library", systemData, true, {.errorNumber = EACCES}, Disposition::blocking()},
        {"denied without full disk access", "/Library", systemData, false,
         {.path = "/Library/X/Y", .errorNumber = EACCES}, Disposition::blocking()},
        {"denied with full disk access", "/Library", systemData, true, {.path = "/Library/X/Y", .errorNumber = EACCES},
         gap({"/Library"})},
        {"protected by its mode bits", "/Library", systemData, false,
         {.path = "/Library/X/Y", .errorNumber = EPERM, .hasPOSIXModeProtectedDirectoryBoundary = true},
         gap({"/Library"})},
        {"nested contribution roots", "/System", systemData, true, {.path = "/System/Volumes", .errorNumber = EACCES},
         gap({"/System", "/System/Volumes/Data"})},
        {"inherited documents", "/Users/a", documents, true,
         {.path = "/Users/a/Library/X", .errorNumber = EACCES, .inheritedCategory = documents}, Disposition::blocking()},
        {"inside an app in system data", "/Users/a/Library", systemData, true,
         {.path = "/Users/a/Library/Tool.app/Contents", .errorNumber = EACCES}, gap({"/Users/a/Library"})},
        {"inside an app in the home", "/Users/a", documents, true,
         {.path = "/Users/a/Stuff/Tool.app/Contents", .errorNumber = EACCES}, Disposition::blocking()},
        {"system package in the home", "/Users/a", documents, true,
         {.path = "/Users/a/.Trash/x.systembundle/y", .errorNumber = EACCES}, gap({})},
        {"around a category root", "/Users/a", documents, true, {.path = "/Users/a/Library", .errorNumber = EACCES},
         Disposition::blocking()},
        {"inside a category root", "/Users/a", documents, true,
         {.path = "/Users/a/.npm/cache", .errorNumber = EACCES}, Disposition::blocking()},
        {"home trash", "/Users/a", documents, true, {.path = "/Users/a/.Trash/x", .errorNumber = EACCES}, gap({})},
        {"hidden home folder", "/Users/a", documents, true, {.path = "/Users/a/.ssh", .errorNumber = EACCES},
         Disposition::blocking()},
        {"visible home folder", "/Users/a", documents, true, {.path = "/Users/a/Private", .errorNumber = EACCES},
         Disposition::blocking()},
        {"effective category", "/tmp", apps, true,
         {.path = "/tmp/x", .errorNumber = EACCES, .effectiveCategory = systemData}, gap({})},
    };
    for (const auto& c : cases) {
        const PartitionRootClassifier classifier(context, c.root, c.defaultCategory, c.fullDiskAccess);
        EXPECT_EQ(classifier.errorDisposition(c.error), c.disposition) << c.name;
    }
}

// A bucket is the first contribution root that contains the path, matched at a component boundary,
// so /Users/a/Libraryx has none. Because /System/Volumes/Data is listed before /System, it wins
// for its own files.
TEST(PartitionClassificationTest, Buckets) {
    const auto context = sampleContext();
    const PartitionRootClassifier classifier(context, "/Users/a", documents, false);
    EXPECT_EQ(classifier.bucket("/System/Volumes/Data/x"), "/System/Volumes/Data");  // the longest first
    EXPECT_EQ(classifier.bucket("/System/x"), "/System");
    EXPECT_EQ(classifier.bucket("/Users/a/Library"), "/Users/a/Library");
    EXPECT_EQ(classifier.bucket("/Users/a/Libraryx"), std::nullopt);
    EXPECT_EQ(classifier.bucket("/Users/a/Documents/x"), std::nullopt);

    const struct {
        const char* path;
        StorageCategoryID category;
        Strings buckets;
    } cases[] = {
        {"/Users/a/Library/Mail/V10/x", communication, {"/Users/a/Library/Mail", "/Users/a/Library/Mail/V10"}},
        {"/Users/a/Library/Mail/x", communication, {"/Users/a/Library/Mail", "/Users/a/Library/Mail/x"}},
        {"/Users/a/Library/Mail", communication, {"/Users/a/Library/Mail"}},
        {"/Users/a/Library/Other/x", communication, {}},
        {"/Users/a/Library/Mail/V10/x", systemData, {}},
        {"/Users/a/Documents/Report.PDF", documents, {"pelko.documents.file-type/pdf"}},
    };
    // One list for every case, as the walk reuses it from file to file.
    BucketIDList buckets;
    for (const auto& c : cases) {
        // additionalBuckets appends, so the list must be emptied before each case.
        buckets.clear();
        classifier.additionalBuckets(c.path, c.category, buckets);
        EXPECT_EQ(buckets.toVector(), c.buckets) << c.path;
    }
}

// A walk's files are classified from the facts of the folders it is in; they must give what the
// whole path gives. A classifier whose root holds none of the paths answers them the long way.
TEST(PartitionClassificationTest, FolderFactsGiveTheWholePathsAnswers) {
    const auto context = sampleContext();
    const char* const paths[] = {
        "/Users/a/notes.md",
        "/Users/a/Library/Mail/V10/INBOX/1.emlx",
        "/Users/a/Library/Mail/V10/INBOX/2.emlx",
        "/Users/a/Library/Mail/top.plist",
        "/Users/a/Library/Mail",  // a root named as an item of its folder
        "/Users/a/Library/Caches/x",
        "/Users/a/Library",
        "/Users/a/.cache",
        "/Users/a/.cache/c",
        "/Users/a/Documents/Report.PDF",
        "/Users/a/Library/Developer/Xcode/DerivedData/y",
        "/Users/a/Library/Mail/V10/INBOX/3.emlx",  // back into a folder left before
        "/System/Volumes/Data/x",
        "/System/x",
        "/Library/Developer/z",
        "/top",
    };
    for (const StorageCategoryID category : {communication, documents, systemData}) {
        // The walk's root "/" holds every path, while /elsewhere holds none, so longWay always
        // works from the whole path. The three categories vary only the extra buckets being
        // compared.
        const PartitionRootClassifier walk(context, "/", other, false);
        const PartitionRootClassifier longWay(context, "/elsewhere", other, false);
        BucketIDList fromFolders, fromPath;
        for (const char* path : paths) {
            EXPECT_EQ(walk.category(path), longWay.category(path)) << path;
            EXPECT_EQ(walk.bucket(path), longWay.bucket(path)) << path;
            fromFolders.clear();
            fromPath.clear();
            walk.additionalBuckets(path, category, fromFolders);
            longWay.additionalBuckets(path, category, fromPath);
            // Repeating the same paths in another order also checks that facts cached from an
            // earlier folder do not leak into later answers.
            EXPECT_EQ(fromFolders.toVector(), fromPath.toVector()) << path << " as " << toString(category);
        }
    }
}

// Where a folder answers for all its files at once, each file must get what its own path gives,
// whatever category the folders above hand down.
TEST(PartitionClassificationTest, AFoldersAnswerIsEachOfItsFilesOwn) {
    const auto context = sampleContext();
    const char* const folders[] = {
        "/Users/a",          "/Users/a/Projects",        "/Users/a/Projects/x.app", "/Users/a/.npm/pkg",
        "/Users/a/.Trash",   "/Users/a/.config/tool",    "/Users/a/Documents",      "/Users/a/Library",
        "/Users/a/Library/Caches", "/Users/a/Library/Mail", "/Users/a/Library/Mail/V10",
        "/Users/a/Library/Mail/V10/INBOX", "/Users/a/Library/Developer/Xcode", "/Library/Developer",
    };
    const char* const names[] = {"Report.PDF", "notes.md", ".hidden", ".Trash", "Mail", "Developer", "a.tar.gz", "plain"};
    const struct {
        const char* root;
        StorageCategoryID defaultCategory;
    } roots[] = {{"/Users/a", documents}, {"/Users/a/Library", systemData}, {"/", other}};
    for (const auto& root : roots) {
        for (const std::optional<StorageCategoryID> inherited : {std::optional<StorageCategoryID>(), std::optional(apps),
                                                                 std::optional(communication), std::optional(documents)}) {
            const PartitionRootClassifier byFolder(context, root.root, root.defaultCategory, false);
            const PartitionRootClassifier byFile(context, root.root, root.defaultCategory, false);
            PartitionFolderFiles files;
            BucketIDList expected, actual;
            for (const char* folder : folders) {
                if (!byFolder.filesOfFolder(folder, inherited, files)) continue;
                for (const char* name : names) {
                    const std::string path = std::string(folder) + "/" + name;
                    // An inherited category overrides the file's own, the way a package's contents
                    // take the package's category.
                    const auto category = inherited ? *inherited : byFile.category(path);
                    const std::string what = path + " in " + root.root;
                    EXPECT_EQ(files.category, category) << what;
                    EXPECT_EQ(files.bucket, byFile.bucket(path)) << what;
                    expected.clear();
                    byFile.additionalBuckets(path, category, expected);
                    // Compared as sorted sets, because the shortcut and the per-path answer may
                    // list buckets in a different order or repeat them.
                    expected.sortUnique();
                    actual.clear();
                    if (files.bucketsByName) byFolder.additionalBuckets(path, files.category, actual);
                    actual.sortUnique();
                    EXPECT_EQ(files.bucketsByName ? actual.toVector() : files.buckets.toVector(), expected.toVector()) << what;
                }
            }
        }
    }
    // Right below a documents root hidden names decide, and a folder that holds a root may hold
    // it as a file: those files are asked one by one.
    const PartitionRootClassifier home(context, "/Users/a", documents, false);
    PartitionFolderFiles files;
    EXPECT_FALSE(home.filesOfFolder("/Users/a", std::nullopt, files));
    EXPECT_FALSE(home.filesOfFolder("/Users/a/Library", std::nullopt, files));
    EXPECT_FALSE(home.filesOfFolder("/elsewhere", std::nullopt, files));
    ASSERT_TRUE(home.filesOfFolder("/Users/a/Library/Mail/V10/INBOX", std::nullopt, files));
    // Every file under INBOX shares the same buckets: the Mail root and its direct child V10, the
    // same as one file's full path gives.
    EXPECT_EQ(files.buckets.toVector(), (Strings{"/Users/a/Library/Mail", "/Users/a/Library/Mail/V10"}));
}

// Returns the first component below the root, and only if that component starts with a dot. The
// root must match at a component boundary, so /Users/ab is not under /Users/a. A root of "/" works
// too.
TEST(PartitionClassificationTest, HiddenTopLevelName) {
    EXPECT_EQ(hiddenTopLevelName("/Users/a/.npm/x/y", "/Users/a"), ".npm");
    EXPECT_EQ(hiddenTopLevelName("/Users/a/.npm", "/Users/a"), ".npm");
    EXPECT_EQ(hiddenTopLevelName("/Users/a/x/.npm", "/Users/a"), std::nullopt);
    EXPECT_EQ(hiddenTopLevelName("/Users/ab/.npm", "/Users/a"), std::nullopt);
    EXPECT_EQ(hiddenTopLevelName("/.cache/x", "/"), ".cache");
}

// For each contribution root that has bucket data, folderSize sums every category field by field:
// 100+50=150 and 90+40=130. systemDataSize keeps only the systemData share. /Users/a/Library has
// no data and is not in the denied list, so it is left out, and the Mail bucket is not a
// contribution root at all, which leaves two entries.
TEST(PartitionClassificationTest, SystemDataRootContributions) {
    const std::map<std::string, std::map<StorageCategoryID, SizeInfo>> buckets{
        {"/Library", {{systemData, {100, 90}}, {development, {50, 40}}}},
        {"/Users/a/Library/Mail", {{communication, {10, 10}}}},  // not a contribution root
    };
    const auto contributions =
        systemDataRootContributions(buckets, {"/Users/a/Library", "/Library", "/private/var"}, {"/private/var"});
    ASSERT_EQ(contributions.size(), 2u);
    EXPECT_EQ(contributions.at("/Library"), (StoragePartitionRootContribution{.folderSize = {150, 130},
                                                                              .systemDataSize = {100, 90},
                                                                              .isComplete = true}));
    // Denied and never measured: listed with nothing, incomplete.
    EXPECT_EQ(contributions.at("/private/var"),
              (StoragePartitionRootContribution{
                  .isComplete = false, .limitation = StoragePartitionRootContributionLimitation::accessDenied}));
}

// Only communication-root buckets and those below them that carry a communication share are kept,
// so /m/Mail/Other and the file-type bucket drop out. Duplicate allocated bytes are taken off the
// first field and clamped at zero: 100−30=70 and 60−90 gives 0. The second field stays as it was.
TEST(PartitionClassificationTest, CommunicationPhysicalSizes) {
    const std::map<std::string, std::map<StorageCategoryID, SizeInfo>> buckets{
        {"/m/Mail", {{communication, {100, 80}}}},
        {"/m/Mail/V10", {{communication, {60, 50}}}},
        {"/m/Mail/Other", {{documents, {5, 5}}}},
        {"pelko.documents.file-type/pdf", {{communication, {5, 5}}}},
    };
    APFSSharedBlockAttribution attribution;
    attribution.duplicateAllocatedBytesByBucket = {{"/m/Mail", 30}, {"/m/Mail/V10", 90}};
    const auto sizes = communicationPhysicalSizes(buckets, {"/m/Mail"}, attribution);
    EXPECT_EQ(sizes, (std::map<std::string, SizeInfo>{{"/m/Mail", {70, 80}}, {"/m/Mail/V10", {0, 50}}}));
}

}  // namespace
}  // namespace pelko
