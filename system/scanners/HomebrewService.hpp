// HomebrewService: finds Homebrew installations, lists their formulae and casks, uninstalls one package.
#pragma once

#include "system/scanners/HomebrewPackage.hpp"
#include "system/scanners/HomebrewProcessRunning.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pelko {

/// Every answer but the presence check comes from running the installation's brew; it never reads
/// Homebrew's files. The operations block the calling task and never throw: failures are texts.
class HomebrewService {
public:
    struct Detection {
        HomebrewInstallationStatus status = HomebrewInstallationStatus::unknown;
        std::vector<HomebrewInstallation> installations;
        std::vector<std::string> errors;
    };
    struct Listing {
        std::vector<HomebrewPackage> packages;
        std::vector<std::string> errors;
    };

    /// "/opt/homebrew/bin/brew" and "/usr/local/bin/brew", in the order every detection uses.
    static const std::vector<std::string>& supportedBrewExecutablePaths();

    /// The production service, running brew through a HomebrewLiveProcessRunner.
    HomebrewService();
    explicit HomebrewService(std::shared_ptr<const HomebrewProcessRunning> runner);

    const HomebrewProcessRunning& runner() const { return *runner_; }

    /// Whether a supported brew path is an executable file; runs nothing.
    static HomebrewInstallationStatus liveInstallationStatus();
    /// This process's environment with the three HOMEBREW_ switches set to "1" and LC_ALL to "C".
    static std::map<std::string, std::string> brewEnvironment();

    Detection detectInstallations() const;
    Listing listInstalledPackages(const HomebrewInstallation& in, bool includeFormulas, bool includeCasks) const;
    /// Runs `brew uninstall` once for the package; `onOutput` is called on the main thread.
    /// A package name that is empty or begins with "-" is refused without running anything.
    HomebrewCommandResult uninstall(const HomebrewPackage& package, bool zap,
                                    std::function<void(const std::string&)> onOutput = {}) const;

    /// The packages of one successful listing, in line order.
    static std::vector<HomebrewPackage> parseListing(const std::string& output, HomebrewPackageKind kind,
                                                     const HomebrewInstallation& installation);

private:
    HomebrewCommandResult runReadOnly(const URL& brewURL, const std::vector<std::string>& arguments) const;

    std::shared_ptr<const HomebrewProcessRunning> runner_;
};

}  // namespace pelko
