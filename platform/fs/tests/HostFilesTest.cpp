#include "platform/fs/HostFiles.hpp"

#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace pelko::fs {
namespace {

// Host files are read where they are, whatever the file-system root is.
TEST(HostFilesTest, ReadsByHostPathWhileTheRootIsElsewhere) {
    testing::MacRoot installation;
    installation.createFile("/res/index.json", "{\"version\":1}");
    const std::string hostFolder = installation.hostPath("/res");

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
    std::string pages(3 * 4096 + 17, '\0');
    for (std::size_t i = 0; i < pages.size(); ++i) pages[i] = static_cast<char>('a' + i % 26);
    for (const std::string& bytes : {std::string(), std::string("x"), pages}) {
        root.createFile("/file", bytes);
        auto mapped = mapHostFile(root.hostPath("/file"));
        ASSERT_TRUE(mapped.ok()) << bytes.size();
        const MappedHostFile moved(std::move(*mapped));
        EXPECT_EQ(moved.bytes(), bytes);
    }
}

TEST(HostFilesTest, FailuresAreValues) {
    testing::MacRoot root;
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
    for (const auto& c : cases) {
        auto r = readHostFile(c.path, c.limit);
        ASSERT_FALSE(r.ok()) << c.path;
        EXPECT_EQ(r.errorCode(), c.err) << c.path;
        auto mapped = mapHostFile(c.path, c.limit);
        ASSERT_FALSE(mapped.ok()) << c.path;
        EXPECT_EQ(mapped.errorCode(), c.err) << c.path;
    }
}

}  // namespace
}  // namespace pelko::fs
