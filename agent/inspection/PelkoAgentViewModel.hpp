// PelkoAgentViewModel: the state of one app inspection in the agent: its rows, their default
// selection and locks, protection, the busy state, and (with its removal) what a removal acts on.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "models/AppEntity.hpp"
#include "models/AppInspection.hpp"
#include "models/ArtifactClassification.hpp"
#include "models/ProtectionDecision.hpp"
#include "models/RemovalPlan.hpp"
#include "models/RemovalExecutionReport.hpp"
#include "platform/notify/Notification.hpp"
#include "platform/ui/Binding.hpp"
#include "platform/ui/Style.hpp"
#include "platform/ui/View.hpp"
#include "platform/url/URL.hpp"
#include "system/removal/ProtectedItemsStore.hpp"

namespace pelko::platform {
class DistributedNotificationCenter;
}
namespace pelko::ui {
class WorkspaceServices;
}

namespace pelko::agent {

enum class PelkoAgentInspectionSource { trashMonitor, menuBar };

/// One path named by the inspection, with the merged facts of every artifact that names it.
struct PelkoAgentDescriptor {
    URL url{};
    std::optional<std::int64_t> allocatedBytes{};
    RiskLevel risk = RiskLevel::safe;
    ArtifactDataClass dataClass = ArtifactDataClass::unknown;
    ArtifactKind kind = ArtifactKind::unknown;
    ArtifactScope scope = ArtifactScope::user;
    std::optional<std::string> explanation{};
    bool operator==(const PelkoAgentDescriptor&) const = default;
};

/// Main thread only, like the views that show it. Made through create(): every piece of background
/// work holds it weakly on its way back and does nothing once it is gone.
class PelkoAgentViewModel : public ui::ObservableObject, public std::enable_shared_from_this<PelkoAgentViewModel> {
public:
    struct Row {
        std::string id;  ///< the standardized path of url
        URL url;
        std::string name;
        ui::Image icon;
        std::optional<std::int64_t> allocatedBytes;
        RiskLevel risk = RiskLevel::safe;
        std::string riskSummary;
        std::optional<std::string> riskDetail;
        ArtifactDataClass dataClass = ArtifactDataClass::unknown;
        ArtifactKind kind = ArtifactKind::unknown;
        ArtifactScope scope = ArtifactScope::user;
        std::optional<ProtectionDecision> protectionDecision;
        bool operator==(const Row&) const = default;
    };

    /// What the view model uses of the system; tests replace each part.
    struct Environment {
        /// Runs the inspection pipeline for the app (off the main queue).
        std::function<AppInspection(const AppEntity&)> inspect = productionInspect;
        /// A cheap first size from the item's own resource values, when it has one.
        std::function<std::optional<std::int64_t>(const URL&)> cheapSize = productionCheapSize;
        /// The full measurement of one item (may walk a folder for a long time).
        std::function<std::optional<std::int64_t>(const URL&)> measureSize = productionMeasureSize;
        /// Starts background work (the scan, the icon loader, the removal).
        ui::BackgroundRunner background = ui::detachedRunner();
        /// Runs work on the main queue.
        std::function<void(std::function<void()>)> postToMain = defaultPostToMain;
        std::function<ProtectedItemsStore::LoadResult()> loadProtectedItems = [] {
            return ProtectedItemsStore::shared().loadResult();
        };
        /// Where protected-item changes arrive; none means the default distributed center.
        platform::DistributedNotificationCenter* distributedCenter = nullptr;
        std::function<void(bool isBusy, const std::string& source, double ttl, std::chrono::system_clock::time_point now)>
            postBusyState = defaultPostBusyState;
        std::function<bool(const URL&)> isInTrash = defaultIsInTrash;
        /// None means the shared workspace.
        std::shared_ptr<ui::WorkspaceServices> workspace = nullptr;
        /// Runs a removal plan to its end (off the main queue).
        std::function<RemovalExecutionReport(const AppRemovalPlanPreview&)> executeRemoval = productionExecuteRemoval;
    };

    static constexpr double busyStateTTL = 15.0;
    static constexpr int sizeResolutionConcurrency = 6;
    static constexpr std::size_t iconLoadConcurrency = 8;
    static constexpr int maxShownFailures = 6;

    static std::shared_ptr<PelkoAgentViewModel> create(const URL& appURL, PelkoAgentInspectionSource source);
    static std::shared_ptr<PelkoAgentViewModel> create(const URL& appURL, PelkoAgentInspectionSource source,
                                                       Environment environment);
    ~PelkoAgentViewModel() override;

    const URL appURL;
    const bool appIsInTrash;
    const PelkoAgentInspectionSource inspectionSource;
    const std::string busySource;  ///< "PelkoAgent.scan." + a new UUID

