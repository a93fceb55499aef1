/*
 * Tests the host-file functions, which take host paths and so bypass the file-system root that a
 * testing::MacRoot sets. readHostFile and mapHostFile return result values that carry either the
 * bytes or an errno, and both take a size limit. onlyRootCanChange reports whether an item and
 * every folder above it can be changed by root alone.
 */
#include "platform/fs/HostFiles.hpp"

#include "platform/fs/FileSystem.hpp"

#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

namespace pelko::fs {
namespace {

// Host files are read where they are, whatever the file-system root is.
TEST(HostFilesTest, ReadsByHostPathWhileTheRootIsElsewhere) {
    testing::MacRoot installation;
    installation.createFile("/res/index.json", "{\"version\":1}");
    // hostPath turns a path inside the root into the host path behind it.
    const std::string hostFolder = installation.hostPath("/res");

    // The second root moves where fs paths resolve, while installation keeps its files on the
    // host.
    testing::MacRoot inspected;  // the root now lies elsewhere
    EXPECT_FALSE(exists("/res/index.json"));
    EXPECT_TRUE(hostIsDirectory(hostFolder));
    EXPECT_FALSE(hostIsRegularFile(hostFolder));
    EXPECT_TRUE(hostIsRegularFile(hostFolder + "/index.json"));
    auto contents = readHostFile(hostFolder + "/index.json");
    ASSERT_TRUE(contents.ok());
    EXPECT_EQ(*contents, "{\"version\":1}");
    auto mapped = mapHostFile(hostFolder + "/index.json");
    ASSERT_TRUE(mapped.ok());
    EXPECT_EQ(mapped->bytes(), "{\"version\":1}");
}

// A mapping holds exactly the file's bytes, whatever its size, and stays readable once moved.
TEST(HostFilesTest, MappedFilesHoldTheirBytes) {
    testing::MacRoot root;
    // 3 × 4096 + 17 = 12305 bytes, a length that is not a multiple of 4096.
    std::string pages(3 * 4096 + 17, '\0');
    // The bytes cycle through a to z, so a shifted or truncated mapping shows up as a mismatch.
    for (std::size_t i = 0; i < pages.size(); ++i) pages[i] = static_cast<char>('a' + i % 26);
    // The empty file checks that mapping zero bytes still succeeds.
    for (const std::string& bytes : {std::string(), std::string("x"), pages}) {
        root.createFile("/file", bytes);
        auto mapped = mapHostFile(root.hostPath("/file"));
        ASSERT_TRUE(mapped.ok()) << bytes.size();
        // The bytes are read through the moved-to object.
        const MappedHostFile moved(std::move(*mapped));
        EXPECT_EQ(moved.bytes(), bytes);
    }
}

TEST(HostFilesTest, FailuresAreValues) {
    testing::MacRoot root;
    // 100 bytes against the limit of 10 below must give EFBIG.
    root.createFile("/big", std::string(100, 'x'));
    const struct {
        std::string path;
        std::uint64_t limit;
        int err;
    } cases[] = {
        {root.hostPath("/missing"), defaultReadLimit, ENOENT},
        {root.hostPath("/"), defaultReadLimit, EISDIR},
        {root.hostPath("/big"), 10, EFBIG},
        {"", defaultReadLimit, EINVAL},
    };
    // Each bad input must fail with the same errno whether it is read or mapped.
    for (const auto& c : cases) {
        auto r = readHostFile(c.path, c.limit);
        ASSERT_FALSE(r.ok()) << c.path;
        EXPECT_EQ(r.errorCode(), c.err) << c.path;
        auto mapped = mapHostFile(c.path, c.limit);
        ASSERT_FALSE(mapped.ok()) << c.path;
        EXPECT_EQ(mapped.errorCode(), c.err) << c.path;
    }
}

// What only root can change: the item and every folder above it root's and writable by no one
// else, a folder anyone may write to counting only when it is sticky.
TEST(HostFilesTest, OnlyRootCanChangeWhatIsRootsAllTheWay) {
    // setOwner needs root, so the test is skipped otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "owners are set by root";
    testing::MacRoot root;
    struct Case {
        const char* name;
        std::function<void(const std::string& app)> change;
        bool onlyRoot;
    };
    const Case cases[] = {
        {"root's all the way", [](const std::string&) {}, true},
        {"a sticky folder above that anyone may write to", [&](const std::string& app) { root.setMode(app, 01777); }, true},
        {"a folder above its group may write to",
         [&](const std::string& app) { root.setMode(app + "/Contents", 0775); }, false},
        {"a folder above another user owns", [&](const std::string& app) { root.setOwner(app, 1, 1); }, false},
        {"the item itself anyone may write to",
         [&](const std::string& app) { root.setMode(app + "/Contents/MacOS/program", 0666); }, false},
        {"a link on the way",
         [&](const std::string& app) {
             root.createFile(app + "/Elsewhere/program", "x", 0755);
             ASSERT_TRUE(removeAll(app + "/Contents/MacOS"));
             // The link points to a root-owned program, and the answer must still be false.
             root.createSymlink(app + "/Contents/MacOS", "../Elsewhere");
         },
         false},
    };
    // A separate .app for each case keeps one case's change from reaching the next.
    int n = 0;
    for (const auto& c : cases) {
        const std::string app = "/Case" + std::to_string(n++) + ".app";
        root.createFile(app + "/Contents/MacOS/program", "x", 0755);
        c.change(app);
        EXPECT_EQ(onlyRootCanChange(root.hostPath(app + "/Contents/MacOS/program")), c.onlyRoot) << c.name;
    }
    // A relative path and a missing path are both answered false.
    EXPECT_FALSE(onlyRootCanChange("relative/path"));
    EXPECT_FALSE(onlyRootCanChange(root.hostPath("/missing")));
}

}  // namespace
}  // namespace pelko::fs
