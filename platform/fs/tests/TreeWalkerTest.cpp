#include "platform/fs/TreeWalker.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "testing/FolderChain.hpp"
#include "testing/MacRoot.hpp"
#include "testing/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <tuple>

namespace pelko::fs {
namespace {

using testing::MacRoot;

const char* code(TreeWalkInfo info) {
    switch (info) {
        case TreeWalkInfo::directory: return "D";
        case TreeWalkInfo::directoryCycle: return "DC";
        case TreeWalkInfo::other: return "DEFAULT";
        case TreeWalkInfo::unreadableDirectory: return "DNR";
        case TreeWalkInfo::error: return "ERR";
        case TreeWalkInfo::file: return "F";
        case TreeWalkInfo::noStat: return "NS";
        case TreeWalkInfo::directoryPostorder: return "DP";
        case TreeWalkInfo::symbolicLink: return "SL";
        case TreeWalkInfo::danglingLink: return "SLNONE";
    }
    return "?";
}

using EntryTest = std::function<bool(const TreeWalkEntry&)>;

/// Adds the walker's entries as lines; a folder that `split` picks is walked by a walker split
/// off there, at once, so the lines keep the order of the walk. After an entry that `splitLater`
/// picks, the later half of the entries left in its folder go to a walker split off there, whose
/// lines come just before that folder's post-order visit, where the walk would have reported them.
void readAll(TreeWalker& walker, std::vector<std::string>& lines, const EntryTest& skip, const EntryTest& split,
             const EntryTest& splitLater = {}) {
    std::vector<std::pair<std::string, TreeWalker>> later;  // folder and walker, the last split last
    auto readLater = [&](std::string_view folder) {
        while (!later.empty() && (folder.empty() || later.back().first == folder)) {
            auto [ignored, other] = std::move(later.back());
            later.pop_back();
            readAll(other, lines, skip, split, splitLater);
        }
    };
    while (const auto* entry = walker.read()) {
        // Every entry's name is its last component, the root's its whole path, whatever the
        // walk had to grow on the way.
        EXPECT_EQ(entry->name, entry->level == 0 ? entry->path : lastPathComponent(entry->path)) << entry->path;
        if (entry->info == TreeWalkInfo::directoryPostorder) readLater(entry->path);
        std::ostringstream line;
        line << code(entry->info) << ' ' << entry->level << ' ' << entry->path;
        if (entry->errorNumber != 0) line << " errno=" << entry->errorNumber;
        lines.push_back(line.str());
        if (splitLater && splitLater(*entry) && walker.entriesLeftInFolder() >= 2) {
            auto other = walker.splitOffLaterEntries();
            ASSERT_TRUE(other) << entry->path;
            later.emplace_back(std::string(entry->path.substr(0, entry->path.rfind('/'))), std::move(*other));
        }
        if (skip && skip(*entry)) {
            walker.skipDescendants();
        } else if (entry->info == TreeWalkInfo::directory && split && split(*entry)) {
            const std::string folder(entry->path);
            auto other = walker.splitOff();
            ASSERT_TRUE(other) << folder;
            readAll(*other, lines, skip, split, splitLater);
            // This walker reports the folder's post-order visit at once; the split one already did.
            const auto* after = walker.read();
            ASSERT_TRUE(after && after->info == TreeWalkInfo::directoryPostorder && after->path == folder) << folder;
        }
    }
    // A walker given part of a folder reports no post-order visit of it.
    readLater({});
    if (walker.readError() != 0) lines.push_back("read error " + std::to_string(walker.readError()));
}

/// The walk as lines "<info> <level> <path>", with " errno=<n>" for failing entries.
std::vector<std::string> walk(std::string_view root, TreeWalkOptions options = {}, const EntryTest& skip = {},
                              const EntryTest& split = {}, const EntryTest& splitLater = {}) {
    std::vector<std::string> lines;
    auto walker = TreeWalker::open(root, options);
    if (!walker) return {"open failed"};
    readAll(*walker, lines, skip, split, splitLater);
    return lines;
}

const EntryTest everyFolderBelowTheRoot = [](const TreeWalkEntry& entry) { return entry.level > 0; };

using Lines = std::vector<std::string>;

class TreeWalkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        root.createFileOfSize("/R/b", 3000);
        root.createFile("/R/a", "x");
        root.createDirectory("/R/empty");
        root.createFile("/R/sub/c", "cc");
        root.createSymlink("/R/link", "/R/sub");
        root.createHardLink("/R/sub/b2", "/R/b");
    }
    MacRoot root;
};

