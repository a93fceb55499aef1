/*
 * Finds brew at the two supported paths, asks each for its prefix, lists formulae and casks for
 * one installation, and uninstalls one package, all through the shared runner. Read-only commands
 * go through runReadOnly, which retries once after a time-out unless the task was cancelled;
 * uninstall runs only once. Every run gets brewEnvironment, which turns off auto-update, analytics
 * and hints and forces the C locale for the text brew prints. Failures come back as texts in
 * Detection.errors or Listing.errors, or in the command result.
 */
#include "system/scanners/HomebrewService.hpp"

#include "platform/base/Everlasting.hpp"
#include "platform/base/Hash.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/process/ProcessEnvironment.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "platform/runtime/EventLoop.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/Comparison.hpp"
#include "system/scanners/HomebrewLiveProcessRunner.hpp"

#include <algorithm>

namespace pelko {

namespace {

/// Why a listing failed: its standard error when it has any, else its standard output, trimmed.
std::string listingFailureDetail(const HomebrewCommandResult& result) {
    // For example, standard error "  Error: x\n" gives "Error: x"; standard output is used only
    // when standard error is empty.
    return text::trimmed(result.stderr.empty() ? result.stdout : result.stderr);
}

/// Why "--prefix" failed: trimmed standard error, else standard output as received.
std::string prefixFailureDetail(const HomebrewCommandResult& result) {
    // Unlike listingFailureDetail, standard output is returned untrimmed. "Unknown error" is used
    // when both streams are empty.
    if (auto trimmed = text::trimmed(result.stderr); !trimmed.empty()) return trimmed;
    if (!result.stdout.empty()) return result.stdout;
    return "Unknown error";
}

}  // namespace

const std::vector<std::string>& HomebrewService::supportedBrewExecutablePaths() {
    // detectInstallations probes the paths in this order, so when both brews report one prefix,
    // the /opt/homebrew one is kept.
    static const platform::Everlasting paths(std::vector<std::string>{"/opt/homebrew/bin/brew", "/usr/local/bin/brew"});
    return *paths;
}

HomebrewService::HomebrewService() : runner_(std::make_shared<HomebrewLiveProcessRunner>()) {}

HomebrewService::HomebrewService(std::shared_ptr<const HomebrewProcessRunning> runner) : runner_(std::move(runner)) {}

// Only checks that a path is an executable file. It can report installed even when brew would fail
// to run.
HomebrewInstallationStatus HomebrewService::liveInstallationStatus() {
    for (const auto& path : supportedBrewExecutablePaths()) {
        if (fs::isExecutableFile(path)) return HomebrewInstallationStatus::installed;
    }
    return HomebrewInstallationStatus::notInstalled;
}

std::map<std::string, std::string> HomebrewService::brewEnvironment() {
    // Starts from the whole process environment, because the runner gives the child exactly this
    // map as its environment.
    auto environment = platform::processEnvironment();
    for (const char* key : {"HOMEBREW_NO_AUTO_UPDATE", "HOMEBREW_NO_ANALYTICS", "HOMEBREW_NO_ENV_HINTS"}) {
        environment[key] = "1";
    }
    environment["LC_ALL"] = "C";
    return environment;
}

HomebrewCommandResult HomebrewService::runReadOnly(const URL& brewURL, const std::vector<std::string>& arguments) const {
    const auto environment = brewEnvironment();
    auto result = runner_->run(brewURL, arguments, environment, {});
    // A timed-out read-only command is run once more, so it may take up to twice readOnlyTimeout
    // (120 s with the live runner's defaults). A cancelled task gets no retry.
    if (result.didTimeOut && !platform::isCurrentTaskCancelled()) {
        result = runner_->run(brewURL, arguments, environment, {});
    }
    return result;
}

HomebrewService::Detection HomebrewService::detectInstallations() const {
    Detection detection;
    detection.status = liveInstallationStatus();
    for (const auto& path : supportedBrewExecutablePaths()) {
        // Each supported path is probed on its own, so a machine with both can give two
        // installations, two errors or one of each.
        if (!fs::isExecutableFile(path)) continue;
        const URL brewURL = URL::file(path);
        const auto result = runReadOnly(brewURL, {"--prefix"});
        const auto prefix = text::trimmed(result.stdout);
        // The trimmed output must be an absolute path. Empty or relative output counts as failure,
        // even with exit status 0.
        if (result.success && !prefix.empty() && prefix.front() == '/') {
            HomebrewInstallation installation{brewURL, URL::fileURLWithPath(prefix)};
            // Two brew paths that report the same prefix give one installation, kept under the
            // brew path found first.
            const bool repeated = std::any_of(detection.installations.begin(), detection.installations.end(),
                                              [&](const auto& earlier) { return earlier.id() == installation.id(); });
            if (!repeated) detection.installations.push_back(std::move(installation));
        } else {
            detection.errors.push_back("Homebrew prefix failed (" + path + "): " + prefixFailureDetail(result));
        }
    }
    return detection;
}

HomebrewService::Listing HomebrewService::listInstalledPackages(const HomebrewInstallation& in, bool includeFormulas,
                                                                bool includeCasks) const {
    Listing listing;
    // The formula listing runs before the cask listing. A failed listing adds an error but does
    // not stop the other.
    const struct {
        bool included;
        HomebrewPackageKind kind;
        const char* flag;
        const char* failurePrefix;
    } commands[] = {
        {includeFormulas, HomebrewPackageKind::formula, "--formula", "brew list --formula failed: "},
        {includeCasks, HomebrewPackageKind::cask, "--cask", "brew list --cask failed: "},
    };
    for (const auto& command : commands) {
        if (!command.included) continue;
        const auto result = runReadOnly(in.brewURL, {"list", command.flag, "--versions"});
        if (result.success) {
            auto packages = parseListing(result.stdout, command.kind, in);
            std::move(packages.begin(), packages.end(), std::back_inserter(listing.packages));
        } else {
            listing.errors.push_back(command.failurePrefix + listingFailureDetail(result));
        }
    }
    // Stable, case-insensitive, locale-aware sort by name. Equal names keep listing order, so a
    // formula comes before a cask of the same name.
    std::stable_sort(listing.packages.begin(), listing.packages.end(),
                     [](const HomebrewPackage& a, const HomebrewPackage& b) {
                         return text::localizedCaseInsensitiveCompare(a.name, b.name) ==
                                text::ComparisonResult::orderedAscending;
                     });
    return listing;
}

std::vector<HomebrewPackage> HomebrewService::parseListing(const std::string& output, HomebrewPackageKind kind,
                                                           const HomebrewInstallation& installation) {
    std::vector<HomebrewPackage> packages;
    // Each line is "name version version...". For example, "wget 1.21 1.24" gives name "wget" with
    // versions {"1.21", "1.24"}, and a bare name gives empty versions.
    for (const auto& line : text::splitDroppingEmpty(output, text::CharacterSet::newlines())) {
        auto words = text::splitDroppingEmpty(line, text::CharacterSet::whitespacesAndNewlines());
        // A line of only whitespace splits into no words and adds no package.
        if (words.empty()) continue;
        HomebrewPackage package;
        package.installationID = installation.id();
        package.brewURL = installation.brewURL;
        package.prefixURL = installation.prefixURL;
        package.kind = kind;
        package.name = std::move(words.front());
        package.versions.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
        packages.push_back(std::move(package));
    }
    return packages;
}

HomebrewCommandResult HomebrewService::uninstall(const HomebrewPackage& package, bool zap,
                                                 std::function<void(const std::string&)> onOutput) const {
    // The name becomes an argument of brew: one beginning with "-" would be read as an option.
    if (package.name.empty() || package.name.front() == '-') {
        // The refusal keeps exitCode -1 and success false, and runs nothing.
        HomebrewCommandResult refused;
        refused.stderr = "Invalid package name: “" + package.name + "”.";
        return refused;
    }
    // Arguments in order: "uninstall", then "--cask" for casks, the name, then "--zap" only for a
    // cask with zap set. For a formula, zap is ignored.
    std::vector<std::string> arguments{"uninstall"};
    if (package.kind == HomebrewPackageKind::cask) arguments.push_back("--cask");
    arguments.push_back(package.name);
    if (package.kind == HomebrewPackageKind::cask && zap) arguments.push_back("--zap");

    // Each piece is posted to the main thread with its own copy of the text, so the runner's
    // threads never call onOutput directly.
    HomebrewOutputHandler handler;
    if (onOutput) {
        handler = [onOutput = std::move(onOutput)](const std::string& piece) {
            platform::postToMain([onOutput, piece] { onOutput(piece); });
        };
    }
    // Runs once with no retry, unlike runReadOnly.
    return runner_->run(package.brewURL, arguments, brewEnvironment(), handler);
}

}  // namespace pelko

// Hashes every field operator== compares.
std::size_t std::hash<pelko::HomebrewCommandResult>::operator()(const pelko::HomebrewCommandResult& r) const noexcept {
    return pelko::Hasher().add(r.success).add(r.exitCode).add(r.stdout).add(r.stderr).add(r.didTimeOut).value();
}
