// AppDiscoveryClient: finds the installed applications in the application folders and through the
// bundle identifiers the user's Library mentions.
#pragma once

#include "models/AppEntity.hpp"
#include "platform/ui/WorkspaceServices.hpp"
#include "system/measurement/VolumeLocationChecker.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelko {

struct ApplicationDiscoveryResult {
    /// Each bundle path once, sorted by name (localized, case-insensitive; equal names keep the
    /// order of discovery).
    std::vector<AppEntity> applications;
    /// False when some place could not be read completely or the calling task was cancelled.
    bool isComplete = true;

    bool operator==(const ApplicationDiscoveryResult&) const = default;
};

/// Searches "/Applications", the home's "Applications" and the "Applications" folder of every
/// external volume (never descending into packages), then looks up in the workspace the bundle
/// identifiers named by the home's containers, saved application states and preference files.
/// Synchronous, stateless and never failing; follows the calling task's cancellation.
class AppDiscoveryClient {
public:
    /// The metadata index's "date added" of the item at a Mac path; none when it has none.
    using DateAddedSource = std::function<std::optional<std::chrono::system_clock::time_point>(const std::string& path)>;

    /// What the search asks besides the file system and the workspace.
    struct Services {
        /// None: there is no metadata index, so dates come from the file's creation or
        /// modification date.
        DateAddedSource dateAdded;
        VolumeLocationChecker volumeLocationChecker;
        /// Where icons come from; none: the process's workspace.
        std::shared_ptr<ui::WorkspaceServices> workspace;
    };

    AppDiscoveryClient() = default;
    explicit AppDiscoveryClient(Services services) : services_(std::move(services)) {}

    ApplicationDiscoveryResult discoverApplicationsResult() const;
    std::vector<AppEntity> discoverApplications() const;
    /// The workspace's icon of the file at the path of the app's bundle URL.
    ui::Image icon(const AppEntity& app) const;

private:
    Services services_;
};

}  // namespace pelko
