/*
 * Checks that `OpenFile::createExclusive` refuses every name that already exists, that a file it
 * creates gets exactly the requested mode and reads back whole, and that `isExecutableFile`
 * accepts only regular files with execute permission. Each test first builds a `testing::MacRoot`,
 * then sets up its paths through it and checks them with the `fs` calls.
 */
#include "platform/fs/OpenFile.hpp"

#include "platform/fs/FileSystem.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>

namespace pelko::fs {
namespace {

TEST(OpenFileTest, CreateExclusiveRefusesAnythingAlreadyThere) {
    testing::MacRoot root;
    root.createFile("/tmp/existing", "keep");
    root.createDirectory("/tmp/folder");
    // The link's target does not exist; the check at the end shows that creating through the link
    // does not create the target.
    root.createSymlink("/tmp/dangling", "/tmp/target");
    root.createSymlink("/tmp/toExisting", "/tmp/existing");
    for (const char* path : {"/tmp/existing", "/tmp/folder", "/tmp/dangling", "/tmp/toExisting"}) {
        auto file = OpenFile::createExclusive(path);
        EXPECT_FALSE(file.ok()) << path;
        EXPECT_EQ(file.errorCode(), EEXIST) << path;
    }
    EXPECT_FALSE(exists("/tmp/target"));
    EXPECT_EQ(root.readFile("/tmp/existing"), "keep");
}

TEST(OpenFileTest, NewFileHasExactlyItsModeAndReadsBackWhole) {
    testing::MacRoot root;
    // A umask of 0077 would strip the group read bit from 0640, so getting exactly 0640 shows the
    // mode is applied whatever the umask. The umask is restored at once so later tests are
    // unaffected.
    const mode_t previous = ::umask(0077);
    auto file = OpenFile::createExclusive("/tmp/capture", 0640);
    ::umask(previous);
    ASSERT_TRUE(file.ok()) << file.error().description;
    EXPECT_EQ(lstat("/tmp/capture")->permissions(), 0640u);

    const std::string data(300'000, 'x');
    ASSERT_EQ(::write(file->fd(), data.data(), data.size()), static_cast<ssize_t>(data.size()));
    // Reading starts at the beginning whatever the offset the writes left.
    EXPECT_EQ(file->readAll().value(), data);
    file->close();
    // After `close` the descriptor is gone, so reading reports EBADF instead of returning data.
    EXPECT_EQ(file->readAll().errorCode(), EBADF);
}

TEST(FileSystemTest, IsExecutableFileWantsARegularFileWithExecutePermission) {
    testing::MacRoot root;
    root.createTool("/usr/bin/tool", "exit 0");
    root.createFile("/usr/bin/plain", "", 0644);
    root.createDirectory("/usr/bin/folder", 0755);
    // The link to the tool counts as executable, but the folder does not, though its mode 0755 has
    // execute bits: only a regular file passes.
    root.createSymlink("/usr/bin/link", "/usr/bin/tool");
    struct Case {
        const char* path;
        bool executable;
    };
    for (const Case& c : {Case{"/usr/bin/tool", true}, Case{"/usr/bin/link", true}, Case{"/usr/bin/plain", false},
                          Case{"/usr/bin/folder", false}, Case{"/usr/bin/missing", false}}) {
        EXPECT_EQ(isExecutableFile(c.path), c.executable) << c.path;
    }
}

}  // namespace
}  // namespace pelko::fs