TEST_F(TreeWalkerTest, ReportsPreAndPostOrderWithMacPathsInNameOrder) {
    EXPECT_EQ(walk("/R"), (Lines{
                              "D 0 /R",
                              "F 1 /R/a",
                              "F 1 /R/b",
                              "D 1 /R/empty",
                              "DP 1 /R/empty",
                              "SL 1 /R/link",
                              "D 1 /R/sub",
                              "F 2 /R/sub/b2",
                              "F 2 /R/sub/c",
                              "DP 1 /R/sub",
                              "DP 0 /R",
                          }));
}

TEST_F(TreeWalkerTest, EntriesCarryTheirStatusFacts) {
    auto walker = TreeWalker::open("/R");
    ASSERT_TRUE(walker);
    auto expected = lstat("/R/b");
    ASSERT_TRUE(expected.ok());
    bool sawB = false;
    while (const auto* entry = walker->read()) {
        if (entry->path == "/R/b" || entry->path == "/R/sub/b2") {
            sawB = true;
            EXPECT_EQ(entry->name, entry->path.substr(entry->path.rfind('/') + 1));
            EXPECT_TRUE(entry->hasStat);
            EXPECT_EQ(entry->status.size, 3000u);
            EXPECT_EQ(entry->status.allocatedSize, expected->allocatedSize);
            EXPECT_EQ(entry->status.linkCount, 2u);
            EXPECT_EQ(entry->status.device, expected->device);
            EXPECT_EQ(entry->status.inode, expected->inode);
            EXPECT_EQ(entry->status.type, FileType::regular);
        }
        if (entry->path == "/R/sub" && entry->info == TreeWalkInfo::directoryPostorder) {
            EXPECT_EQ(entry->name, "sub");
            EXPECT_EQ(entry->status.inode, lstat("/R/sub")->inode);
        }
    }
    EXPECT_TRUE(sawB);
}

// Statuses are read a few at a time, but never past a folder: what comes after it is read after
// its contents were walked, as a walk that reads each status when it reports it would see it.
TEST(TreeWalkerReadAheadTest, EntriesAfterAFolderAreReadAfterItsContents) {
    MacRoot root;
    for (const char* name : {"a1", "a2", "c1", "c2"}) root.createFile(std::string("/W/") + name, "x");
    root.createFile("/W/b/inside", "x");
    auto walker = TreeWalker::open("/W");
    ASSERT_TRUE(walker);
    std::map<std::string, std::uint64_t> sizes;
    while (const auto* entry = walker->read()) {
        if (entry->path == "/W/b/inside") {
            for (const char* name : {"/W/c1", "/W/c2"}) ASSERT_TRUE(writeFile(name, std::string(5000, 'y')).ok());
        }
        if (entry->info == TreeWalkInfo::file) sizes[std::string(entry->path)] = entry->status.size;
    }
    EXPECT_EQ(sizes, (std::map<std::string, std::uint64_t>{
                         {"/W/a1", 1}, {"/W/a2", 1}, {"/W/b/inside", 1}, {"/W/c1", 5000}, {"/W/c2", 5000}}));
}

