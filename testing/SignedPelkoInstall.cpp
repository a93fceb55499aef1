#include "testing/SignedPelkoInstall.hpp"

#include "testing/AppBuilder.hpp"
#include "testing/MacRoot.hpp"

#include <stdexcept>

namespace pelko::testing {

SignedPelkoInstall::SignedPelkoInstall(const MacRoot& root)
    : root_(root),
      key_(platform::SigningKey::generate()),
      anchor_(key_.publicKey()),
      mainBundle_(URL::folder(appPath)) {}

void SignedPelkoInstall::sign(const std::string& path, const std::string& identifier,
                              const std::string& teamIdentifier) const {
    auto signedCode = platform::signCode(path, identifier, teamIdentifier, key_);
    if (!signedCode) throw std::runtime_error("cannot sign " + path + ": " + signedCode.error().description);
}

void SignedPelkoInstall::makeSignedApp(const std::string& path, const std::string& identifier,
                                       const std::string& executable, const std::string& build,
                                       const std::string& teamIdentifier) const {
    AppSpec spec{.path = path, .bundleIdentifier = identifier, .executable = executable};
    if (!build.empty()) spec.extra = {{"CFBundleVersion", plist::Value(build)}};
    testing::makeApp(root_, spec);
    sign(path, identifier, teamIdentifier);
}

void SignedPelkoInstall::makeHelper() const {
    root_.createFile(helperPath, "#!/bin/sh\n", 0755);
    sign(helperPath, std::string(PelkoIdentifiers::helperIdentifier));
}

}  // namespace pelko::testing
