#include "helper/service/HelperInstall.hpp"

#include <gtest/gtest.h>

#include "testing/MacRoot.hpp"

namespace pelko::helper {
namespace {

// The helper serves the programs of its own app, each at its place; an app anyone but root could
// change is no install, and neither is a helper that runs anywhere but at its place in an app.
TEST(HelperInstallTest, AnInstallIsAnAppOnlyRootCanChangeAndNamesItsProgramsPlaces) {
    if (::geteuid() != 0) GTEST_SKIP() << "owners are set by root";
    testing::MacRoot root;
    root.createFile("/Applications/Pelko.app/Contents/Info.plist", "x");
    const auto app = root.hostPath("/Applications/Pelko.app");
    auto install = HelperInstall::ofApp(app);
    ASSERT_TRUE(install) << install.error().description;
    EXPECT_EQ(install->servedProgramPaths(),
              (std::vector<std::string>{app + "/Contents/MacOS/pelkoctl",
                                        app + "/Contents/Library/LoginItems/PelkoAgent.app/Contents/MacOS/PelkoAgent"}));
    root.setOwner("/Applications/Pelko.app", 1, 1);
    EXPECT_FALSE(HelperInstall::ofApp(app)) << "an app another user may change";
    EXPECT_FALSE(HelperInstall::ofThisProgram()) << "the tests do not run at the helper's place in an app";
}

}  // namespace
}  // namespace pelko::helper