TEST_F(TreeWalkerTest, AWalkWithoutDatesCarriesEveryOtherFact) {
    auto facts = [](TreeWalkOptions options) {
        std::vector<std::pair<std::string, FileStatus>> entries;
        auto walker = TreeWalker::open("/R", options);
        EXPECT_TRUE(walker);
        while (const auto* entry = walker->read()) entries.emplace_back(entry->path, entry->status);
        return entries;
    };
    // A file's allocated size may read 0 for a moment while the disk writes it back (delayed
    // allocation): on disk first, so both walks see the same blocks.
    const int folder = ::open(root.hostPath("/R").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(::syncfs(folder), 0);
    ::close(folder);
    const auto full = facts({});
    const auto sizes = facts({.withoutDates = true});
    ASSERT_EQ(full.size(), sizes.size());
    for (std::size_t i = 0; i < full.size(); ++i) {
        const auto& [path, status] = sizes[i];
        const FileStatus& expected = full[i].second;
        EXPECT_EQ(path, full[i].first);
        EXPECT_EQ(std::tie(status.type, status.size, status.allocatedSize, status.linkCount, status.device, status.inode,
                           status.mode, status.uid, status.gid),
                  std::tie(expected.type, expected.size, expected.allocatedSize, expected.linkCount, expected.device,
                           expected.inode, expected.mode, expected.uid, expected.gid))
            << path;
        EXPECT_NE(expected.modificationDate, FileStatus::TimePoint{}) << path;
        if (path == "/R") continue;  // the root's own status is read whole
        EXPECT_EQ(status.modificationDate, FileStatus::TimePoint{}) << path;
        EXPECT_FALSE(status.creationDate) << path;
    }
}

TEST_F(TreeWalkerTest, SkippedFolderGetsOnlyItsPostOrderVisit) {
    auto lines = walk("/R", {}, [](const TreeWalkEntry& e) { return e.name == "sub" || e.name == "a"; });
    EXPECT_EQ(lines, (Lines{
                         "D 0 /R",
                         "F 1 /R/a",
                         "F 1 /R/b",
                         "D 1 /R/empty",
                         "DP 1 /R/empty",
                         "SL 1 /R/link",
                         "D 1 /R/sub",
                         "DP 1 /R/sub",
                         "DP 0 /R",
                     }));
    // Skipping the root leaves nothing but its two visits.
    EXPECT_EQ(walk("/R", {}, [](const TreeWalkEntry& e) { return e.level == 0; }), (Lines{"D 0 /R", "DP 0 /R"}));
}

TEST_F(TreeWalkerTest, WalkersSplitOffReportWhatTheWalkWould) {
    root.createFile("/R/sub/deeper/d", "d");
    root.createFile("/R/sub/deeper/e/f", "f");
    const auto plain = walk("/R");
    const struct {
        const char* name;
        EntryTest split;
    } cases[] = {
        {"every folder", everyFolderBelowTheRoot},
        {"an empty folder", [](const TreeWalkEntry& e) { return e.name == "empty"; }},
        {"one folder and not its contents", [](const TreeWalkEntry& e) { return e.name == "sub"; }},
        {"a folder inside a split-off one", [](const TreeWalkEntry& e) { return e.name == "e" || e.name == "sub"; }},
    };
    for (const auto& c : cases) EXPECT_EQ(walk("/R", {}, {}, c.split), plain) << c.name;
    const EntryTest skipDeeper = [](const TreeWalkEntry& e) { return e.name == "deeper"; };
    EXPECT_EQ(walk("/R", {}, skipDeeper, everyFolderBelowTheRoot), walk("/R", {}, skipDeeper)) << "skipped inside";
}

TEST_F(TreeWalkerTest, LaterEntriesSplitOffReportWhatTheWalkWould) {
    for (int i = 0; i < 9; ++i) root.createFile("/R/sub/many/f" + std::to_string(i), "x");
    root.createFile("/R/sub/many/g/h", "h");
    root.createFile("/R/sub/many/g/i", "i");
    const auto plain = walk("/R");
    const EntryTest everyEntry = [](const TreeWalkEntry&) { return true; };
    const EntryTest none = {};
    const struct {
        const char* name;
        EntryTest split;
        EntryTest splitLater;
    } cases[] = {
        {"after every entry", none, everyEntry},
        {"the root's later entries", none, [](const TreeWalkEntry& e) { return e.level == 1; }},
        {"after a folder's post-order visit", none,
         [](const TreeWalkEntry& e) { return e.info == TreeWalkInfo::directoryPostorder; }},
        {"in folders split off, and split off in turn", everyFolderBelowTheRoot, everyEntry},
        {"once in a big folder", none, [](const TreeWalkEntry& e) { return e.name == "f0"; }},
    };
    for (const auto& c : cases) EXPECT_EQ(walk("/R", {}, {}, c.split, c.splitLater), plain) << c.name;
    const EntryTest skipMany = [](const TreeWalkEntry& e) { return e.name == "many"; };
    EXPECT_EQ(walk("/R", {}, skipMany, {}, everyEntry), walk("/R", {}, skipMany)) << "a skipped folder";
}

TEST_F(TreeWalkerTest, LaterEntriesSplitOffOnlyWhereTwoAreLeft) {
    auto walker = TreeWalker::open("/R");
    ASSERT_TRUE(walker);
    EXPECT_EQ(walker->splitOffLaterEntries().errorCode(), EINVAL) << "before the first read";
    ASSERT_EQ(walker->read()->info, TreeWalkInfo::directory);
    EXPECT_EQ(walker->entriesLeftInFolder(), 0u) << "the root, not listed yet";
    EXPECT_EQ(walker->splitOffLaterEntries().errorCode(), EINVAL) << "the root";
    ASSERT_EQ(walker->read()->path, "/R/a");
    EXPECT_EQ(walker->entriesLeftInFolder(), 4u);
    auto later = walker->splitOffLaterEntries();
    ASSERT_TRUE(later);
    EXPECT_EQ(walker->entriesLeftInFolder(), 2u);
    ASSERT_EQ(walker->read()->path, "/R/b");
    ASSERT_EQ(walker->read()->path, "/R/empty");
    EXPECT_EQ(walker->entriesLeftInFolder(), 0u);
    EXPECT_EQ(walker->splitOffLaterEntries().errorCode(), EINVAL) << "nothing left";
    EXPECT_EQ(walker->read()->info, TreeWalkInfo::directoryPostorder);
    EXPECT_EQ(walker->read()->path, "/R");
    EXPECT_EQ(walker->read(), nullptr);

    // The split-off part holds the two last names, the contents of the folder among them.
    ASSERT_EQ(later->entriesLeftInFolder(), 2u);
    std::vector<std::string> lines;
    readAll(*later, lines, {}, {});
    EXPECT_EQ(lines, (Lines{"SL 1 /R/link", "D 1 /R/sub", "F 2 /R/sub/b2", "F 2 /R/sub/c", "DP 1 /R/sub"}));
}

TEST_F(TreeWalkerTest, OnlyAFolderJustReportedBelowTheRootSplitsOff) {
    auto walker = TreeWalker::open("/R");
    ASSERT_TRUE(walker);
    EXPECT_EQ(walker->splitOff().errorCode(), EINVAL) << "before the first read";
    ASSERT_EQ(walker->read()->info, TreeWalkInfo::directory);
    EXPECT_EQ(walker->splitOff().errorCode(), EINVAL) << "the root";
    ASSERT_EQ(walker->read()->path, "/R/a");
    EXPECT_EQ(walker->splitOff().errorCode(), EINVAL) << "a file";
    ASSERT_EQ(walker->read()->path, "/R/b");
    ASSERT_EQ(walker->read()->path, "/R/empty");
    walker->skipDescendants();
    EXPECT_EQ(walker->splitOff().errorCode(), EINVAL) << "a folder to skip";
    EXPECT_EQ(walker->read()->info, TreeWalkInfo::directoryPostorder);
}

TEST(TreeWalkOrderTest, PathsComeInTheOrderOfTheWalk) {
    const struct {
        const char* a;
        const char* b;
        bool precedes;
    } cases[] = {
        {"/R/a", "/R/a/b", true},     // a folder before its contents
        {"/R/a/b", "/R/a", false},
        {"/R/a/z", "/R/a.x", true},   // a folder's contents before its next sibling, though "/" > "."
        {"/R/a.x", "/R/a/z", false},
        {"/R/a b", "/R/a/c", false},  // "a" before "a b"
        {"/R/B", "/R/a", true},       // byte order: capitals first
        {"/R/\xc3\xa9", "/R/z", false},  // bytes compare unsigned
        {"/R/a", "/R/a", false},
    };
    for (const auto& c : cases) EXPECT_EQ(precedesInWalkOrder(c.a, c.b), c.precedes) << c.a << " | " << c.b;

    MacRoot root;
    for (const char* path : {"/W/a/z", "/W/a.x", "/W/a b/c", "/W/B", "/W/a-/q"}) root.createFile(path, "x");
    std::vector<std::string> paths;
    auto walker = TreeWalker::open("/W");
    ASSERT_TRUE(walker);
    while (const auto* entry = walker->read()) {
        if (entry->info != TreeWalkInfo::directoryPostorder) paths.emplace_back(entry->path);
    }
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end(), precedesInWalkOrder));
}

