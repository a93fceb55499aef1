#include "testing/SignedPelkoInstall.hpp"

#include "testing/AppBuilder.hpp"
#include "testing/MacRoot.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/codesign/SecureStart.hpp"

namespace pelko::testing {

gid_t ensureSignedProgramsGroup() {
    // Test programs running at once may each find it missing: groupadd refuses all but one of
    // them (the group exists, or its files are locked for a moment), and the group is looked up
    // again after each try.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (auto group = platform::signedProgramsGroup()) return *group;
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl("/usr/sbin/groupadd", "groupadd", "--system", platform::signedProgramsGroupName,
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        if (child > 0) ::waitpid(child, &status, 0);
        if (child < 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 127)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (auto group = platform::signedProgramsGroup()) return *group;
    throw std::runtime_error(std::string("cannot make the group ") + platform::signedProgramsGroupName);
}

void installRaised(const MacRoot& root, std::string_view macPath) {
    root.setOwner(macPath, 0, ensureSignedProgramsGroup());
    // After the owner: a change of owner clears the set-group-ID bit.
    root.setMode(macPath, 02755);
}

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
