/*
 * Checks how VolumeLocationChecker decides whether a path is external: from injected volume flags
 * when one is known, otherwise from where the path lies. The flags are tried in the order
 * internal, removable, local, and the first known one settles the answer. Only when no flag is
 * known or the reader fails does the path decide, after standardizing, by whether it lies strictly
 * below /Volumes. A second test runs the default checker on a MacRoot tree.
 */
#include "system/measurement/VolumeLocationChecker.hpp"

#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

namespace pelko {
namespace {

// Flags are internal, removable, local; an empty optional means the volume did not report that
// flag.
VolumeLocationChecker::FlagsReader flags(std::optional<bool> internal, std::optional<bool> removable,
                                         std::optional<bool> local) {
    return [=](const URL&) -> fs::Result<VolumeLocationFlags> { return VolumeLocationFlags{internal, removable, local}; };
}

// A reader failing with ENOENT, which ends up like knowing no flag.
VolumeLocationChecker::FlagsReader unreadable() {
    return [](const URL&) -> fs::Result<VolumeLocationFlags> { return platform::Error::posix(ENOENT); };
}

TEST(VolumeLocationCheckerTest, FirstKnownFlagDecidesThenThePath) {
    struct Case {
        const char* name;
        VolumeLocationChecker::FlagsReader reader;
        const char* path;
        bool external;
    };
    const auto none = std::nullopt;
    // Internal true wins even over removable true; internal false alone means external. Removable
    // true is external and false is not, and local false is external. For the path rule,
    // /Volumes/../Users/ann standardizes out of /Volumes, /VolumesX only shares a prefix, and
    // /Volumes itself is not below it.
    const Case cases[] = {
        {"internal boot volume", flags(true, true, false), "/Volumes/Stick/file", false},
        {"not internal", flags(false, false, true), "/Users/ann", true},
        {"removable decides without internal", flags(none, true, true), "/Users/ann", true},
        {"fixed decides without internal", flags(none, false, false), "/Volumes/Stick", false},
        {"network volume", flags(none, none, false), "/Users/ann", true},
        {"local volume", flags(none, none, true), "/Volumes/Stick/file", false},
        {"no flag known, under /Volumes", flags(none, none, none), "/Volumes/Stick/file", true},
        {"no flag known, elsewhere", flags(none, none, none), "/Users/ann", false},
        {"unreadable, under /Volumes", unreadable(), "/Volumes/Stick/file", true},
        {"unreadable, /Volumes itself", unreadable(), "/Volumes", false},
        {"unreadable, standardized first", unreadable(), "/Volumes/../Users/ann", false},
        {"unreadable, dots inside /Volumes", unreadable(), "/Users/../Volumes/Stick", true},
        {"unreadable, similar name", unreadable(), "/VolumesX/Stick", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VolumeLocationChecker(c.reader).isExternal(URL(c.path, false)), c.external) << c.name;
    }
}

TEST(VolumeLocationCheckerTest, FoldersOnTheBootVolumeAreNotExternal) {
    testing::MacRoot root;
    root.createDirectory("/Volumes/Stick");
    const VolumeLocationChecker checker;
    // A folder below /Volumes that is no mount of its own lies on the same local volume as "/".
    EXPECT_FALSE(checker.isExternal(URL("/Volumes/Stick", true)));
    EXPECT_FALSE(checker.isExternal(URL("/", true)));
    // A path that cannot be examined falls back to its place.
    EXPECT_TRUE(checker.isExternal(URL("/Volumes/Gone/file", false)));
    EXPECT_FALSE(checker.isExternal(URL("/Users/nobody/file", false)));
}

}  // namespace
}  // namespace pelko
