// PelkoAgentAppSearchModel: the installed apps of "/Applications" and "~/Applications" for the
// menu-bar search: scanned once per run off the main queue, named from their Info.plist, sorted,
// their icons filled in later, filtered by the query.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Binding.hpp"
#include "platform/ui/Style.hpp"
#include "platform/ui/View.hpp"
#include "platform/url/URL.hpp"

namespace pelko::ui {
class WorkspaceServices;
}

namespace pelko::agent {

struct PelkoAgentCatalogApp {
    std::string id;  ///< the bundle's path
    std::string name;
    std::optional<std::string> bundleID;
    URL url;  ///< links resolved, standardized
    ui::Image icon;
    bool operator==(const PelkoAgentCatalogApp&) const = default;
};

struct PelkoAgentAppCatalogRecord {
    std::string name;
    std::optional<std::string> bundleID;
    URL url;
    bool operator==(const PelkoAgentAppCatalogRecord&) const = default;
};

/// Main thread only. Made through create(): background work holds it weakly.
class PelkoAgentAppSearchModel : public ui::ObservableObject,
                                 public std::enable_shared_from_this<PelkoAgentAppSearchModel> {
public:
    struct Environment {
        std::function<std::vector<PelkoAgentAppCatalogRecord>()> scan = [] { return scanCatalogRecords(); };
        ui::BackgroundRunner background = ui::detachedRunner();
        std::function<void(std::function<void()>)> postToMain = defaultPostToMain;
        /// None means the shared workspace.
        std::shared_ptr<ui::WorkspaceServices> workspace = nullptr;
    };

    static std::shared_ptr<PelkoAgentAppSearchModel> create();
    static std::shared_ptr<PelkoAgentAppSearchModel> create(Environment environment);
    ~PelkoAgentAppSearchModel() override;

    ui::Published<std::string> query{*this};
    ui::Published<std::vector<PelkoAgentCatalogApp>> apps{*this};
    ui::Published<bool> isLoading{*this, false};

    /// Starts the scan unless the catalog is loaded or loading; a scan that found nothing lets the
    /// next call try again.
    void loadCatalogIfNeeded();
    /// The apps whose name, identifier or path contains the trimmed query (ignoring case).
    std::vector<PelkoAgentCatalogApp> filteredApps() const;

    /// The app bundles below "/Applications" and the home's "Applications", never entering a
    /// bundle, each resolved bundle once, sorted by name (stable, ignoring case).
    static std::vector<PelkoAgentAppCatalogRecord> scanCatalogRecords();
    /// The same over the given roots; `onEntry` sees every entry the walk visits (tests).
    static std::vector<PelkoAgentAppCatalogRecord> scanCatalogRecords(
        const std::vector<std::string>& roots, const std::function<void(const std::string&)>& onEntry = {});

private:
    explicit PelkoAgentAppSearchModel(Environment environment);
    static void defaultPostToMain(std::function<void()> work);
    void hydrateIcons(const std::vector<PelkoAgentAppCatalogRecord>& records);

    Environment env_;
    std::shared_ptr<std::atomic<bool>> iconHydrationCancelled_;
};

}  // namespace pelko::agent