TEST(TreeWalkOrderTest, NamesComeInByteOrderWhateverTheirFirstEightBytes) {
    // Names alike in their first eight bytes, names that end within them, and bytes above 0x7f.
    const std::vector<std::string> names = {"abcdefgh", "abcdefgh0", "abcdefgh\x01", "abcdefghij", "abcdefg", "abcdefgi",
                                            "a", "ab", "B", "\xc3\xa9t\xc3\xa9", "\xc3\xa9", "\x7f", "zzzzzzzzzzzz", "~"};
    MacRoot root;
    for (const auto& name : names) root.createFile("/W/" + name, "x");
    std::vector<std::string> walked;
    auto walker = TreeWalker::open("/W");
    ASSERT_TRUE(walker);
    while (const auto* entry = walker->read()) {
        if (entry->level == 1) walked.emplace_back(entry->name);
    }
    auto sorted = names;
    std::sort(sorted.begin(), sorted.end());  // std::string compares bytes as unsigned char
    EXPECT_EQ(walked, sorted);
}

TEST(TreeWalkOrderTest, NamesOfEveryLengthComeWhole) {
    // Up to the longest a folder may hold, here and in the part of a listing split off.
    std::vector<std::string> names;
    for (const std::size_t length : {1, 8, 9, 200, 254, 255}) names.push_back(std::string(length, 'a') + "z");
    names.back().pop_back();
    MacRoot root;
    for (const auto& name : names) root.createFile("/W/" + name, "x");
    auto walker = TreeWalker::open("/W");
    ASSERT_TRUE(walker);
    std::vector<std::string> walked;
    std::optional<TreeWalker> later;
    while (const auto* entry = walker->read()) {
        if (entry->level != 1) continue;
        walked.emplace_back(entry->name);
        EXPECT_EQ(entry->path, "/W/" + std::string(entry->name));
        if (!later) {
            auto split = walker->splitOffLaterEntries();
            ASSERT_TRUE(split);
            later.emplace(std::move(*split));
        }
    }
    ASSERT_TRUE(later);
    while (const auto* entry = later->read()) walked.emplace_back(entry->name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(walked, names);
}

TEST_F(TreeWalkerTest, RootKindsAndLinks) {
    root.createSymlink("/ToR", "/R/sub");
    root.createSymlink("/Dangling", "/nothing");
    struct Case {
        const char* root;
        TreeWalkOptions options;
        Lines expected;
    };
    const Case cases[] = {
        {"/R/a", {}, {"F 0 /R/a"}},
        {"/ToR", {}, {"SL 0 /ToR"}},
        // An absolute link target resolves inside the file-system root, and the walk reports the
        // path it was given.
        {"/ToR", {.comfollow = true}, {"D 0 /ToR", "F 1 /ToR/b2", "F 1 /ToR/c", "DP 0 /ToR"}},
        {"/Dangling", {.comfollow = true}, {"SLNONE 0 /Dangling"}},
        {"/missing", {}, {"NS 0 /missing errno=" + std::to_string(ENOENT)}},
        {"/R/a/x", {}, {"NS 0 /R/a/x errno=" + std::to_string(ENOTDIR)}},
    };
    for (const auto& c : cases) EXPECT_EQ(walk(c.root, c.options), c.expected) << c.root;
}

// A root opened once is walked where it led then, under the path of what was opened, however its
// link is pointed elsewhere before the walk; a file root is its one entry.
TEST_F(TreeWalkerTest, AWalkRootIsWalkedWhereItLedWhenOpened) {
    root.createSymlink("/ToR", "/R/sub");
    auto opened = WalkRoot::open("/ToR");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->path(), "/R/sub");
    ASSERT_TRUE(remove("/ToR").ok());
    root.createSymlink("/ToR", "/R");
    std::vector<std::string> lines;
    auto walker = TreeWalker::open(*opened);
    ASSERT_TRUE(walker);
    readAll(*walker, lines, {}, {});
    EXPECT_EQ(lines, (Lines{"D 0 /R/sub", "F 1 /R/sub/b2", "F 1 /R/sub/c", "DP 0 /R/sub"}));

    auto file = WalkRoot::open("/R/link/c");
    ASSERT_TRUE(file);
    lines.clear();
    auto fileWalker = TreeWalker::open(*file);
    ASSERT_TRUE(fileWalker);
    readAll(*fileWalker, lines, {}, {});
    EXPECT_EQ(lines, Lines{"F 0 /R/sub/c"});
    EXPECT_EQ(WalkRoot::open("/R/missing").errorCode(), ENOENT);
}