    ui::Published<std::string> appName{*this, "App"};
    ui::Published<ui::Image> appIcon{*this, ui::Image{}};
    ui::Published<bool> isScanning{*this, true};
    ui::Published<bool> isDeleting{*this, false};
    ui::Published<std::string> scanStatus;
    ui::Published<std::vector<Row>> rows{*this};
    ui::Published<std::set<std::string>> selectedRowIDs{*this};
    ui::Published<std::optional<std::string>> tableSelection{*this};
    ui::Published<bool> showDeleteConfirm{*this, false};
    ui::Published<bool> showErrorAlert{*this, false};
    ui::Published<std::string> errorMessage{*this};
    std::function<void()> onRequestClose;

    std::optional<AppEntity> inspectionApp() const { return inspectionApp_; }
    bool hasStartedScan() const { return hasStartedScan_; }

    /// Starts the inspection the first time; later calls do nothing.
    void startScanIfNeeded();

    /// None when any row's size is unknown; 0 for no rows.
    std::optional<std::int64_t> totalRowAllocatedBytes() const;
    bool isSelectionLocked(const Row& row) const;
    std::set<std::string> removableSelectedRowIDs() const;
    std::optional<URL> highlightedRowURL() const;
    void revealHighlightedRowInFinder();
    /// The workspace the view model and its view reveal items and load icons through.
    ui::WorkspaceServices& workspace() const;

    /// The delete button: asks for confirmation, or closes when nothing is removable.
    void requestDelete();
    /// The confirmation's destructive button: removes the removable selection through the Trash.
    void deleteSelected();
    /// Only deselects: rows that became protected lose their tick, none gains one.
    void refreshProtection();

    // The scan's steps, exposed for tests.

    /// Publishes the rows (once per scan) and ends the busy state.
    void applyInspection(const AppEntity& app, const std::vector<PelkoAgentDescriptor>& descriptors);
    /// Fills sizes into rows that have none, in place.
    void applySizes(const std::map<std::string, std::int64_t>& sizes);
    void setRowIcon(const ui::Image& icon, const std::string& rowID);

    /// The artifacts merged into one descriptor per standardized path: the highest risk, shared
    /// when any is, the first kind, scope and explanation; a first size only from an artifact that
    /// names one path, else from `cheapSize`; paths that do not exist get no size.
    static std::vector<PelkoAgentDescriptor> mergeArtifacts(
        const std::vector<Artifact>& artifacts, const std::function<std::optional<std::int64_t>(const URL&)>& cheapSize);
    /// Measures each distinct path once, at most `maxConcurrent` at a time.
    static std::map<std::string, std::int64_t> resolveSizes(
        const std::vector<URL>& urls, int maxConcurrent,
        const std::function<std::optional<std::int64_t>(const URL&)>& measure);
    /// The app as its bundle names it: display name, else name, else the folder's name.
    static AppEntity appEntity(const URL& appURL);

    /// The plan for removing these URLs (in row order; kinds beside them decide the boot-out).
    static AppRemovalPlanPreview removalPlan(const std::vector<std::pair<URL, ArtifactKind>>& items,
                                             const std::optional<AppEntity>& app, const std::string& homePath);
    /// The failure lines shown to the user: the first six, without the helper marker.
    static std::string failureMessage(const std::vector<std::string>& failures);

    static AppInspection productionInspect(const AppEntity& app);
    static std::optional<std::int64_t> productionCheapSize(const URL& url);
    static std::optional<std::int64_t> productionMeasureSize(const URL& url);
    static RemovalExecutionReport productionExecuteRemoval(const AppRemovalPlanPreview& plan);

private:
    PelkoAgentViewModel(const URL& appURL, PelkoAgentInspectionSource source, Environment environment);
    void subscribeToProtectedItems();

    static void defaultPostToMain(std::function<void()> work);
    static void defaultPostBusyState(bool isBusy, const std::string& source, double ttl,
                                     std::chrono::system_clock::time_point now);
    static bool defaultIsInTrash(const URL& url);

    bool isAppRow(const Row& row) const { return row.id == appURL.path(); }
    bool isOutsideUserScope(const Row& row) const;
    bool isSelectedByDefault(const Row& row) const;
    std::vector<Row> makeRows(std::vector<PelkoAgentDescriptor> descriptors) const;
    void postBusy(bool isBusy) const;
    void scan();
    void startIconHydration(const URL& appBundleURL, std::vector<std::pair<std::string, std::string>> items);
    void handleRemovalResult(const RemovalExecutionReport& report);

    Environment env_;
    bool hasStartedScan_ = false;
    std::optional<AppEntity> inspectionApp_;
    std::shared_ptr<std::atomic<bool>> iconHydrationCancelled_;
    platform::ObserverToken protectedItemsObserver_;
};

}  // namespace pelko::agent
