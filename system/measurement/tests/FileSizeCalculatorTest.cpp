/*
 * Tests the static rules FileSizeCalculator uses to turn a ResourceSnapshot into a SizeInfo, how a
 * snapshot is built from fs::FileStatus facts, resourceSize on real items, identity lookups and
 * probes by device and inode, the name round trip of CloudDownloadState, and the text of
 * PelkoSystemError. Most checks are table rows that carry a name into the failure message. Only
 * IdentityProbes runs part of its work unprivileged, to provoke EACCES.
 */
#include "system/measurement/FileSizeCalculator.hpp"

#include "platform/fs/FileSystem.hpp"
#include "system/measurement/PelkoSystemError.hpp"
#include "testing/MacRoot.hpp"
#include "testing/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace pelko::fileSizeCalculatorTest {
namespace {

using Snapshot = FileSizeCalculator::ResourceSnapshot;
using State = FileSizeCalculator::CloudDownloadState;
using Probe = FileSizeCalculator::FileIdentityProbeResult;

// Reading the rows: a symbolic link is (0, 0) in both link rows. A logical size alone leaves
// allocated at 0 unless borrowing copies it (10 gives {10, 10}). Borrowing is refused for cloud
// items that are not downloaded or of unknown state, and for an unknown or notCloud state. A file
// reads the file pair, a folder reads the total pair, and a missing pair gives nullopt. Negative
// sizes clamp to 0.
TEST(FileSizeCalculatorTest, SizeRule) {
    struct Case {
        const char* name;
        Snapshot snapshot;
        bool borrow;
        std::optional<SizeInfo> expected;
    };
    const Case cases[] = {
        {"link with sizes", {.isSymbolicLink = true, .fileAllocatedSize = 4096, .fileSize = 10}, false, SizeInfo{0, 0}},
        {"link and directory", {.isSymbolicLink = true, .isDirectory = true}, false, SizeInfo{0, 0}},
        {"logical only", {.fileSize = 10}, false, SizeInfo{0, 10}},
        {"logical only, borrowed", {.fileSize = 10}, true, SizeInfo{10, 10}},
        {"cloud not downloaded",
         {.isUbiquitous = true, .cloudDownloadState = State::notDownloaded, .fileSize = 10},
         true,
         SizeInfo{0, 10}},
        {"cloud unknown", {.isUbiquitous = true, .cloudDownloadState = State::unknownCloud, .fileSize = 10}, true,
         SizeInfo{0, 10}},
        {"cloud downloaded", {.isUbiquitous = true, .cloudDownloadState = State::downloaded, .fileSize = 10}, true,
         SizeInfo{10, 10}},
        {"cloud current", {.isUbiquitous = true, .cloudDownloadState = State::current, .fileSize = 10}, true,
         SizeInfo{10, 10}},
        {"local, unknown state", {.cloudDownloadState = State::unknownCloud, .fileSize = 10}, true, SizeInfo{0, 10}},
        {"ubiquitous yet notCloud", {.isUbiquitous = true, .fileSize = 10}, true, SizeInfo{0, 10}},
        {"allocated only", {.fileAllocatedSize = 4096}, false, SizeInfo{4096, 4096}},
        {"file uses file pair", {.fileAllocatedSize = 1, .totalFileAllocatedSize = 2, .fileSize = 3, .totalFileSize = 4},
         false, SizeInfo{1, 3}},
        {"directory uses total pair",
         {.isDirectory = true, .fileAllocatedSize = 1, .totalFileAllocatedSize = 2, .fileSize = 3, .totalFileSize = 4},
         false, SizeInfo{2, 4}},
        {"directory with file pair only", {.isDirectory = true, .fileAllocatedSize = 1, .fileSize = 3}, false,
         std::nullopt},
        {"file with total pair only", {.totalFileAllocatedSize = 2, .totalFileSize = 4}, true, std::nullopt},
        {"negative sizes", {.fileAllocatedSize = -5, .fileSize = -7}, false, SizeInfo{0, 0}},
        {"nothing", {}, true, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(FileSizeCalculator::sizeInfo(c.snapshot, c.borrow), c.expected) << c.name;
}

TEST(FileSizeCalculatorTest, SnapshotOfStatusFacts) {
    fs::FileStatus file;
    file.type = fs::FileType::regular;
    file.size = 10;
    file.allocatedSize = 4096;
    auto snapshot = FileSizeCalculator::resourceSnapshot(file, std::nullopt);
    // For a regular file, both pairs are filled from the same status size (10) and allocated size
    // (4096).
    EXPECT_EQ(snapshot, (Snapshot{.fileAllocatedSize = 4096, .totalFileAllocatedSize = 4096, .fileSize = 10,
                                  .totalFileSize = 10}));

    fs::FileStatus directory;
    directory.type = fs::FileType::directory;
    directory.size = 4096;
    directory.allocatedSize = 4096;
    // A folder's status sizes are dropped, so its snapshot holds only isDirectory and sizeInfo
    // stays nullopt even when borrowing.
    EXPECT_EQ(FileSizeCalculator::resourceSnapshot(directory, std::nullopt), (Snapshot{.isDirectory = true}));
    EXPECT_EQ(FileSizeCalculator::sizeInfo(directory, std::nullopt, true), std::nullopt);
    // The caller's isDirectory wins over the facts; a folder still has no size of its own.
    EXPECT_EQ(FileSizeCalculator::resourceSnapshot(directory, false), Snapshot{});
    EXPECT_EQ(FileSizeCalculator::resourceSnapshot(file, true).isDirectory, true);
}

TEST(FileSizeCalculatorTest, ResourceSizeOfItems) {
    testing::MacRoot root;
    root.createFileOfSize("/d/f", 3000);
    root.createSymlink("/d/link", "/d/f");
    const auto allocated = static_cast<std::int64_t>(fs::lstat("/d/f")->allocatedSize);
    FileSizeCalculator calculator;
    // The expected allocated figure is read from lstat, since blocks depend on the file system,
    // while the logical size is exactly what was written.
    EXPECT_EQ(calculator.resourceSize(URL("/d/f", false), true, true), (SizeInfo{allocated, 3000}));
    EXPECT_EQ(calculator.resourceSize(URL("/d/link", false), true, true), (SizeInfo{0, 0}));
    // A folder and a missing path both give nullopt rather than a size or an error.
    EXPECT_EQ(calculator.resourceSize(URL("/d", true), true, true), std::nullopt);
    EXPECT_EQ(calculator.resourceSize(URL("/missing", false), true, true), std::nullopt);
}

TEST(FileSizeCalculatorTest, IdentityProbes) {
    testing::MacRoot root({.traversable = true});
    root.createFile("/d/f", "x");
    root.createSymlink("/d/link", "/d/f");
    root.createFile("/locked/f", "x");
    root.setMode("/locked", 0700);

    auto fileStatus = fs::lstat("/d/f");
    auto linkStatus = fs::lstat("/d/link");
    const FileSizeCalculator::FileIdentity file{fileStatus->device, fileStatus->inode};
    const FileSizeCalculator::FileIdentity link{linkStatus->device, linkStatus->inode};
    EXPECT_NE(file, link);
    // Identity is taken without following links, so the link's device and inode differ from its
    // target's.
    EXPECT_EQ(FileSizeCalculator::fileIdentity(URL("/d/f", false)), file);
    EXPECT_EQ(FileSizeCalculator::fileIdentity(URL("/d/link", false)), link);
    EXPECT_EQ(FileSizeCalculator::fileIdentity(URL("/d/none", false)), std::nullopt);

    struct Case {
        const char* path;
        Probe expected;
    };
    // A missing path and a path that runs through a regular file are both reported as vanished
    // rather than failed.
    const Case cases[] = {
        {"/d/f", {Probe::Present{file}}},
        {"/d/none", {Probe::VanishedOrChanged{}}},
        {"/d/f/below", {Probe::VanishedOrChanged{}}},
    };
    for (const auto& c : cases) EXPECT_EQ(FileSizeCalculator::fileIdentityProbe(URL(c.path, false)), c.expected) << c.path;
    testing::runUnprivileged([] {
        // With /locked at 0700, another user gets EACCES. The probe reports the errno, while
        // fileIdentity only returns nullopt.
        EXPECT_EQ(FileSizeCalculator::fileIdentityProbe(URL("/locked/f", false)), (Probe{Probe::Failure{EACCES}}));
        EXPECT_EQ(FileSizeCalculator::fileIdentity(URL("/locked/f", false)), std::nullopt);
    });
}

TEST(FileSizeCalculatorTest, IdentitySetsTellDeviceAndInodeApart) {
    // Entries are keyed on the whole (device, inode) pair: the duplicate {1, 2} collapses, and {2,
    // 1} stays distinct.
    FileSizeCalculator::FileIdentitySet set{{1, 2}, {2, 1}, {1, 2}};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(set.count({2, 1}), 1u);
    EXPECT_EQ(set.count({2, 2}), 0u);
}

TEST(FileSizeCalculatorTest, CloudDownloadStateNames) {
    for (auto state : {State::notCloud, State::current, State::downloaded, State::notDownloaded, State::unknownCloud}) {
        // Every state survives toString and fromString unchanged.
        EXPECT_EQ(fromString<State>(toString(state)), state);
    }
    EXPECT_STREQ(toString(State::notDownloaded), "notDownloaded");
    // Name lookup is case-sensitive, so a wrongly capitalised name gives nullopt.
    EXPECT_EQ(fromString<State>("NotCloud"), std::nullopt);
}

TEST(PelkoSystemErrorTest, DescriptionsAreThePrefixAndThePath) {
    auto size = PelkoSystemError::fileSizeUnavailable(URL("/tmp/x", false));
    // The description is a fixed prefix for the case followed by the URL's path. what() and
    // localizedDescription give the same text.
    EXPECT_EQ(size.errorDescription(), "File size unavailable: /tmp/x");
    EXPECT_STREQ(size.what(), "File size unavailable: /tmp/x");
    EXPECT_EQ(size.errorCase(), PelkoSystemError::Case::fileSizeUnavailable);
    auto volume = PelkoSystemError::volumeInfoUnavailable(URL("/", true));
    EXPECT_EQ(volume.localizedDescription(), "Volume information unavailable: /");
    EXPECT_EQ(toString(volume.errorCase()), "volumeInfoUnavailable");
}

}  // namespace
}  // namespace pelko::fileSizeCalculatorTest
