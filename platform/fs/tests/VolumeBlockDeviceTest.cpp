/*
 * Tests the functions that map a device number to a volume's name or UUID. Temporary host folders
 * of symlinks stand in for the folders of links to block devices. blockDeviceLinkName finds the
 * link whose target is a given block device and decodes its name. volumeUUIDOfPath takes a lookup
 * callback and returns its answer in upper case. volumeIdentifierOfPath must give a 36-character
 * identifier for every existing path. Tests that need loop devices skip when the host has none.
 */
#include "platform/fs/Volume.hpp"

#include "platform/fs/FileSystem.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace pelko::fs {
namespace {

/// A private host folder (outside any Mac root: udev and sysfs folders are host paths).
class HostFolder {
public:
    HostFolder() {
        // mkdtemp needs the name to end in six X characters and replaces them in place in templ's
        // buffer, so path_ is copied only after the call.
        std::string templ = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : "/tmp") + "/pelko-blockdev-XXXXXX";
        if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp");
        path_ = templ;
    }
    // Removes the folder and every link in it when the test ends.
    ~HostFolder() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string& path() const { return path_; }
    void link(const std::string& name, const std::string& target) const {
        // A failing ASSERT here returns only from link, not from the calling test.
        ASSERT_EQ(::symlink(target.c_str(), (path_ + "/" + name).c_str()), 0) << name;
    }

private:
    std::string path_;
};

// stat follows symlinks and fails on a missing path, so this is false for both.
bool isBlock(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISBLK(st.st_mode);
}

TEST(VolumeTest, LinkNamesOfBlockDevicesAreFoundAndDecoded) {
    // makedev(7, 0) and makedev(7, 1) below are the device numbers these two paths must have.
    if (!isBlock("/dev/loop0") || !isBlock("/dev/loop1")) GTEST_SKIP() << "no loop block devices on this host";
    HostFolder dir;
    dir.link("3f2a9b10-1c2d-4e5f-8a9b-0c1d2e3f4a5b", "/dev/loop0");
    // The \x20 in the link name must come back decoded, as "My Disk".
    dir.link("My\\x20Disk", "/dev/loop1");
    // A character device and a dangling link must both be passed over, never matched.
    dir.link("character", "/dev/null");
    dir.link("dangling", "/nonexistent/device");
    struct Case {
        std::uint64_t device;
        std::optional<std::string> expected;
    };
    // No link points at 7:6, so that case expects nullopt.
    const Case cases[] = {
        {makedev(7, 0), "3f2a9b10-1c2d-4e5f-8a9b-0c1d2e3f4a5b"},
        {makedev(7, 1), "My Disk"},
        {makedev(1, 3), std::nullopt},  // /dev/null is a character device, never a volume
        {makedev(7, 6), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(blockDeviceLinkName(c.device, dir.path()), c.expected) << major(c.device) << ":" << minor(c.device);
    }
    // A folder that does not exist gives nullopt rather than failing.
    EXPECT_EQ(blockDeviceLinkName(makedev(7, 0), dir.path() + "/missing"), std::nullopt);
}

TEST(VolumeTest, VolumesWithoutABlockDeviceHaveNoUUID) {
    // Anonymous device numbers (tmpfs, overlay) have major 0 and no mount made from a block device.
    const std::uint64_t anonymous = makedev(0, 0xfffff);
    EXPECT_EQ(blockDeviceOfVolume(anonymous), std::nullopt);
    EXPECT_EQ(fileSystemUUIDOfVolume(anonymous), std::nullopt);
}

TEST(VolumeTest, UUIDOfAVolumeOnABlockDevice) {
    struct stat st;
    // The sysfs entry for 7:2 is also required before the test runs.
    if (!isBlock("/dev/loop2") || ::stat("/sys/dev/block/7:2", &st) != 0) GTEST_SKIP() << "no loop block devices on this host";
    HostFolder byUUID;
    byUUID.link("0a1b2c3d-0000-4000-8000-000000000002", "/dev/loop2");
    EXPECT_EQ(blockDeviceOfVolume(makedev(7, 2)), makedev(7, 2));
    EXPECT_EQ(fileSystemUUIDOfVolume(makedev(7, 2), byUUID.path()), "0a1b2c3d-0000-4000-8000-000000000002");
    // The folder has no link for 7:3.
    EXPECT_EQ(fileSystemUUIDOfVolume(makedev(7, 3), byUUID.path()), std::nullopt);
}

TEST(VolumeTest, VolumeUUIDOfAPathUsesItsDeviceAndTheCanonicalForm) {
    testing::MacRoot root;
    root.createFile("/Volumes/Data/file.txt", "x");
    const auto device = stat("/Volumes/Data/file.txt")->device;
    struct Row {
        const char* name;
        std::string path;
        std::optional<std::string> lookupAnswer;
        std::optional<std::string> expected;
    };
    // Lower-case answers are upper-cased. An answer not in 36-character UUID form, such as
    // ABCD-1234, gives nullopt. A missing path gives nullopt without the lookup being called.
    const Row rows[] = {
        {"lower-case UUID", "/Volumes/Data/file.txt", "3f2a9b10-1c2d-4e5f-8a9b-0c1d2e3f4a5b", "3F2A9B10-1C2D-4E5F-8A9B-0C1D2E3F4A5B"},
        {"short identifier", "/Volumes/Data/file.txt", "ABCD-1234", std::nullopt},
        {"no UUID", "/Volumes/Data", std::nullopt, std::nullopt},
        {"missing path", "/Volumes/None", "3f2a9b10-1c2d-4e5f-8a9b-0c1d2e3f4a5b", std::nullopt},
    };
    for (const auto& row : rows) {
        std::optional<std::uint64_t> asked;
        // Records the device it is asked about, so the test can check that the lookup receives the
        // device from stat of the path.
        auto lookup = [&](std::uint64_t d) {
            asked = d;
            return row.lookupAnswer;
        };
        EXPECT_EQ(volumeUUIDOfPath(row.path, lookup), row.expected) << row.name;
        if (exists(row.path)) {
            EXPECT_EQ(asked, device) << row.name;
        } else {
            EXPECT_FALSE(asked) << row.name;
        }
    }
    // The production lookup answers without failing, whatever the host's disks.
    const auto real = volumeUUIDOfPath("/Volumes/Data");
    if (real) {
        EXPECT_EQ(real->size(), 36u);
    }
}

TEST(VolumeTest, EveryExaminableVolumeHasAnIdentifierInUUIDForm) {
    testing::MacRoot root;
    root.createFile("/Volumes/Data/file.txt", "x");
    // An identifier must exist even when the volume has no UUID.
    const auto identifier = volumeIdentifierOfPath("/Volumes/Data/file.txt");
    ASSERT_TRUE(identifier);
    EXPECT_EQ(identifier->size(), 36u);
    // Whether or not the host's volume has a UUID, one volume keeps one identifier.
    if (auto uuid = volumeUUIDOfPath("/Volumes/Data")) {
        EXPECT_EQ(identifier, uuid);
    }
    EXPECT_EQ(volumeIdentifierOfPath("/Volumes/Data"), identifier);
    EXPECT_EQ(volumeIdentifierOfPath("/Volumes/None"), std::nullopt);
}

}  // namespace
}  // namespace pelko::fs
