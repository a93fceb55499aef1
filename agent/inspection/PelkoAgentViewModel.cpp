/*
 * Implements the agent's inspection view model. create() builds the model and subscribes it to
 * protected-item changes, and startScanIfNeeded() runs the inspection off the main queue.
 * applyInspection then publishes sorted rows with their default ticks, applySizes fills in sizes
 * that were measured later, and icon hydration swaps in icons one row at a time. All background
 * work starts through env_.background and returns through env_.postToMain, holding the model
 * weakly so it does nothing once the model is gone. deleteSelected turns the removable ticked rows
 * into a removal plan, then closes the window on success or shows the failures. The busy state is
 * posted around scans and removals and cleared in the destructor.
 */
#include "agent/inspection/PelkoAgentViewModel.hpp"

#include "agent/inspection/GenericIcons.hpp"
#include "agent/inspection/RowTexts.hpp"
#include "core/inspection/AppInspectionService.hpp"
#include "models/AppEntityFromBundle.hpp"
#include "models/PelkoIPC.hpp"
#include "models/ProtectionEvaluator.hpp"
#include "platform/base/UUID.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/Root.hpp"
#include "platform/notify/DistributedNotificationCenter.hpp"
#include "platform/runtime/EventLoop.hpp"
#include "platform/runtime/RethrowIfCancelled.hpp"
#include "platform/runtime/TaskPool.hpp"
#include "platform/text/DisplayText.hpp"
#include "platform/text/Comparison.hpp"
#include "platform/text/Localized.hpp"
#include "platform/ui/WorkspaceServices.hpp"
#include "platform/workspace/Trash.hpp"
#include "system/measurement/FileSizeCalculator.hpp"
#include "system/removal/RemovalExecutor.hpp"

#include <algorithm>
#include <map>