TEST(TreeWalkerRootTest, WalkOfSlashJoinsNamesWithOneSlash) {
    MacRoot small;
    small.createFile("/f", "1");
    auto lines = walk("/");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "F 1 /f"), lines.end());
    EXPECT_EQ(lines.front(), "D 0 /");
    EXPECT_EQ(lines.back(), "DP 0 /");
}

TEST(TreeWalkerOpenTest, RefusesPathsThatAreNotAbsoluteMacPaths) {
    struct Case {
        std::string path;
        int error;
    };
    const Case cases[] = {{"", ENOENT}, {"relative/path", EINVAL}, {std::string("/a\0b", 4), EINVAL}};
    for (const auto& c : cases) {
        const auto walker = TreeWalker::open(c.path);
        EXPECT_FALSE(walker.ok());
        EXPECT_EQ(walker.errorCode(), c.error);
    }
}

TEST(TreeWalkerDeepTest, WalksTreesDeeperThanItsOpenFolderLimit) {
    MacRoot root;
    std::string path;
    const int depth = 150;
    for (int i = 0; i < depth; ++i) {
        path += "/d";
        root.createFile(path + "/f", "x");
    }
    root.createFile("/d/g", "x");  // a sibling met only after climbing back out
    int files = 0, pre = 0, post = 0, maxLevel = 0;
    auto walker = TreeWalker::open("/d");
    ASSERT_TRUE(walker);
    while (const auto* entry = walker->read()) {
        files += entry->info == TreeWalkInfo::file;
        pre += entry->info == TreeWalkInfo::directory;
        post += entry->info == TreeWalkInfo::directoryPostorder;
        maxLevel = std::max(maxLevel, entry->level);
    }
    EXPECT_EQ(walker->readError(), 0);
    EXPECT_EQ(files, depth + 1);
    EXPECT_EQ(pre, depth);
    EXPECT_EQ(post, depth);
    EXPECT_EQ(maxLevel, depth);
    // Walkers split off deep down know the folders above them and close and reopen their own.
    EXPECT_EQ(walk("/d", {}, {}, [](const TreeWalkEntry& e) { return e.level > 0 && e.level % 40 == 0; }), walk("/d"));
}

