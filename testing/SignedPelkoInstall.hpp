// testing::SignedPelkoInstall: a Pelko install in a test root, signed with a key of the test's own.
#pragma once

#include "models/PelkoIdentifiers.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/codesign/CodeSigning.hpp"
#include "platform/codesign/SigningKey.hpp"

#include <sys/types.h>

#include <string>
#include <string_view>

namespace pelko::testing {

class MacRoot;

/// The signed programs' group, made (as a system group without members) when the system lacks it;
/// throws std::runtime_error when it cannot be made (making it needs root).
gid_t ensureSignedProgramsGroup();

/// Installs the program at a Mac path as the install step installs a signed program: owned by
/// root and set-group-ID to the signed programs' group, so it starts raised.
void installRaised(const MacRoot& root, std::string_view macPath);

/// While it lives, its key is the trusted signing anchor and the main bundle is the app. The
/// builders place the app, its agent and its helper, each signed by that key; like MacRoot's
/// builders they throw std::runtime_error when they cannot.
class SignedPelkoInstall {
public:
    static constexpr const char* appPath = "/Applications/Pelko.app";
    static constexpr const char* agentPath = "/Applications/Pelko.app/Contents/Library/LoginItems/PelkoAgent.app";
    static constexpr const char* helperPath = "/Applications/Pelko.app/Contents/Library/PrivilegedHelperTools/PelkoHelper";
    static constexpr const char* team = "P3LK0TEAM7";  ///< the build's default team

    explicit SignedPelkoInstall(const MacRoot& root);
    SignedPelkoInstall(const SignedPelkoInstall&) = delete;
    SignedPelkoInstall& operator=(const SignedPelkoInstall&) = delete;

    const platform::SigningKey& key() const { return key_; }

    /// Signs the bundle or program at `path` as it is now.
    void sign(const std::string& path, const std::string& identifier, const std::string& teamIdentifier = team) const;
    /// An app bundle at `path` whose Info.plist has this CFBundleVersion (none when empty), signed.
    void makeSignedApp(const std::string& path, const std::string& identifier, const std::string& executable,
                       const std::string& build, const std::string& teamIdentifier = team) const;
    /// Pelko.app itself.
    void makeApp(const std::string& build = "48") const {
        makeSignedApp(appPath, std::string(PelkoIdentifiers::bundleIdentifier), "Pelko", build);
    }
    /// An agent bundle, the app's own unless another path is given.
    void makeAgent(const std::string& path = agentPath, const std::string& build = "48",
                   const std::string& teamIdentifier = team) const {
        makeSignedApp(path, std::string(PelkoIdentifiers::agentIdentifier), "PelkoAgent", build, teamIdentifier);
    }
    /// The helper program (a script), signed.
    void makeHelper() const;

private:
    const MacRoot& root_;
    platform::SigningKey key_;
    platform::ScopedCodeSigningAnchor anchor_;
    platform::ScopedMainBundleOverride mainBundle_;
};

}  // namespace pelko::testing
