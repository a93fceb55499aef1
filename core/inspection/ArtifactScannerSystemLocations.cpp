// System-wide locations in "/Library" and the shared vendor folders of the user's Library.
#include "core/inspection/ArtifactScanner.hpp"

#include "core/inspection/detail/ArtifactScannerSupport.hpp"
#include "platform/fs/Path.hpp"
#include "platform/text/Folding.hpp"

namespace pelko {
namespace {

using K = ArtifactKind;
using D = ArtifactDataClass;
using R = RiskLevel;
using scanner::makeTemplate;

constexpr auto systemScope = ArtifactScope::system;
constexpr const char* systemSupportExplanation = "System-wide app data: can be shared by multiple users/apps.";

// The name becomes a direct child of system Application Support, and childURL rejects names that
// are not one plain component. Findings are shared and danger, with the caller's confidence.
void appendSystemSupportFolder(const std::string& name, double confidence, std::vector<Artifact>& out) {
    if (const auto url = scanner::childURL(URL::folder("/Library/Application Support"), "", name)) {
        ArtifactScanner::appendArtifactIfPresent(
            *url,
            makeTemplate(K::applicationSupport, D::shared, systemScope, R::danger, confidence,
                         "System Application Support (" + name + ")", systemSupportExplanation),
            out);
    }
}

}  // namespace

// Requires an identifier. Cache, logs and preferences under "/Library" are looked up by identifier
// at 0.55. The support folders are then looked up by app name at 0.3 and by identifier at 0.35.
std::vector<Artifact> ArtifactScanner::systemLocationArtifacts(const AppEntity& app) const {
    if (!app.bundleID) return {};
    const std::string& bid = *app.bundleID;
    std::vector<Artifact> out;
    // Rows built from the identifier need it to be one plain name (".." would name "/Library" itself).
    const bool bidUsable = fs::isPlainComponent(bid);
    if (bidUsable) {
        if (const auto url = scanner::childURL(URL::folder("/Library/Caches"), "", bid)) {
            appendArtifactIfPresent(*url,
                                    makeTemplate(K::cache, D::rebuildable, systemScope, R::safe, 0.55, "System Cache",
                                                 "System-wide cache data: usually safe to remove, but can affect "
                                                 "multiple users."),
                                    out);
        }
        if (const auto url = scanner::childURL(URL::folder("/Library/Logs"), "", bid)) {
            appendArtifactIfPresent(*url,
                                    makeTemplate(K::logs, D::rebuildable, systemScope, R::safe, 0.55, "System Logs",
                                                 "System-wide logs: usually safe to remove."),
                                    out);
        }
        // All matching preference files form one finding.
        if (auto urls = preferenceFiles(URL::folder("/Library/Preferences"), bid); !urls.empty()) {
            out.push_back(scanner::withURLs(
                makeTemplate(K::preferences, D::configuration, systemScope, R::caution, 0.55, "System Preferences",
                             "System-wide app settings: deleting resets behavior and can affect multiple users."),
                std::move(urls)));
        }
    }
    // This runs even when the identifier is unusable. The name is less specific, so it scores
    // lower.
    appendSystemSupportFolder(app.name, 0.3, out);
    if (bidUsable) appendSystemSupportFolder(bid, 0.35, out);
    return out;
}

// A vendor counts when its word appears in the normalized name or the normalized identifier starts
// with its prefix. A missing identifier is treated as an empty string. An app matching both
// vendors gets both folders.
std::vector<Artifact> ArtifactScanner::sharedVendorFolderArtifacts(const AppEntity& app) const {
    const std::string nameToken = normalizedToken(app.name);
    const std::string identifierToken = normalizedToken(app.bundleID.value_or(""));
    const bool adobe = nameToken.find("adobe") != std::string::npos || text::hasPrefix(identifierToken, "com.adobe.");
    const bool microsoft =
        nameToken.find("microsoft") != std::string::npos || text::hasPrefix(identifierToken, "com.microsoft.");
    const URL home = scanner::homeURL();
    std::vector<Artifact> out;
    if (adobe) {
        appendArtifactIfPresent(
            home.appendingPathComponent("Library/Application Support/Adobe", true),
            makeTemplate(K::applicationSupport, D::shared, ArtifactScope::user, R::danger, 0.35, "Adobe (Shared)",
                         "Shared Adobe folder: contains data for multiple apps; don’t delete automatically."),
            out);
    }
    if (microsoft) {
        appendArtifactIfPresent(
            home.appendingPathComponent("Library/Application Support/Microsoft", true),
            makeTemplate(K::applicationSupport, D::shared, ArtifactScope::user, R::danger, 0.35, "Microsoft (Shared)",
                         "Shared Microsoft folder: contains data for multiple apps; don’t delete automatically."),
            out);
    }
    return out;
}

}  // namespace pelko
