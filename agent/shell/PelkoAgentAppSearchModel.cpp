/*
 * Builds the searchable app catalog in two background passes. scanCatalogRecords walks the roots
 * for ".app" bundles, resolves and deduplicates them, and sorts them by name. loadCatalogIfNeeded
 * runs that scan off the main queue and publishes the records as apps with a generic icon. It then
 * calls hydrateIcons, which fetches real icons in the background and patches them in by path. Each
 * icon pass carries its own shared cancel flag and reaches the model only through a weak pointer.
 * filteredApps reads the published query and apps on the main thread.
 */
#include "agent/shell/PelkoAgentAppSearchModel.hpp"

#include "agent/inspection/GenericIcons.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/fs/DirectoryEnumerator.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/Root.hpp"
#include "platform/runtime/EventLoop.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/Comparison.hpp"
#include "platform/text/Folding.hpp"
#include "platform/ui/WorkspaceServices.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <set>

namespace pelko::agent {

void PelkoAgentAppSearchModel::defaultPostToMain(std::function<void()> work) { platform::postToMain(std::move(work)); }

std::shared_ptr<PelkoAgentAppSearchModel> PelkoAgentAppSearchModel::create() { return create(Environment{}); }

std::shared_ptr<PelkoAgentAppSearchModel> PelkoAgentAppSearchModel::create(Environment environment) {
    // The constructor is private, so the object is built with new inside a shared_ptr; that lets
    // weak_from_this work in the background jobs.
    return std::shared_ptr<PelkoAgentAppSearchModel>(new PelkoAgentAppSearchModel(std::move(environment)));
}

PelkoAgentAppSearchModel::PelkoAgentAppSearchModel(Environment environment) : env_(std::move(environment)) {}

PelkoAgentAppSearchModel::~PelkoAgentAppSearchModel() {
    // Setting the current cancel flag makes an icon result that is already posted return before
    // touching anything.
    if (iconHydrationCancelled_) iconHydrationCancelled_->store(true);
}

std::vector<PelkoAgentAppCatalogRecord> PelkoAgentAppSearchModel::scanCatalogRecords() {
    return scanCatalogRecords({"/Applications", fs::appendingPathComponent(fs::homeDirectory(), "Applications")});
}

std::vector<PelkoAgentAppCatalogRecord> PelkoAgentAppSearchModel::scanCatalogRecords(
    const std::vector<std::string>& roots, const std::function<void(const std::string&)>& onEntry) {
    std::set<std::string> seen;
    std::vector<PelkoAgentAppCatalogRecord> records;
    for (const auto& root : roots) {
        if (!fs::exists(root)) continue;
        // The walk recurses, skips hidden entries and does not enter package contents.
        fs::DirectoryEnumerator walk(root, {.recursive = true, .skipsHiddenFiles = true, .skipsPackageDescendants = true});
        while (const auto* entry = walk.next()) {
            // onEntry runs before the extension test, so it sees every visited entry and not only
            // bundles.
            if (onEntry) onEntry(entry->path);
            if (text::lowercased(fs::pathExtension(entry->name)) != "app") continue;
            // Once a bundle is found, nothing below it is walked, so apps nested inside another
            // app are not listed separately.
            walk.skipDescendants();
            const URL resolved = URL::folder(entry->path).resolvingSymlinksInPath().standardizedFileURL();
            // Deduplication is by resolved path, so a link in the home's Applications that points
            // at a bundle in "/Applications" is listed once, under the first root that reached it.
            if (!seen.insert(resolved.path()).second) continue;
            // The name starts as the folder name and is replaced by the display name and
            // identifier only when the bundle opens.
            PelkoAgentAppCatalogRecord record{.name = platform::Bundle::folderName(resolved.path()),
                                              .bundleID = std::nullopt,
                                              .url = resolved};
            if (auto bundle = platform::Bundle::open(resolved)) {
                record.name = bundle->name(platform::BundleNamePreference::displayName);
                record.bundleID = bundle->bundleIdentifier();
            }
            records.push_back(std::move(record));
        }
    }
    // The sort is stable, so names equal apart from case keep their scan order, meaning root order
    // and then walk order.
    std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
        return text::localizedCaseInsensitiveCompare(a.name, b.name) == text::ComparisonResult::orderedAscending;
    });
    return records;
}

void PelkoAgentAppSearchModel::loadCatalogIfNeeded() {
    // An empty result leaves apps empty and isLoading false, so the next call scans again.
    if (!apps->empty() || isLoading.get()) return;
    isLoading = true;
    std::weak_ptr<PelkoAgentAppSearchModel> weak = weak_from_this();
    // The scan and post functions are copied so the background job never reads env_ through the
    // model.
    auto scan = env_.scan;
    auto post = env_.postToMain;
    env_.background([weak, scan, post] {
        auto records = scan();
        post([weak, records = std::move(records)] {
            auto self = weak.lock();
            if (!self) return;
            std::vector<PelkoAgentCatalogApp> loaded;
            for (const auto& r : records) {
                loaded.push_back(PelkoAgentCatalogApp{
                    .id = r.url.path(), .name = r.name, .bundleID = r.bundleID, .url = r.url, .icon = genericApplicationIcon()});
            }
            self->apps = std::move(loaded);
            self->isLoading = false;
            self->hydrateIcons(records);
        });
    });
}

void PelkoAgentAppSearchModel::hydrateIcons(const std::vector<PelkoAgentAppCatalogRecord>& records) {
    // A newer pass cancels the older one and takes a fresh flag, so only the latest pass can write
    // icons.
    if (iconHydrationCancelled_) iconHydrationCancelled_->store(true);
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    iconHydrationCancelled_ = cancelled;
    std::weak_ptr<PelkoAgentAppSearchModel> weak = weak_from_this();
    auto post = env_.postToMain;
    auto services = env_.workspace ? env_.workspace : ui::WorkspaceServices::shared();
    env_.background([weak, post, services, cancelled, records] {
        std::map<std::string, ui::Image> icons;
        // Icons are keyed by path, the same key the published apps carry.
        for (const auto& r : records) icons[r.url.path()] = services->iconForFile(r.url.path());
        post([weak, cancelled, icons = std::move(icons)] {
            // The cancel flag is checked before the weak lock, so a cancelled pass is dropped even
            // while the model lives.
            if (cancelled->load()) return;
            auto self = weak.lock();
            if (!self) return;
            // A copy is patched and assigned back whole, so the published value changes once; apps
            // with no matching path keep their current icon.
            auto updated = self->apps.get();
            for (auto& app : updated)
                if (auto it = icons.find(app.url.path()); it != icons.end()) app.icon = it->second;
            self->apps = std::move(updated);
        });
    });
}

std::vector<PelkoAgentCatalogApp> PelkoAgentAppSearchModel::filteredApps() const {
    // A query of only spaces trims to empty and returns every app unfiltered.
    const std::string needle = text::trimmed(query.get());
    if (needle.empty()) return apps.get();
    std::vector<PelkoAgentCatalogApp> out;
    for (const auto& app : apps.get()) {
        // A query such as " safari " trims to "safari" and matches an app named "Safari", one
        // whose identifier contains it, or the path "/Applications/Safari.app".
        if (text::localizedCaseInsensitiveContains(app.name, needle) ||
            (app.bundleID && text::localizedCaseInsensitiveContains(*app.bundleID, needle)) ||
            text::localizedCaseInsensitiveContains(app.url.path(), needle)) {
            out.push_back(app);
        }
    }
    return out;
}

}  // namespace pelko::agent
