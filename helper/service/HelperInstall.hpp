// HelperInstall: the app the running helper belongs to, and the programs of it the helper serves.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/Result.hpp"

namespace pelko::helper {

/// Where the helper lies in its app.
inline constexpr std::string_view helperPlace = "Contents/Library/PrivilegedHelperTools/PelkoHelper";

/// The app's programs the helper serves, each at its place in the app: pelkoctl and the agent.
inline constexpr std::array<std::string_view, 2> servedPrograms{
    "Contents/MacOS/pelkoctl", "Contents/Library/LoginItems/PelkoAgent.app/Contents/MacOS/PelkoAgent"};

/// An installed app, by its host path, that only root can change: the programs at their places in
/// it are the install's own, and a copy or a link of one anywhere else is another program.
class HelperInstall {
public:
    /// The app at the host path; refused (EPERM) when anyone but root could change it or a folder
    /// above it.
    static fs::Result<HelperInstall> ofApp(std::string appHostPath);
    /// The app around the running helper, as the kernel names the helper's executable; refused
    /// when the helper is not at its place in an app, or as ofApp refuses.
    static fs::Result<HelperInstall> ofThisProgram();

    const std::string& appHostPath() const { return app_; }
    /// The host paths of the served programs.
    const std::vector<std::string>& servedProgramPaths() const { return programs_; }

private:
    explicit HelperInstall(std::string app);
    std::string app_;
    std::vector<std::string> programs_;
};

}  // namespace pelko::helper
