/*
 * Builds the plan the agent runs for a deletion: first a launchd boot-out of the chosen job
 * property lists when there are any, then a move to the Trash of every item, longest path first.
 * Whether each step needs an administrator is worked out from the paths. The file also turns
 * removal failures into the text shown in the alert.
 */
#include "agent/inspection/PelkoAgentViewModel.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/text/DisplayText.hpp"
#include "platform/text/Localized.hpp"
#include "system/removal/RemovalHelperSupport.hpp"

#include <algorithm>

namespace pelko::agent {

namespace {

/// Characters of a UTF-8 text (code points), for the longest-path-first order.
std::size_t characterCount(std::string_view text) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é" (two bytes) counts
    // as one character.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool isLaunchdFolder(std::string_view folderPath) {
    const auto name = fs::lastPathComponent(folderPath);
    return name == "LaunchAgents" || name == "LaunchDaemons";
}

}  // namespace

AppRemovalPlanPreview PelkoAgentViewModel::removalPlan(const std::vector<std::pair<URL, ArtifactKind>>& items,
                                                       const std::optional<AppEntity>& app,
                                                       const std::string& homePath) {
    std::vector<URL> urls;
    // urls keeps the index of items, which the job loop below relies on to pair each path with its
    // kind.
    for (const auto& [url, kind] : items) urls.push_back(url.standardizedFileURL());

    // A "/" boundary: /Users/annex is not inside /Users/ann.
    const bool trashNeedsAdmin = std::any_of(urls.begin(), urls.end(), [&](const URL& url) {
        // The Trash step needs an administrator as soon as one item lies outside the home folder.
        return !fs::isSameOrDescendant(url.path(), homePath);
    });

    // Only launchd jobs are booted out: the property list of a launch agent or daemon row, or one
    // right inside a LaunchAgents or LaunchDaemons folder (not anything below such a folder). A
    // job's program is listed under its job's kind, and is no job.
    std::vector<URL> launchdPlists;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& path = urls[i].path();
        const bool isJobKind = items[i].second == ArtifactKind::launchAgent || items[i].second == ArtifactKind::launchDaemon;
        const bool isJob = isJobKind || isLaunchdFolder(fs::deletingLastPathComponent(path));
        // For example, ~/Library/LaunchAgents/x.plist is booted out whatever its kind,
        // ~/Library/LaunchAgents/sub/x.plist only when its kind is a launch agent or daemon, and a
        // non-plist file never.
        if (isJob && fs::pathExtension(path) == "plist") launchdPlists.push_back(urls[i]);
    }

    std::vector<RemovalOperationPreview> operations;
    if (!launchdPlists.empty()) {
        // Only plists under /Library/LaunchAgents or /Library/LaunchDaemons need an administrator;
        // the same folders under the home folder do not.
        const bool bootoutNeedsAdmin = std::any_of(launchdPlists.begin(), launchdPlists.end(), [](const URL& url) {
            return fs::isSameOrDescendant(url.path(), "/Library/LaunchAgents") ||
                   fs::isSameOrDescendant(url.path(), "/Library/LaunchDaemons");
        });
        operations.emplace_back(RemovalOperationType::bootoutLaunchd, launchdPlists, false, bootoutNeedsAdmin,
                                text::L("Disable launch services before removing files."));
    }
    // Children before the folders that hold them.
    std::vector<URL> trashList = urls;
    // The paths are sorted by character count, longest first: /a/b/c (6) comes before /a/b (4),
    // and equal lengths keep row order.
    std::stable_sort(trashList.begin(), trashList.end(), [](const URL& a, const URL& b) {
        return characterCount(a.path()) > characterCount(b.path());
    });
    operations.emplace_back(RemovalOperationType::moveToTrash, trashList, true, trashNeedsAdmin,
                            text::L("PelkoAgent: move selected items to Trash."));

    AppEntity entity;
    if (app) {
        entity = *app;
    } else {
        // Without an inspected app, the plan is named "App" and points at the first item, or at
        // "/" when there are no items.
        entity.name = "App";
        entity.bundleURL = urls.empty() ? URL::folder("/") : urls.front();
    }
    return AppRemovalPlanPreview{.mode = AppCleanupMode::aggressive,
                                 .app = std::move(entity),
                                 .recommendedUninstaller = std::nullopt,
                                 .operations = std::move(operations),
                                 .warnings = {text::L("Move to Trash (may require admin for system paths).")},
                                 .estimatedReclaimableAllocatedBytes = 0,
                                 .quarantineSource = std::nullopt};
}

std::string PelkoAgentViewModel::failureMessage(const std::vector<std::string>& failures) {
    // Only the first maxShownFailures (6) lines are sanitized, made display-safe and joined with
    // newlines; no failures gives an empty message.
    const std::vector<std::string> shown(
        failures.begin(), failures.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(failures.size(), maxShownFailures)));
    std::string message;
    for (const auto& line : pelkoSanitizedRemovalFailureMessages(shown)) {
        if (!message.empty()) message += '\n';
        message += text::displaySafe(line);
    }
    return message;
}

}  // namespace pelko::agent
