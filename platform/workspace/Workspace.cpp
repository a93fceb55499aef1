/*
 * A process-wide registry of applications by bundle identifier, a replaceable URL opener that
 * records URLs while none is set, and opening files by starting an app through
 * ApplicationProcesses::shared(). One mutex guards the registry, the opener and the recorded URLs.
 */
#include "platform/workspace/Workspace.hpp"

#include "platform/base/Everlasting.hpp"
#include "platform/workspace/RunningApplication.hpp"

#include <algorithm>

namespace pelko::platform {

Workspace& Workspace::shared() {
    static Everlasting<Workspace> workspace;
    return *workspace;
}

std::vector<URL> Workspace::urlsForApplications(std::string_view bundleIdentifier) const {
    std::lock_guard lock(mutex_);
    // The map's std::less<> comparator lets find take the string_view directly.
    auto found = applications_.find(bundleIdentifier);
    return found == applications_.end() ? std::vector<URL>{} : found->second;
}

void Workspace::registerApplication(std::string_view bundleIdentifier, const URL& url) {
    std::lock_guard lock(mutex_);
    // operator[] creates an empty list the first time an identifier is seen.
    auto& urls = applications_[std::string(bundleIdentifier)];
    if (std::find(urls.begin(), urls.end(), url) == urls.end()) urls.push_back(url);
}

void Workspace::removeAllApplications() {
    std::lock_guard lock(mutex_);
    applications_.clear();
}

bool Workspace::openURL(std::string_view url) {
    std::function<bool(const std::string&)> opener;
    {
        std::lock_guard lock(mutex_);
        // The opener is copied under the lock and called after it is released, so an opener may
        // call back into this Workspace without deadlocking.
        opener = opener_;
        if (!opener) {
            // URLs are recorded only while no opener is set, and this case always returns false.
            opened_.emplace_back(url);
            return false;
        }
    }
    return opener(std::string(url));
}

void Workspace::setURLOpener(std::function<bool(const std::string&)> opener) {
    std::lock_guard lock(mutex_);
    opener_ = std::move(opener);
}

std::vector<std::string> Workspace::openedURLs() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

fs::Result<void> Workspace::openURLs(const std::vector<URL>& urls, const URL& applicationURL,
                                     const OpenConfiguration&) {
    // Example: files "/a" and "/b" give the arguments {"--open", "/a", "/b"}.
    std::vector<std::string> arguments{"--open"};
    for (const auto& url : urls) arguments.push_back(url.path());
    auto launched = ApplicationProcesses::shared().openApplication(applicationURL, arguments);
    if (!launched) return launched.error();
    // The pid is dropped: success means only that the app was started.
    return {};
}

}  // namespace pelko::platform