// A deep chain with a file beside each folder: every folder must be open again for its file after
// its deeper levels were left. The walk finds each one again from its child, so its work stays a
// small multiple of its entries, with few descriptors.
TEST(TreeWalkerDeepTest, WalkOfADeepTreeWithSiblingsStaysLinearWithFewDescriptors) {
    MacRoot root;
    constexpr int depth = 3000;
    ASSERT_TRUE(testing::createFolderChain("/deep", depth, true));
    testing::runWithOpenFileLimit(256, [] {
        std::uint64_t entries = 0, files = 0;
        int deepest = 0;
        auto walker = TreeWalker::open("/deep");
        ASSERT_TRUE(walker);
        while (const auto* entry = walker->read()) {
            ++entries;
            files += entry->info == TreeWalkInfo::file;
            deepest = std::max(deepest, entry->level);
        }
        EXPECT_EQ(walker->readError(), 0);
        EXPECT_EQ(files, std::uint64_t{depth - 1});
        EXPECT_EQ(deepest, depth - 1);
        EXPECT_LE(walker->work(), 8 * entries);
    });
}

TEST(TreeWalkerPermissionTest, UnreadableFolderAndUnsearchableFolder) {
    MacRoot root({.traversable = true});
    root.createFile("/T/locked/secret", "s");
    root.createFile("/T/listonly/f", "s");
    root.createFile("/T/z", "z");
    root.setMode("/T/locked", 0);
    root.setMode("/T/listonly", 0444);
    testing::runUnprivileged([] {
        const std::string eacces = " errno=" + std::to_string(EACCES);
        EXPECT_EQ(walk("/T"), (Lines{
                                  "D 0 /T",
                                  "D 1 /T/listonly",
                                  "NS 2 /T/listonly/f" + eacces,
                                  "DP 1 /T/listonly",
                                  "D 1 /T/locked",
                                  "DNR 1 /T/locked" + eacces,
                                  "F 1 /T/z",
                                  "DP 0 /T",
                              }));
        EXPECT_EQ(walk("/T", {}, {}, everyFolderBelowTheRoot), walk("/T"));
    });
}

