// testing::AppSpec / makeApp: fake application bundles with an Info.plist in XML or binary form.
#pragma once

#include "platform/plist/Value.hpp"

#include <string>
#include <utility>
#include <vector>

namespace pelko::testing {

class MacRoot;

struct AppSpec {
    std::string path = "/Applications/Foo.app";  ///< Mac path of the bundle
    std::string bundleIdentifier = "com.example.foo";  ///< left out of the plist when empty
    std::string name{};         ///< CFBundleName; left out when empty
    std::string displayName{};  ///< CFBundleDisplayName; left out when empty
    std::string version{};      ///< CFBundleShortVersionString; left out when empty
    std::string executable = "Foo";  ///< CFBundleExecutable and Contents/MacOS/<executable>; none when empty
    std::vector<std::pair<std::string, plist::Value>> extra{};  ///< further entries, in order
    bool binaryPlist = false;
    bool writeInfoPlist = true;
};

/// Info.plist contents for an AppSpec: XML text or binary bytes.
std::string infoPlistData(const AppSpec& spec);

/// Builds the bundle (Contents/Info.plist, an executable script) inside the root; its Mac path.
std::string makeApp(const MacRoot& root, const AppSpec& spec = {});

}  // namespace pelko::testing
