/*
 * Finds installed application bundles and reports whether the search was complete. It first walks
 * "/Applications", the home's "Applications" and the "Applications" folder of each external
 * volume. It then collects reverse-domain identifiers from the home Library's containers, saved
 * application states and preference files, and looks each one up in the workspace. Every candidate
 * is resolved through links, and plain files and bundles nested in other bundles are dropped. The
 * results are deduplicated by path and sorted by name. Each step returns its own completeness
 * flag; the caller ANDs them, and any cancellation seen between steps marks the result incomplete.
 */
#include "system/scanners/AppDiscoveryClient.hpp"

#include "models/AppEntityFromBundle.hpp"
#include "platform/base/StringSet.hpp"
#include "platform/fs/DirectoryEnumerator.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "platform/text/Comparison.hpp"
#include "platform/text/Folding.hpp"
#include "platform/workspace/Workspace.hpp"

#include <errno.h>

#include <algorithm>
#include <unordered_set>

namespace pelko {

namespace {

// missing covers ENOENT and ENOTDIR; unavailable covers every other error and any item that is not
// a real folder, links included.
enum class DirectoryState { missing, directory, unavailable };

// An absent url with isComplete true means the candidate was deliberately rejected; absent with
// false means it could not be read.
struct ResolvedBundleResult {
    std::optional<URL> url;
    bool isComplete = true;
};

struct Found {
    std::vector<AppEntity> applications;
    bool isComplete = true;
};

struct Harvest {
    std::vector<std::string> identifiers;
    bool isComplete = true;
};

bool cancelled() { return platform::isCurrentTaskCancelled(); }

/// Looks at the item itself: a link, even to a folder, is not a folder here.
DirectoryState probe(const std::string& path) {
    // lstat does not follow a final link, so a link to a folder reports unavailable and the caller
    // counts it as incomplete.
    auto status = fs::lstat(path);
    if (!status) {
        const int code = status.errorCode();
        // For example, a missing "~/Library/Containers" gives missing and is not a failure, while
        // EACCES gives unavailable.
        return code == ENOENT || code == ENOTDIR ? DirectoryState::missing : DirectoryState::unavailable;
    }
    return status->isDirectory() ? DirectoryState::directory : DirectoryState::unavailable;
}

// The extension is lowercased first, so "Tool.APP" counts as well.
bool hasAppExtension(std::string_view path) { return text::lowercased(fs::pathExtension(path)) == "app"; }

/// The last component and an earlier one both end in ".app".
bool isNestedInApplication(const std::string& standardizedPath) {
    const auto components = fs::pathComponents(standardizedPath);
    const auto isApp = [](const std::string& c) { return text::hasSuffixCaseInsensitive(c, ".app"); };
    // "/Applications/Xcode.app/Contents/Applications/Instruments.app" is nested because an earlier
    // component ends in ".app"; "/Applications/Xcode.app" alone is not, since only its last
    // component matches.
    return components.size() >= 2 && isApp(components.back()) && std::any_of(components.begin(), components.end() - 1, isApp);
}

/// Where a candidate really is: links resolved, path standardized. Alias files do not exist on
/// this platform, so there is nothing to resolve before that.
ResolvedBundleResult resolveCandidate(const URL& candidate) {
    // Resolving first means a link and its target end up with the same path, which the final
    // deduplication by path relies on.
    const URL resolved = candidate.resolvingSymlinksInPath();
    auto status = fs::lstat(resolved.path());
    // A candidate that cannot be looked at after resolving is lost and makes the result
    // incomplete.
    if (!status) return {std::nullopt, false};
    // A plain file named like a bundle, or a bundle inside another bundle, is skipped without
    // affecting completeness.
    if (!status->isDirectory() || isNestedInApplication(resolved.path())) return {std::nullopt, true};
    return {URL::folder(resolved.path()), true};
}

AppEntity makeEntity(const URL& bundleURL, const std::optional<std::string>& lookedUpIdentifier,
                     const AppDiscoveryClient::DateAddedSource& dateAdded) {
    // Most fields come from the bundle itself; the two later steps only fill gaps it leaves.
    AppEntity app = appEntityFromBundle(bundleURL, platform::BundleNamePreference::displayName);
    // A bundle's own identifier wins, and the looked-up identifier is used only when the bundle
    // names none.
    if (!app.bundleID) app.bundleID = lookedUpIdentifier;
    if (dateAdded) app.dateAdded = dateAdded(bundleURL.path());
    // Without a source, or when it has no date, the date falls back to the creation date, then the
    // modification date; if stat fails, no date is set.
    if (!app.dateAdded) {
        if (auto status = fs::stat(bundleURL.path())) {
            app.dateAdded = status->creationDate ? *status->creationDate : status->modificationDate;
        }
    }
    return app;
}

/// The "Applications" folders of external volumes, by path; complete when every volume could be looked at.
std::pair<std::vector<std::string>, bool> volumeRoots(const VolumeLocationChecker& checker) {
    const std::string volumes = "/Volumes";
    // With no "/Volumes" at all there are no external roots, and the step still counts as
    // complete.
    switch (probe(volumes)) {
        case DirectoryState::missing: return {{}, true};
        case DirectoryState::unavailable: return {{}, false};
        case DirectoryState::directory: break;
    }
    auto names = fs::listDirectory(volumes);
    if (!names) return {{}, false};
    std::vector<std::string> roots;
    bool isComplete = true;
    for (const auto& name : *names) {
        // Cancellation stops the volume loop, keeping the roots found so far but flagging them
        // incomplete.
        if (cancelled()) {
            isComplete = false;
            break;
        }
        const std::string volume = fs::appendingPathComponent(volumes, name);
        auto status = fs::lstat(volume);
        if (!status) {
            isComplete = false;
            continue;
        }
        // Links and volumes the checker does not call external are passed over without touching
        // completeness.
        if (!status->isDirectory() || !checker.isExternal(URL::folder(volume))) continue;
        const std::string applications = fs::appendingPathComponent(volume, "Applications");
        switch (probe(applications)) {
            case DirectoryState::directory: roots.push_back(applications); break;
            case DirectoryState::missing: break;
            case DirectoryState::unavailable: isComplete = false; break;
        }
    }
    // Code-point order makes the roots' order, and with it which duplicate wins later, independent
    // of listing order.
    std::sort(roots.begin(), roots.end(), text::CodePointLess());
    return {std::move(roots), isComplete};
}

Found scanRoot(const std::string& root, const AppDiscoveryClient::DateAddedSource& dateAdded) {
    switch (probe(root)) {
        case DirectoryState::missing: return {{}, true};
        case DirectoryState::unavailable: return {{}, false};
        case DirectoryState::directory: break;
    }
    Found found;
    // Hidden items are walked, but the enumerator never enters packages.
    fs::DirectoryEnumerator enumerator(root, {.recursive = true,
                                              .skipsHiddenFiles = false,
                                              .skipsPackageDescendants = true,
                                              .errorHandler = [&found](const std::string&, const platform::Error&) {
                                                  // Every error the walk reports marks the root
                                                  // incomplete.
                                                  found.isComplete = false;
                                                  return true;
                                              }});
    while (const auto* entry = enumerator.next()) {
        if (cancelled()) {
            found.isComplete = false;
            // On cancellation the applications found so far are returned, flagged incomplete.
            return found;
        }
        if (!hasAppExtension(entry->path)) continue;
        // Once an ".app" is found, nothing below it is walked, so bundles inside it never become
        // candidates here.
        enumerator.skipDescendants();
        auto resolved = resolveCandidate(URL(entry->path, entry->isDirectory()));
        found.isComplete = found.isComplete && resolved.isComplete;
        // Bundles found by walking pass no looked-up identifier, so only the bundle's own
        // identifier is used.
        if (resolved.url) found.applications.push_back(makeEntity(*resolved.url, std::nullopt, dateAdded));
    }
    // Errors counted by the enumerator itself also mark the root incomplete.
    if (enumerator.hadError()) found.isComplete = false;
    return found;
}

/// Adds the names a folder's entries yield, each identifier once. `yield` gives the identifier an
/// entry stands for, or none; `needsDirectory` passes over entries that are not folders.
void harvestFolder(const std::string& folder, bool needsDirectory, bool checksCancellation,
                   const std::optional<std::size_t>& maximum,
                   const std::function<std::optional<std::string>(const std::string& name)>& yield,
                   StringSet& taken, Harvest& harvest) {
    // The maximum counts every identifier harvested so far across all folders. With a maximum of 3
    // and 3 already taken, a later folder is not even probed.
    const auto reachedMaximum = [&] { return maximum && harvest.identifiers.size() >= *maximum; };
    if (reachedMaximum()) return;
    switch (probe(folder)) {
        case DirectoryState::missing: return;
        // A missing folder is skipped silently; one that cannot be read makes the harvest
        // incomplete.
        case DirectoryState::unavailable: harvest.isComplete = false; return;
        case DirectoryState::directory: break;
    }
    auto names = fs::listDirectory(folder);
    if (!names) {
        harvest.isComplete = false;
        return;
    }
    for (const auto& name : *names) {
        // Only callers that ask for it check for cancellation per entry; the others run the whole
        // listing.
        if (checksCancellation && cancelled()) {
            harvest.isComplete = false;
            return;
        }
        if (reachedMaximum()) return;
        if (needsDirectory) {
            // lstat makes a link count as a non-folder, so it is skipped.
            auto status = fs::lstat(fs::appendingPathComponent(folder, name));
            if (!status) {
                harvest.isComplete = false;
                continue;
            }
            if (!status->isDirectory()) continue;
        }
        auto identifier = yield(name);
        // taken is shared by all the folders, so an identifier seen in an earlier folder is not
        // added again and keeps its first position.
        if (identifier && taken.insert(*identifier).second) harvest.identifiers.push_back(std::move(*identifier));
    }
}

// The folders run in a fixed order (containers, saved states, preferences), which decides the
// order of the identifiers and of the later lookups.
Harvest harvestBundleIdentifiers(const std::optional<std::size_t>& maximum) {
    const std::string library = fs::appendingPathComponent(fs::homeDirectory(), "Library");
    Harvest harvest;
    StringSet taken;
    // Requiring a dot keeps only reverse-domain names.
    const auto containsDot = [](std::string_view s) { return s.find('.') != std::string_view::npos; };

    harvestFolder(fs::appendingPathComponent(library, "Containers"), true, false, maximum,
                  [&](const std::string& name) -> std::optional<std::string> {
                      // "com.example.Editor" is kept as it stands; a folder named "Data" is
                      // dropped.
                      if (!containsDot(name)) return std::nullopt;
                      return name;
                  },
                  taken, harvest);
    harvestFolder(fs::appendingPathComponent(library, "Saved Application State"), true, false, maximum,
                  [&](const std::string& name) -> std::optional<std::string> {
                      constexpr std::string_view suffix = ".savedState";
                      if (!text::hasSuffix(name, suffix)) return std::nullopt;
                      // "com.example.Editor.savedState" yields "com.example.Editor".
                      std::string identifier = name.substr(0, name.size() - suffix.size());
                      if (!containsDot(identifier)) return std::nullopt;
                      return identifier;
                  },
                  taken, harvest);
    harvestFolder(fs::appendingPathComponent(library, "Preferences"), false, true, maximum,
                  [&](const std::string& name) -> std::optional<std::string> {
                      // The extension check is case-sensitive.
                      if (fs::pathExtension(name) != "plist") return std::nullopt;
                      std::string identifier = fs::deletingPathExtension(name);
                      // "com.example.Editor.plist" yields "com.example.Editor";
                      // "com.example.Editor.lockfile.plist" is dropped.
                      if (!containsDot(identifier) || text::hasSuffix(identifier, ".lockfile")) return std::nullopt;
                      return identifier;
                  },
                  taken, harvest);
    // The first two folders do not check for cancellation themselves, so a cancellation during
    // them is caught here.
    if (cancelled()) harvest.isComplete = false;
    return harvest;
}

Found lookUp(const std::vector<std::string>& identifiers, const AppDiscoveryClient::DateAddedSource& dateAdded) {
    Found found;
    for (const auto& identifier : identifiers) {
        if (cancelled()) {
            found.isComplete = false;
            return found;
        }
        // One identifier can map to several bundle URLs, and each one is resolved and kept
        // separately.
        for (const auto& url : platform::Workspace::shared().urlsForApplications(identifier)) {
            if (cancelled()) {
                found.isComplete = false;
                return found;
            }
            auto resolved = resolveCandidate(url);
            found.isComplete = found.isComplete && resolved.isComplete;
            // The identifier is passed on as the fallback for bundles that name none themselves.
            if (resolved.url) found.applications.push_back(makeEntity(*resolved.url, identifier, dateAdded));
        }
    }
    // With no identifiers the loop never checks for cancellation, so the check is done here.
    if (identifiers.empty() && cancelled()) found.isComplete = false;
    return found;
}

}  // namespace

ApplicationDiscoveryResult AppDiscoveryClient::discoverApplicationsResult() const {
    // Completeness starts from the volume step and is only ever ANDed down after that.
    auto [externalRoots, isComplete] = volumeRoots(services_.volumeLocationChecker);
    // The fixed roots come first, then the external roots in code-point order; this order decides
    // which duplicate survives.
    std::vector<std::string> roots{"/Applications", fs::appendingPathComponent(fs::homeDirectory(), "Applications")};
    roots.insert(roots.end(), externalRoots.begin(), externalRoots.end());

    std::vector<AppEntity> applications;
    for (const auto& root : roots) {
        if (cancelled()) {
            isComplete = false;
            break;
        }
        auto found = scanRoot(root, services_.dateAdded);
        isComplete = isComplete && found.isComplete;
        for (auto& app : found.applications) applications.push_back(std::move(app));
    }

    // When cancelled, the whole identifier harvest is skipped; nullopt means the harvest has no
    // maximum.
    if (!cancelled()) {
        const auto harvest = harvestBundleIdentifiers(std::nullopt);
        auto found = lookUp(harvest.identifiers, services_.dateAdded);
        isComplete = isComplete && harvest.isComplete && found.isComplete;
        for (auto& app : found.applications) applications.push_back(std::move(app));
    }

    // The first place a bundle was found wins: the roots in order, then the identifier lookups.
    std::vector<AppEntity> unique;
    StringSet seenPaths;
    for (auto& app : applications) {
        // Because candidates were resolved, the same bundle reached through roots and through
        // lookups gives one path and is kept once.
        if (seenPaths.insert(app.bundleURL.path()).second) unique.push_back(std::move(app));
    }
    // A stable sort keeps the discovery order for names that compare equal.
    std::stable_sort(unique.begin(), unique.end(), [](const AppEntity& a, const AppEntity& b) {
        return text::localizedCaseInsensitiveCompare(a.name, b.name) == text::ComparisonResult::orderedAscending;
    });

    // A cancellation that arrives after the last step still marks the result incomplete.
    if (cancelled()) isComplete = false;
    return {std::move(unique), isComplete};
}

std::vector<AppEntity> AppDiscoveryClient::discoverApplications() const {
    // Drops the completeness flag.
    return discoverApplicationsResult().applications;
}

ui::Image AppDiscoveryClient::icon(const AppEntity& app) const {
    // The injected workspace is used when set; otherwise the shared one supplies the icon.
    const auto workspace = services_.workspace ? services_.workspace : ui::WorkspaceServices::shared();
    return workspace->iconForFile(app.bundleURL.path());
}

}  // namespace pelko
