/*
 * Builds a HelperInstall: ofThisProgram takes the running executable's host path, strips the
 * helper's fixed place from its end and passes the rest to ofApp. ofApp refuses the app if anyone
 * but root could change it. Only after both checks does the constructor join each served program's
 * place onto the app path.
 */
#include "helper/service/HelperInstall.hpp"

#include <cerrno>

#include "platform/base/Error.hpp"
#include "platform/fs/HostFiles.hpp"
#include "platform/process/ProcessInfo.hpp"

namespace pelko::helper {

fs::Result<HelperInstall> HelperInstall::ofApp(std::string appHostPath) {
    if (!fs::onlyRootCanChange(appHostPath)) {
        return platform::Error::posix(EPERM, "Anyone but root could change the app “" + appHostPath +
                                                 "” or a folder above it.");
    }
    return HelperInstall(std::move(appHostPath));
}

fs::Result<HelperInstall> HelperInstall::ofThisProgram() {
    const auto executable = platform::executableHostPath(0);
    const std::string place = "/" + std::string(helperPlace);
    // The place keeps its leading slash, and a path no longer than it is refused, so the app path
    // is never empty. For example,
    // "/Apps/X.app/Contents/Library/PrivilegedHelperTools/PelkoHelper" yields "/Apps/X.app".
    if (!executable || executable->size() <= place.size() || !executable->ends_with(place)) {
        return platform::Error::posix(ENOENT, "The helper does not run at its place in an app (“" +
                                                  executable.value_or("?") + "”).");
    }
    return ofApp(executable->substr(0, executable->size() - place.size()));
}

HelperInstall::HelperInstall(std::string app) : app_(std::move(app)) {
    for (const auto place : servedPrograms) programs_.push_back(app_ + "/" + std::string(place));
}

}  // namespace pelko::helper
