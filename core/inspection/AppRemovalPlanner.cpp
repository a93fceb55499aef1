/*
 * Builds a removal plan preview for an inspected app under one cleanup mode: it takes the given
 * selection or the mode's default, recommends a vendor uninstaller, collects warnings and
 * estimates reclaimable bytes. Operations are then listed in order: open the uninstaller, boot out
 * launchd jobs, quit the app, then move files to the Trash or to quarantine. outermostURLs makes
 * each item appear once, a folder carrying its contents. The preview only describes these
 * operations; nothing here removes or moves anything.
 */
#include "core/inspection/AppRemovalPlanner.hpp"

#include "core/inspection/ArtifactByteTotal.hpp"
#include "core/inspection/ConfidenceScoringService.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/Root.hpp"
#include "platform/text/Localized.hpp"

#include <algorithm>

namespace pelko {
namespace {

// An uninstaller is recommended only when the most confident one reaches at least 0.8.
constexpr double recommendedUninstallerConfidence = 0.8;
// Selected items whose removal confidence falls below 0.45 earn a warning.
constexpr double lowRemovalConfidence = 0.45;

bool removesApp(AppCleanupMode mode) { return mode == AppCleanupMode::removeApp || mode == AppCleanupMode::aggressive; }

bool hasPrefix(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Checks run in order: an artifact without paths is never selected, even in aggressive mode;
// aggressive takes everything else, shared and dangerous items included; every other mode refuses
// both. Under removeApp, for example, rebuildable data and the app bundle are chosen, preferences
// are not.
bool isSelectedByDefault(const Artifact& a, AppCleanupMode mode) {
    if (a.urls.empty()) return false;
    if (mode == AppCleanupMode::aggressive) return true;
    if (a.dataClass == ArtifactDataClass::shared || a.riskLevel == RiskLevel::danger) return false;
    switch (mode) {
        case AppCleanupMode::cacheOnly: return a.dataClass == ArtifactDataClass::rebuildable;
        case AppCleanupMode::associatedDataOnly:
            return a.dataClass == ArtifactDataClass::rebuildable || a.dataClass == ArtifactDataClass::syncRestorable;
        case AppCleanupMode::removeApp:
            return a.dataClass == ArtifactDataClass::rebuildable || a.kind == ArtifactKind::appBundle;
        case AppCleanupMode::aggressive: return true;
    }
    // Reached only for a value outside the enum's cases.
    return false;
}

std::optional<UninstallerCandidate> recommendedUninstaller(const AppInspection& inspection, AppCleanupMode mode) {
    if (!removesApp(mode) || inspection.uninstallers.empty()) return std::nullopt;
    std::vector<UninstallerCandidate> sorted = inspection.uninstallers;
    // A stable sort, descending, keeps discovery order among equal confidences, so the first found
    // of tied candidates wins. Example: 0.9 and 0.95 recommend the 0.95 one; a lone 0.7 recommends
    // none.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const UninstallerCandidate& a, const UninstallerCandidate& b) { return a.confidence > b.confidence; });
    if (sorted.front().confidence >= recommendedUninstallerConfidence) return sorted.front();
    return std::nullopt;
}

// The mode's description always opens the warning list.
std::string modeWarning(AppCleanupMode mode) {
    switch (mode) {
        case AppCleanupMode::cacheOnly: return text::localized("Only cache/rebuildable data (best effort).");
        case AppCleanupMode::associatedDataOnly:
            return text::localized("Cache and sync-restorable associated items, without deleting local unsynced data.");
        case AppCleanupMode::removeApp:
            return text::localized("Remove app + cache; preferences/user data are kept by default.");
        case AppCleanupMode::aggressive:
            return text::localized("Aggressive: app + cache + preferences + app data (may be irreversible).");
    }
    return {};
}

template <class Predicate>
std::int64_t countIf(const std::vector<Artifact>& artifacts, Predicate predicate) {
    // count_if yields the iterator difference type; it is widened to int64 for the format
    // arguments.
    return std::count_if(artifacts.begin(), artifacts.end(), predicate);
}

std::vector<std::string> warnings(const AppInspection& inspection, AppCleanupMode mode,
                                  const std::vector<Artifact>& selection) {
    std::vector<std::string> out{modeWarning(mode)};
    const auto& all = inspection.artifacts;
    // Counts over all of the inspection's artifacts, not just the selection; a zero count adds no
    // warning.
    if (const auto shared = countIf(all, [](const Artifact& a) { return a.dataClass == ArtifactDataClass::shared; })) {
        out.push_back(mode == AppCleanupMode::aggressive
                          ? text::localized("Found shared/vendor artifacts (%ld): selected in “Everything”; review carefully.",
                                            {shared})
                          : text::localized("Found shared/vendor artifacts (%ld): not selected automatically.", {shared}));
    }
    if (const auto dangerous = countIf(all, [](const Artifact& a) { return a.riskLevel == RiskLevel::danger; })) {
        out.push_back(text::localized("Found dangerous artifacts (%ld): always review manually.", {dangerous}));
    }
    if (mode == AppCleanupMode::associatedDataOnly &&
        countIf(all, [](const Artifact& a) { return a.dataClass == ArtifactDataClass::syncRestorable; }) == 0) {
        out.push_back(text::localized(
            "No app-specific sync rules yet: “Related Items” currently mostly includes cache/rebuildable data."));
    }
    // Unlike the warnings above, this counts the selection, so a caller's own selection changes
    // it.
    if (const auto low = countIf(selection, [](const Artifact& a) {
            return ConfidenceScoringService::removalConfidence(a) < lowRemovalConfidence;
        })) {
        out.push_back(text::localized(
            "Selected items with low removal confidence (%ld): review paths and shared/system impact before deleting.",
            {low}));
    }
    return out;
}

}  // namespace

std::vector<Artifact> AppRemovalPlanner::defaultSelectedArtifacts(const AppInspection& inspection,
                                                                  AppCleanupMode mode) const {
    std::vector<Artifact> out;
    for (const auto& a : inspection.artifacts) {
        if (isSelectedByDefault(a, mode)) out.push_back(a);
    }
    return out;
}

void AppRemovalPlanner::sortURLsByPath(std::vector<URL>& urls) {
    std::stable_sort(urls.begin(), urls.end(), [](const URL& a, const URL& b) { return a.path() < b.path(); });
}

AppRemovalPlanPreview AppRemovalPlanner::buildPreview(const AppInspection& inspection, AppCleanupMode mode,
                                                      const std::optional<std::vector<Artifact>>& selectedArtifacts) const {
    AppRemovalPlanPreview plan;
    plan.mode = mode;
    plan.app = inspection.app;
    plan.recommendedUninstaller = recommendedUninstaller(inspection, mode);

    // An explicit selection, even an empty one, replaces the default.
    const std::vector<Artifact> selection =
        selectedArtifacts ? *selectedArtifacts : defaultSelectedArtifacts(inspection, mode);
    plan.warnings = warnings(inspection, mode, selection);

    // Findings may name one item twice, or a folder and its contents: each file counts once.
    plan.estimatedReclaimableAllocatedBytes = allocatedBytesCountingOnce(selection, FileSizeCalculator{});

    // recommendedUninstaller already returns none outside removeApp and aggressive; the mode test
    // is repeated here as well.
    if (plan.recommendedUninstaller && removesApp(mode)) {
        plan.operations.emplace_back(RemovalOperationType::openUninstaller,
                                     std::vector<URL>{plan.recommendedUninstaller->url}, false, false,
                                     text::localized("Open vendor uninstaller (recommended), then optional cleanup."));
    }

    std::vector<URL> launchdURLs;
    for (const auto& a : selection) {
        if (a.kind == ArtifactKind::launchAgent || a.kind == ArtifactKind::launchDaemon) {
            launchdURLs.insert(launchdURLs.end(), a.urls.begin(), a.urls.end());
        }
    }
    // Boots out each job once even when a path is named by two findings.
    launchdURLs = outermostURLs(launchdURLs);  // a job named by two findings is booted out once
    if (!launchdURLs.empty()) {
        // Admin is asked for when any job lies under the system-wide LaunchDaemons or LaunchAgents
        // folder, judged by raw path prefix.
        const bool admin = std::any_of(launchdURLs.begin(), launchdURLs.end(), [](const URL& u) {
            return hasPrefix(u.path(), "/Library/LaunchDaemons") || hasPrefix(u.path(), "/Library/LaunchAgents");
        });
        plan.operations.emplace_back(RemovalOperationType::bootoutLaunchd, std::move(launchdURLs), false, admin,
                                     text::localized("Disable launch services before removing files."));
    }

    // Placed after the launchd bootout and before any file move.
    if (removesApp(mode)) {
        plan.operations.emplace_back(RemovalOperationType::terminateApp, std::vector<URL>{inspection.app.bundleURL},
                                     false, false,
                                     text::localized("Quit the app so files aren’t locked during removal."));
    }

    // Each item is moved once: a path named twice, or lying inside another moved folder, goes
    // with the first or the outer one. Inside the home folder (with a "/" boundary) a move is
    // undoable through quarantine; elsewhere items go to the Trash.
    std::vector<URL> moved;
    for (const auto& a : selection) moved.insert(moved.end(), a.urls.begin(), a.urls.end());
    // Standardized so it compares like for like with the standardized item paths below.
    const std::string home = fs::standardizePath(fs::homeDirectory());
    std::vector<URL> trash, quarantine;
    for (auto& url : outermostURLs(moved)) {
        (fs::isSameOrDescendant(url.standardizedFileURL().path(), home) ? quarantine : trash).push_back(std::move(url));
    }
    // Sorted by raw path string; the stable sort keeps the original order of equal paths.
    sortURLsByPath(trash);
    sortURLsByPath(quarantine);
    if (!trash.empty()) {
        // Trash moves need admin when any item starts with /Library or /System.
        const bool admin = std::any_of(trash.begin(), trash.end(), [](const URL& u) {
            return hasPrefix(u.path(), "/Library") || hasPrefix(u.path(), "/System");
        });
        plan.operations.emplace_back(RemovalOperationType::moveToTrash, std::move(trash), true, admin,
                                     text::localized("Move to Trash (may require admin for system paths)."));
    }
    if (!quarantine.empty()) {
        plan.operations.emplace_back(RemovalOperationType::moveToQuarantine, std::move(quarantine), true, false,
                                     text::localized("Move to Quarantine (undoable)."));
    }
    return plan;
}

}  // namespace pelko