namespace pelko::agent {

namespace {

// An unknown size counts as 0 in the sort, so it falls after every positive size of the same risk.
std::int64_t sizeOrZero(const std::optional<std::int64_t>& bytes) { return bytes.value_or(0); }

// Ranks by the enum's underlying value; makeRows puts higher values first, so the order depends on
// how RiskLevel is declared.
int riskRank(RiskLevel risk) { return static_cast<int>(risk); }

}  // namespace

// MARK: Creation and the production collaborators

void PelkoAgentViewModel::defaultPostToMain(std::function<void()> work) { platform::postToMain(std::move(work)); }

void PelkoAgentViewModel::defaultPostBusyState(bool isBusy, const std::string& source, double ttl,
                                               std::chrono::system_clock::time_point now) {
    PelkoIPC::postBusyState(isBusy, source, ttl, now);
}

bool PelkoAgentViewModel::defaultIsInTrash(const URL& url) { return platform::isInTrash(url); }

AppInspection PelkoAgentViewModel::productionInspect(const AppEntity& app) {
    return AppInspectionService::production().inspect(app, AppInspectionService::agentOptions);
}

// Yields the allocated bytes from the item's resource values, or none when the calculator returns
// no size.
std::optional<std::int64_t> PelkoAgentViewModel::productionCheapSize(const URL& url) {
    auto size = FileSizeCalculator().resourceSize(url, true, true);
    if (!size) return std::nullopt;
    return size->allocatedBytes;
}

// Takes the cheap size whenever there is one and only then does the full measurement, which may
// walk a whole folder; a measurement error other than cancellation yields no size.
std::optional<std::int64_t> PelkoAgentViewModel::productionMeasureSize(const URL& url) {
    if (auto cheap = productionCheapSize(url)) return cheap;
    try {
        return FileSizeCalculator()
            .itemSizeResult(url, FileSizeCalculator::SizeOptions::everything())
            .size.allocatedBytes;
    } catch (const std::exception&) {
        platform::rethrowIfCancelled();
        return std::nullopt;
    }
}

RemovalExecutionReport PelkoAgentViewModel::productionExecuteRemoval(const AppRemovalPlanPreview& plan) {
    return RemovalExecutor().execute(plan);
}

// Uses a default Environment, that is, every production collaborator.
std::shared_ptr<PelkoAgentViewModel> PelkoAgentViewModel::create(const URL& appURL,
                                                                 PelkoAgentInspectionSource source) {
    return create(appURL, source, Environment{});
}

std::shared_ptr<PelkoAgentViewModel> PelkoAgentViewModel::create(const URL& appURL, PelkoAgentInspectionSource source,
                                                                 Environment environment) {
    // The constructor is private, so this uses new; subscribing happens only after the shared_ptr
    // exists, because weak_from_this() would be empty inside the constructor.
    std::shared_ptr<PelkoAgentViewModel> model(new PelkoAgentViewModel(appURL, source, std::move(environment)));
    model->subscribeToProtectedItems();
    return model;
}

// appIsInTrash is read once here, so the trash lock on the app row does not follow later moves.
// Each model posts its busy state under its own UUID-based source name.
PelkoAgentViewModel::PelkoAgentViewModel(const URL& url, PelkoAgentInspectionSource source, Environment environment)
    : appURL(url.standardizedFileURL()),
      appIsInTrash(environment.isInTrash(url.standardizedFileURL())),
      inspectionSource(source),
      busySource("PelkoAgent.scan." + platform::UUID().uuidString()),
      scanStatus(*this, text::L("Scanning…")),
      env_(std::move(environment)) {}

void PelkoAgentViewModel::subscribeToProtectedItems() {
    auto& center = env_.distributedCenter ? *env_.distributedCenter
                                          : platform::DistributedNotificationCenter::defaultCenter();
    std::weak_ptr<PelkoAgentViewModel> weak = weak_from_this();
    auto post = env_.postToMain;
    // The notification may arrive on any thread: the handler only posts to the main queue, and the
    // refresh is skipped once the model is gone.
    protectedItemsObserver_ = center.addObserver(std::string(ProtectedItemsStore::didChangeNotification), nullptr,
                                                 [weak, post](const platform::Notification&) {
                                                     post([weak] {
                                                         if (auto self = weak.lock()) self->refreshProtection();
                                                     });
                                                 });
}

PelkoAgentViewModel::~PelkoAgentViewModel() {
    // Flags icon hydration as cancelled so that queued icon posts drop, then clears this model's
    // busy state and removes the observer from the same center it was added to.
    if (iconHydrationCancelled_) iconHydrationCancelled_->store(true);
    postBusy(false);
    auto& center = env_.distributedCenter ? *env_.distributedCenter
                                          : platform::DistributedNotificationCenter::defaultCenter();
    if (protectedItemsObserver_.isValid()) center.removeObserver(protectedItemsObserver_);
}

ui::WorkspaceServices& PelkoAgentViewModel::workspace() const {
    return env_.workspace ? *env_.workspace : *ui::WorkspaceServices::shared();
}

void PelkoAgentViewModel::postBusy(bool isBusy) const {
    env_.postBusyState(isBusy, busySource, busyStateTTL, std::chrono::system_clock::now());
}

// MARK: The scan

void PelkoAgentViewModel::startScanIfNeeded() {
    // The flag is set before any work, so a second call during the scan also returns here.
    if (hasStartedScan_) return;
    hasStartedScan_ = true;
    isScanning = true;
    scanStatus = text::L("Scanning…");
    postBusy(true);
    scan();
}

AppEntity PelkoAgentViewModel::appEntity(const URL& appURL) {
    // The bundle may sit in the Trash, thrown there by anyone: nothing of it runs.
    return appEntityFromBundle(appURL, platform::BundleNamePreference::displayName);
}

// The background closure gets copies of env_ and appURL and never reads model members. Rows are
// posted first and the slow sizes later, so the table appears before the measurements finish.
void PelkoAgentViewModel::scan() {
    std::weak_ptr<PelkoAgentViewModel> weak = weak_from_this();
    auto env = env_;
    const URL url = appURL;
    env_.background([weak, env, url] {
        const AppEntity app = appEntity(url);
        std::vector<Artifact> artifacts;
        try {
            // A failed inspection leaves artifacts empty, and applyInspection then shows "No
            // related items found."
            artifacts = env.inspect(app).artifacts;
        } catch (const std::exception&) {
            platform::rethrowIfCancelled();
            // An inspection that cannot run finds nothing; the window then says so.
        }
        auto descriptors = mergeArtifacts(artifacts, env.cheapSize);
        std::vector<URL> pending;
        for (const auto& d : descriptors)
            if (!d.allocatedBytes && fs::exists(d.url.path())) pending.push_back(d.url);
        env.postToMain([weak, app, descriptors] {
            if (auto self = weak.lock()) self->applyInspection(app, descriptors);
        });
        // Nothing left to measure means no second post to the main queue.
        if (pending.empty()) return;
        auto sizes = resolveSizes(pending, sizeResolutionConcurrency, env.measureSize);
        env.postToMain([weak, sizes = std::move(sizes)] {
            if (auto self = weak.lock()) self->applySizes(sizes);
        });
    });
}

void PelkoAgentViewModel::applyInspection(const AppEntity& app, const std::vector<PelkoAgentDescriptor>& descriptors) {
    inspectionApp_ = app;
    appName = text::displaySafe(app.name);
    // A generic icon stands in until hydration posts the bundle's own icon.
    appIcon = genericApplicationIcon();
    rows = makeRows(descriptors);
    std::vector<std::pair<std::string, std::string>> items;
    // Pairs of row id and path feed the icon loader, which reports each icon back by id.
    for (const auto& row : rows.get()) items.emplace_back(row.id, row.url.path());
    startIconHydration(app.bundleURL, std::move(items));

    std::set<std::string> selected;
    for (const auto& row : rows.get())
        if (isSelectedByDefault(row)) selected.insert(row.id);
    // When the app is in the Trash, its row gets a tick, but isSelectionLocked locks it and
    // removableSelectedRowIDs skips it, so this tick never reaches a removal.
    if (!rows->empty() && appIsInTrash &&
        std::any_of(rows->begin(), rows->end(), [&](const Row& r) { return isAppRow(r); })) {
        selected.insert(appURL.path());
    }
    selectedRowIDs = std::move(selected);
    isScanning = false;
    scanStatus = rows->empty() ? text::L("No related items found.") : text::L("Ready");
    postBusy(false);
}

std::vector<PelkoAgentViewModel::Row> PelkoAgentViewModel::makeRows(std::vector<PelkoAgentDescriptor> descriptors) const {
    // Protection rules are loaded once per call, and each row keeps its own blocking decision.
    const ProtectionEvaluator evaluator{env_.loadProtectedItems().rules};
    const std::string appPath = appURL.path();
    // The order is the app row first, then higher risk, then larger size, then name in localized
    // case-insensitive order; stable_sort keeps full ties in inspection order. For example, two
    // safe rows of 10 MB and of unknown size show the 10 MB row first.
    std::stable_sort(descriptors.begin(), descriptors.end(),
                     [&](const PelkoAgentDescriptor& a, const PelkoAgentDescriptor& b) {
                         const bool aIsApp = a.url.path() == appPath, bIsApp = b.url.path() == appPath;
                         if (aIsApp != bIsApp) return aIsApp;
                         if (a.risk != b.risk) return riskRank(a.risk) > riskRank(b.risk);
                         if (sizeOrZero(a.allocatedBytes) != sizeOrZero(b.allocatedBytes))
                             return sizeOrZero(a.allocatedBytes) > sizeOrZero(b.allocatedBytes);
                         return text::localizedCaseInsensitiveCompare(a.url.lastPathComponent(),
                                                                      b.url.lastPathComponent()) ==
                                text::ComparisonResult::orderedAscending;
                     });
    std::vector<Row> out;
    out.reserve(descriptors.size());
    for (const auto& d : descriptors) {
        auto texts = riskTexts(d.risk, d.dataClass, d.explanation);
        out.push_back(Row{.id = d.url.path(),
                          .url = d.url,
                          .name = displayName(d.url),
                          .icon = fallbackIcon(d.kind),
                          .allocatedBytes = d.allocatedBytes,
                          .risk = d.risk,
                          .riskSummary = std::move(texts.riskSummary),
                          .riskDetail = std::move(texts.riskDetail),
                          .dataClass = d.dataClass,
                          .kind = d.kind,
                          .scope = d.scope,
                          .protectionDecision = evaluator.blockingDecision(d.url)});
    }
    return out;
}

// Only rows still without a size are filled, so a cheap size already shown is never replaced. The
// vector is republished only when at least one row changed.
void PelkoAgentViewModel::applySizes(const std::map<std::string, std::int64_t>& sizes) {
    if (sizes.empty()) return;
    auto updated = rows.get();
    bool changed = false;
    for (auto& row : updated) {
        if (row.allocatedBytes) continue;
        if (auto it = sizes.find(row.id); it != sizes.end()) {
            row.allocatedBytes = it->second;
            changed = true;
        }
    }
    if (changed) rows = std::move(updated);
}

void PelkoAgentViewModel::startIconHydration(const URL& appBundleURL,
                                             std::vector<std::pair<std::string, std::string>> items) {
    // Cancels any earlier run's token and makes a fresh one, so icons still queued from an older
    // row list are dropped.
    if (iconHydrationCancelled_) iconHydrationCancelled_->store(true);
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    iconHydrationCancelled_ = cancelled;
    std::weak_ptr<PelkoAgentViewModel> weak = weak_from_this();
    auto post = env_.postToMain;
    auto services = env_.workspace ? env_.workspace : ui::WorkspaceServices::shared();
    env_.background([weak, post, services, cancelled, appPath = appBundleURL.path(), items = std::move(items)] {
        auto appIcon = services->iconForFile(appPath);
        // The cancellation is checked both in the background and again on the main queue, because
        // cancellation can happen between the post and its run.
        if (cancelled->load()) return;
        post([weak, cancelled, appIcon] {
            if (cancelled->load()) return;
            if (auto self = weak.lock()) self->appIcon = appIcon;
        });
        // Each icon goes to the main queue as a piece of work of its own, so a long list never
        // holds the main queue for more than one row.
        platform::TaskPool(std::min(std::max<std::size_t>(items.size(), 1), iconLoadConcurrency))
            .run(items.size(), [&](std::size_t i) {
                if (cancelled->load()) return;
                auto icon = services->iconForFile(items[i].second);
                post([weak, cancelled, icon, id = items[i].first] {
                    if (cancelled->load()) return;
                    if (auto self = weak.lock()) self->setRowIcon(icon, id);
                });
            });
    });
}

// Looks the row up by id because the rows may have been republished since the icon was requested;
// an id that is no longer present is ignored.
void PelkoAgentViewModel::setRowIcon(const ui::Image& icon, const std::string& rowID) {
    const auto& current = rows.get();
    auto it = std::find_if(current.begin(), current.end(), [&](const Row& r) { return r.id == rowID; });
    if (it == current.end()) return;
    const auto index = static_cast<std::size_t>(it - current.begin());
    rows.modify([&](std::vector<Row>& all) { all[index].icon = icon; });
}

// MARK: Selection, locks and protection

std::optional<std::int64_t> PelkoAgentViewModel::totalRowAllocatedBytes() const {
    // None as soon as one size is unknown. Otherwise the sum saturates instead of overflowing:
    // INT64_MAX - 5 plus 10 gives INT64_MAX.
    std::int64_t total = 0;
    for (const auto& row : rows.get()) {
        if (!row.allocatedBytes) return std::nullopt;
        total = total > INT64_MAX - *row.allocatedBytes ? INT64_MAX : total + *row.allocatedBytes;
    }
    return total;
}

bool PelkoAgentViewModel::isOutsideUserScope(const Row& row) const {
    // The app row is never outside the user scope. System-scope items, launch daemons and kernel
    // extensions always are, and any other item is outside when it is not under the home folder by
    // path components.
    if (isAppRow(row)) return false;
    if (row.scope == ArtifactScope::system || row.kind == ArtifactKind::launchDaemon ||
        row.kind == ArtifactKind::kernelExtension) {
        return true;
    }
    return !fs::isSameOrDescendant(row.url.standardizedFileURL().path(), fs::standardizePath(fs::homeDirectory()));
}

bool PelkoAgentViewModel::isSelectedByDefault(const Row& row) const {
    // The order matters: protection wins even over the app row, and the menu-bar source leaves
    // items outside the user scope unticked. Any other row is ticked unless it is shared or
    // dangerous.
    if (row.protectionDecision) return false;
    if (isAppRow(row)) return true;
    if (inspectionSource == PelkoAgentInspectionSource::menuBar && isOutsideUserScope(row)) return false;
    return row.dataClass != ArtifactDataClass::shared && row.risk != RiskLevel::danger;
}

bool PelkoAgentViewModel::isSelectionLocked(const Row& row) const {
    // A row that is not protected, not the trashed app and not out of scope under the menu-bar
    // source stays free to toggle.
    if (row.protectionDecision) return true;
    if (isAppRow(row) && appIsInTrash) return true;
    return inspectionSource == PelkoAgentInspectionSource::menuBar && isOutsideUserScope(row);
}

std::set<std::string> PelkoAgentViewModel::removableSelectedRowIDs() const {
    std::set<std::string> out;
    for (const auto& row : rows.get()) {
        // These are the same conditions that lock a row, applied to ticked rows, so a tick on a
        // locked row never leads to a removal.
        if (selectedRowIDs->count(row.id) == 0 || row.protectionDecision) continue;
        if (isAppRow(row) && appIsInTrash) continue;
        if (inspectionSource == PelkoAgentInspectionSource::menuBar && isOutsideUserScope(row)) continue;
        out.insert(row.id);
    }
    return out;
}

std::optional<URL> PelkoAgentViewModel::highlightedRowURL() const {
    // tableSelection holds a row id; the result is none when nothing is highlighted or the
    // highlighted row no longer exists.
    if (!tableSelection.get()) return std::nullopt;
    for (const auto& row : rows.get())
        if (row.id == *tableSelection.get()) return row.url;
    return std::nullopt;
}

void PelkoAgentViewModel::revealHighlightedRowInFinder() {
    if (auto url = highlightedRowURL()) workspace().activateFileViewerSelectingURLs({*url});
}

void PelkoAgentViewModel::refreshProtection() {
    // Before the first rows are published there is nothing to update; applyInspection evaluates
    // protection freshly anyway.
    if (rows->empty()) return;
    const ProtectionEvaluator evaluator{env_.loadProtectedItems().rules};
    auto updated = rows.get();
    for (auto& row : updated) row.protectionDecision = evaluator.blockingDecision(row.url);
    rows = updated;
    if (selectedRowIDs->empty()) return;
    auto selected = selectedRowIDs.get();
    // Ticks are only removed from rows that became protected; rows that lost their protection do
    // not get a tick back.
    for (const auto& row : updated)
        if (row.protectionDecision) selected.erase(row.id);
    selectedRowIDs = std::move(selected);
}

// MARK: Removal

void PelkoAgentViewModel::requestDelete() {
    if (isDeleting) return;
    // With nothing removable, the button closes the window instead of asking for confirmation.
    if (!removableSelectedRowIDs().empty()) {
        showDeleteConfirm = true;
    } else if (onRequestClose) {
        onRequestClose();
    }
}

void PelkoAgentViewModel::deleteSelected() {
    // Checked again here so that a second confirmation during a running removal does nothing.
    if (isDeleting) return;
    const auto removable = removableSelectedRowIDs();
    std::vector<std::pair<URL, ArtifactKind>> items;
    for (const auto& row : rows.get()) {
        if (removable.count(row.id) == 0) continue;
        const URL url = row.url.standardizedFileURL();
        // Already thrown away: moving it again would only rename it inside the Trash.
        if (env_.isInTrash(url)) continue;
        items.emplace_back(url, row.kind);
    }
    // If every removable row was already in the Trash, there is nothing to run and the window just
    // closes.
    if (items.empty()) {
        if (onRequestClose) onRequestClose();
        return;
    }
    isDeleting = true;
    postBusy(true);
    std::weak_ptr<PelkoAgentViewModel> weak = weak_from_this();
    auto post = env_.postToMain;
    auto execute = env_.executeRemoval;
    // The plan is built in the background from the items in row order, against the standardized
    // home folder path.
    env_.background([weak, post, execute, items = std::move(items), app = inspectionApp_] {
        const auto plan = removalPlan(items, app, fs::standardizePath(fs::homeDirectory()));
        RemovalExecutionReport report;
        try {
            report = execute(plan);
        } catch (const std::exception& error) {
            platform::rethrowIfCancelled();
            // A removal that could not run must not read as a success.
            report.failures.push_back(error.what());
        }
        post([weak, report] {
            if (auto self = weak.lock()) self->handleRemovalResult(report);
        });
    });
}

void PelkoAgentViewModel::handleRemovalResult(const RemovalExecutionReport& report) {
    isDeleting = false;
    postBusy(false);
    // Any failure keeps the window open with an alert that lists up to six lines; only a run with
    // no failures closes it.
    if (report.failures.empty()) {
        if (onRequestClose) onRequestClose();
        return;
    }
    errorMessage = failureMessage(report.failures);
    showErrorAlert = true;
}

}  // namespace pelko::agent
