// The exact per-app locations under the user's Library and the application-group containers.
#include "core/inspection/ArtifactScanner.hpp"

#include "core/inspection/detail/ArtifactScannerSupport.hpp"
#include "platform/fs/Path.hpp"

namespace pelko {
namespace {

using K = ArtifactKind;
using D = ArtifactDataClass;
using R = RiskLevel;
using scanner::makeTemplate;

// Every finding built here is in the user scope.
constexpr auto user = ArtifactScope::user;

// One fixed item, named by the identifier plus the suffix, reported only when something exists
// there.
struct ExistingRow {
    const char* folder;  ///< under the home folder
    const char* suffix;  ///< appended to the identifier to make the item's name
    K kind;
    D dataClass;
    R risk;
    double confidence;
    const char* title;
    const char* explanation;
};

// Every direct child whose name starts with the identifier; with `propertyListsOnly`, only
// ".plist" files.
struct ListingRow {
    const char* folder;
    bool propertyListsOnly;
    K kind;
    D dataClass;
    R risk;
    double confidence;
    const char* title;
    const char* explanation;
};

void appendExisting(const URL& home, const ExistingRow& row, const std::string& bid, std::vector<Artifact>& out) {
    // `childURL` gives nothing for a name that is not a single plain component, so the row is
    // skipped.
    if (const auto url = scanner::childURL(home, row.folder, bid + row.suffix)) {
        ArtifactScanner::appendArtifactIfPresent(
            *url, makeTemplate(row.kind, row.dataClass, user, row.risk, row.confidence, row.title, row.explanation), out);
    }
}

// The prefix also matches related names: "com.example.App" lists "com.example.AppHelper.plist"
// unless an installed sibling claims it. All matches form one finding; no match adds nothing.
void appendListing(const URL& home, const ListingRow& row, const std::string& bid, const SiblingApps& siblings,
                   std::vector<Artifact>& out) {
    const URL folder = home.appendingPathComponent(row.folder, true);
    auto urls = row.propertyListsOnly ? ArtifactScanner::preferenceFiles(folder, bid)
                                      : ArtifactScanner::directoryEntries(folder, bid);
    std::erase_if(urls, [&](const URL& url) { return siblings.claims(url.lastPathComponent(), bid); });
    if (urls.empty()) return;
    out.push_back(scanner::withURLs(
        makeTemplate(row.kind, row.dataClass, user, row.risk, row.confidence, row.title, row.explanation),
        std::move(urls)));
}

void appendSupportFolder(const URL& home, const std::string& name, double confidence, const char* explanation,
                         std::vector<Artifact>& out) {
    // The title names the folder, so the name row and the identifier row stay apart in the list.
    if (const auto url = scanner::childURL(home, "Library/Application Support", name)) {
        ArtifactScanner::appendArtifactIfPresent(*url,
                                                 makeTemplate(K::applicationSupport, D::userData, user, R::caution,
                                                              confidence, "Application Support (" + name + ")",
                                                              explanation),
                                                 out);
    }
}

}  // namespace

std::vector<Artifact> ArtifactScanner::exactLocationArtifacts(const AppEntity& app) const {
    // This overload looks the siblings up itself.
    return exactLocationArtifacts(app, siblingApps(app));
}

std::vector<Artifact> ArtifactScanner::exactLocationArtifacts(const AppEntity& app, const SiblingApps& siblings) const {
    // Without an identifier nothing is reported, not even the name's support folder.
    if (!app.bundleID) return {};
    const std::string& bid = *app.bundleID;
    const URL home = scanner::homeURL();
    std::vector<Artifact> out;
    // The identifier names folders and prefixes listings: one that is not a plain name (empty, "..",
    // with a "/") would reach the Library folders themselves, so only the name's row remains.
    if (!fs::isPlainComponent(bid)) {
        appendSupportFolder(home, app.name, 0.7, "App data/projects: may contain important content.", out);
        return out;
    }

    // The rows run in a fixed order, and that order is the order of the returned findings.
    appendExisting(home, {"Library/Caches", "", K::cache, D::rebuildable, R::safe, 0.95, "Cache",
                          "Cache data: rebuilt by the app and usually safe to remove."},
                   bid, out);
    appendExisting(home, {"Library/Logs", "", K::logs, D::rebuildable, R::safe, 0.9, "Logs",
                          "Logs: helpful for debugging, usually safe to remove."},
                   bid, out);
    appendListing(home, {"Library/Preferences", true, K::preferences, D::configuration, R::caution, 0.95, "Preferences",
                         "App settings: deleting resets behavior."},
                  bid, siblings, out);
    // Per-host files also start with the identifier, so the same prefix listing finds them, at
    // lower confidence.
    appendListing(home, {"Library/Preferences/ByHost", true, K::preferences, D::configuration, R::caution, 0.7,
                         "Preferences (ByHost)", "Device/host-specific app settings."},
                  bid, siblings, out);
    // Saved state lives in "<identifier>.savedState".
    appendExisting(home, {"Library/Saved Application State", ".savedState", K::savedState, D::rebuildable, R::safe, 0.9,
                          "Saved State", "Window state/restore info: recreated on next launch."},
                   bid, out);
    appendExisting(home, {"Library/Containers", "", K::container, D::userData, R::caution, 0.9, "Container",
                          "Sandbox container: may contain user and app data."},
                   bid, out);
    appendExisting(home, {"Library/Application Scripts", "", K::container, D::configuration, R::caution, 0.75,
                          "Application Scripts", "Automation scripts: rarely critical, but app-specific."},
                   bid, out);
    appendExisting(home, {"Library/HTTPStorages", "", K::cache, D::rebuildable, R::safe, 0.7, "HTTPStorages",
                          "Web/session cache: rebuilt as needed."},
                   bid, out);
    // When the name equals the identifier, this row and the next both report the same folder.
    appendSupportFolder(home, app.name, 0.7, "App data/projects: may contain important content.", out);
    appendSupportFolder(home, bid, 0.8, "App data for the bundle ID: may contain important content.", out);
    // Crash reports are listed whatever their extension.
    appendListing(home, {"Library/Application Support/CrashReporter", false, K::logs, D::rebuildable, R::safe, 0.76,
                         "Crash Reports", "Crash reports linked to this bundle identifier."},
                  bid, siblings, out);
    appendListing(home, {"Library/LaunchAgents", true, K::launchAgent, D::configuration, R::caution, 0.6, "LaunchAgents",
                         "Auto-launch job: starts background processes."},
                  bid, siblings, out);
    return out;
}

std::optional<Artifact> ArtifactScanner::groupContainerArtifact(std::string_view identifier, const URL& home) {
    // A name that is not a plain component gives no URL, so nothing is reported.
    const auto url = scanner::childURL(home, "Library/Group Containers", identifier);
    if (!url) return std::nullopt;
    std::vector<Artifact> out;
    // Reuses the shared existence check through a scratch vector.
    appendArtifactIfPresent(*url,
                            makeTemplate(K::groupContainer, D::shared, user, R::danger, 0.95,
                                         "Group Container (" + std::string(identifier) + ")",
                                         "Shared app container: may contain data for multiple apps; review carefully."),
                            out);
    // Nothing exists at the container path.
    if (out.empty()) return std::nullopt;
    return std::move(out.front());
}

std::vector<Artifact> ArtifactScanner::groupContainerArtifacts(const EntitlementsInfo& entitlements) const {
    // Returns early so the home folder is not read when no groups are declared.
    if (entitlements.groupContainerIDs.empty()) return {};
    const URL home = scanner::homeURL();
    std::vector<Artifact> out;
    for (const auto& identifier : entitlements.groupContainerIDs) {
        // Follows the entitlements' order; containers that do not exist are skipped.
        if (auto artifact = groupContainerArtifact(identifier, home)) out.push_back(std::move(*artifact));
    }
    return out;
}

}  // namespace pelko