/// A mount point whose parent folder lies on another device, from the host's mount table.
std::optional<std::string> findNestedMountPoint() {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, devno, rootField, mountPoint;
        fields >> id >> parent >> devno >> rootField >> mountPoint;
        if (mountPoint == "/" || mountPoint.find('\\') != std::string::npos) continue;
        auto parentPath = mountPoint.substr(0, mountPoint.rfind('/'));
        if (parentPath.empty()) parentPath = "/";
        auto inner = fs::lstat(mountPoint);
        auto outer = fs::lstat(parentPath);
        if (inner && outer && inner->isDirectory() && inner->device != outer->device) return mountPoint;
    }
    return std::nullopt;
}

TEST(TreeWalkerDeviceTest, XdevVisitsAForeignMountPointWithoutEnteringIt) {
    // Runs against the host's own mounts (the default root is "/").
    auto mountPoint = findNestedMountPoint();
    if (!mountPoint) GTEST_SKIP() << "no nested mount point on this host";
    auto parent = mountPoint->substr(0, mountPoint->rfind('/'));
    if (parent.empty()) parent = "/";
    auto walker = TreeWalker::open(parent, {.xdev = true});
    ASSERT_TRUE(walker);
    std::vector<TreeWalkInfo> visits;
    while (const auto* entry = walker->read()) {
        if (entry->path == *mountPoint) visits.push_back(entry->info);
        else if (isSameOrDescendant(entry->path, *mountPoint)) ADD_FAILURE() << "entered " << entry->path;
        // Only the mount point matters; its siblings need not be walked.
        if (entry->level == 1 && entry->info == TreeWalkInfo::directory && entry->path != *mountPoint) {
            walker->skipDescendants();
        }
    }
    EXPECT_EQ(visits, (std::vector<TreeWalkInfo>{TreeWalkInfo::directory, TreeWalkInfo::directoryPostorder}));

    // Nor does a walker split off at the mount point.
    walker = TreeWalker::open(parent, {.xdev = true});
    ASSERT_TRUE(walker);
    while (const auto* entry = walker->read()) {
        if (entry->level != 1 || entry->info != TreeWalkInfo::directory) continue;
        if (entry->path != *mountPoint) {
            walker->skipDescendants();
            continue;
        }
        auto other = walker->splitOff();
        ASSERT_TRUE(other);
        const auto* only = other->read();
        ASSERT_TRUE(only);
        EXPECT_EQ(only->info, TreeWalkInfo::directoryPostorder);
        EXPECT_EQ(other->read(), nullptr);
    }
}

}  // namespace
}  // namespace pelko::fs
