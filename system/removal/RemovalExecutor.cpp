/*
 * Carries out an app removal plan and returns a report of what each step did, what failed, which
 * emptied folders were cleaned up and how many bytes deletion reclaimed. `execute` builds a fresh
 * `Run` for each call, and that `Run` holds all per-call state: results, failures, the quarantine
 * session and its manifest, and the items moved into it. `Run::run` first checks every affected
 * item with the protected-items guard and checks that the privileged helper is reachable when some
 * item will need it. Only then does it open a quarantine session. `buildSteps` orders the
 * operations: uninstallers, quitting and bootouts come first, then risky trash or delete items,
 * then everything else. Each step runs locally and falls back to the helper where the item
 * requires it, and the loop stops early after certain failures. At the end the manifest is written
 * one last time, moved items are put back if that write fails, and an empty session is removed.
 */
#include "system/removal/RemovalExecutor.hpp"

#include "platform/base/Bytes.hpp"
#include "platform/base/UUID.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/fs/Access.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/process/ChildProcess.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "platform/text/Folding.hpp"
#include "platform/text/Localized.hpp"
#include "platform/workspace/Trash.hpp"
#include "system/management/PelkoAgentSuppressionBus.hpp"
#include "system/measurement/EmptyFolderCleaner.hpp"
#include "system/measurement/FileSizeCalculator.hpp"
#include "system/removal/HelperBoolWaiter.hpp"
#include "system/removal/PelkoMarketingMutationSimulator.hpp"
#include "system/removal/QuarantinePermissions.hpp"
#include "system/removal/QuarantineStore.hpp"

#include <unistd.h>

#include <algorithm>
#include <set>

namespace pelko {

namespace {

using Type = RemovalOperationType;

// One operation to run as a single step; when `stopsPlanAfterFailure` is set, `run()` leaves its
// loop as soon as this step reports any failure.
struct ExecutionStep {
    RemovalOperationPreview operation;
    bool stopsPlanAfterFailure = false;
};

// Whether a helper call may be tried at all, with the text that explains why not when it may not.
struct Availability {
    bool canAttempt = false;
    std::optional<std::string> message{};
};

bool itemExists(const URL& url) { return fs::exists(url.path(), false); }

std::string standardizedPath(const URL& url) { return url.standardizedFileURL().path(); }

// Only the suffix is lowercased: "/Applications/Foo.APP" matches, but "/applications/Foo.app" does
// not, because the prefix check is case-sensitive.
bool isApplicationsApp(const std::string& standardized) {
    return standardized.starts_with("/Applications/") && text::lowercased(standardized).ends_with(".app");
}

/// An item the user may not remove alone: an app in /Applications, or one that is not deletable.
bool isRiskyItem(const URL& url) {
    const std::string path = standardizedPath(url);
    // A missing item is never risky, so it gets no stopping step and needs no helper.
    if (!fs::exists(path, false)) return false;
    return isApplicationsApp(path) || !fs::isDeletableFile(path);
}

// Sort key for stopping steps: "/System/…" gives 0, "/Library/…" gives 1, "/Applications/…" gives
// 2, and anything else gives 3.
int rank(const std::string& standardized) {
    if (standardized.starts_with("/System/")) return 0;
    if (standardized.starts_with("/Library/")) return 1;
    if (standardized.starts_with("/Applications/")) return 2;
    return 3;
}

/// The URLs that lie inside no folder listed beside them. The folder takes them with it; a step of
/// their own would find them gone, or empty the folder so that it is cleaned away before its own
/// step. Only an existing folder, not a link to one, holds what lies below its path.
std::vector<URL> outermostItems(const std::vector<URL>& urls) {
    // `lstat` does not follow links, so a symbolic link to a folder is not added here and holds
    // nothing below it.
    std::set<std::string> folders;
    for (const auto& url : urls) {
        const std::string path = standardizedPath(url);
        if (const auto status = fs::lstat(path); status && status->isDirectory()) folders.insert(path);
    }
    std::vector<URL> outermost;
    for (const auto& url : urls) {
        const std::string path = standardizedPath(url);
        bool inside = false;
        // Walks up the parents only, so a URL is never inside itself. For example, "/a/b/c" checks
        // "/a/b", then "/a", then "/", and the loop ends once the path is one character long. Two
        // equal URLs both stay.
        for (std::string folder = path; !inside && folder.size() > 1;) {
            folder = fs::deletingLastPathComponent(folder);
            inside = folders.contains(folder);
        }
        if (!inside) outermost.push_back(url);
    }
    return outermost;
}

// Copies the operation for a single URL. A bootout copy is always marked as needing admin.
RemovalOperationPreview oneURLCopy(const RemovalOperationPreview& op, const URL& url) {
    const bool admin = op.type == Type::bootoutLaunchd ? true : op.requiresAdmin;
    return RemovalOperationPreview(op.type, {url}, op.reversible, admin, op.explanation);
}

// The first URL of an operation that will need the helper. For admin trash or delete that is any
// existing item, for non-admin trash or delete only a risky one, and for admin bootouts any
// existing plist. Other operation types never need it.
std::optional<URL> helperRequiredItem(const RemovalOperationPreview& op) {
    switch (op.type) {
        case Type::moveToTrash:
        case Type::deleteItems:
            for (const auto& url : op.urls) {
                if (op.requiresAdmin ? itemExists(url) : isRiskyItem(url)) return url;
            }
            return std::nullopt;
        case Type::bootoutLaunchd:
            if (!op.requiresAdmin) return std::nullopt;
            for (const auto& url : op.urls) {
                if (itemExists(url)) return url;
            }
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

// Sorts steps into three buckets that are joined in order. `a` holds uninstallers, app quits and
// bootouts. `b` holds stopping trash and delete items. `c` holds quarantine steps and the
// remaining trash and delete items. As a result, a stopping item from a later operation still runs
// before a non-stopping item from an earlier one.
std::vector<ExecutionStep> buildSteps(const AppRemovalPlanPreview& plan) {
    std::vector<ExecutionStep> a, b, c;
    for (const auto& op : plan.operations) {
        switch (op.type) {
            case Type::openUninstaller:
            case Type::terminateApp:
                a.push_back({op, false});
                break;
            case Type::bootoutLaunchd:
                if (!op.requiresAdmin) {
                    a.push_back({op, false});
                } else {
                    // Each existing plist of an admin bootout becomes its own stopping step;
                    // missing ones are dropped without any message.
                    for (const auto& url : op.urls) {
                        if (itemExists(url)) a.push_back({oneURLCopy(op, url), true});
                    }
                }
                break;
            case Type::moveToQuarantine:
                // A quarantine operation stays one step over its outermost URLs. Missing items are
                // kept, so that `quarantine` reports them.
                c.push_back({RemovalOperationPreview(op.type, outermostItems(op.urls), op.reversible, op.requiresAdmin,
                                                     op.explanation),
                             false});
                break;
            case Type::moveToTrash:
            case Type::deleteItems: {
                std::vector<URL> candidates;
                for (const auto& url : outermostItems(op.urls)) {
                    // For admin operations, missing items are dropped here. For non-admin ones
                    // they are kept, so the handler reports them or, for delete, looks for them in
                    // quarantine.
                    if (!op.requiresAdmin || itemExists(url)) candidates.push_back(url);
                }
                std::vector<URL> stopping;
                for (const auto& url : candidates) {
                    // Every item of an admin operation stops the plan on failure; in a non-admin
                    // operation, only risky items do.
                    if (op.requiresAdmin || isRiskyItem(url)) stopping.push_back(url);
                }
                // By rank, then by path. For example, "/Library/X" (rank 1) comes before
                // "/Applications/Y.app" (rank 2), which comes before "/Users/u/Z" (rank 3). The
                // stable sort keeps duplicates in their listed order.
                std::stable_sort(stopping.begin(), stopping.end(), [](const URL& x, const URL& y) {
                    const auto px = standardizedPath(x), py = standardizedPath(y);
                    return rank(px) != rank(py) ? rank(px) < rank(py) : px < py;
                });
                std::set<std::string> stoppingPaths;
                for (const auto& url : stopping) {
                    stoppingPaths.insert(standardizedPath(url));
                    b.push_back({oneURLCopy(op, url), true});
                }
                // Candidates that were not made stopping steps run later, each as its own
                // non-stopping step.
                for (const auto& url : candidates) {
                    if (!stoppingPaths.contains(standardizedPath(url))) c.push_back({oneURLCopy(op, url), false});
                }
                break;
            }
        }
    }
    a.insert(a.end(), b.begin(), b.end());
    a.insert(a.end(), c.begin(), c.end());
    return a;
}

// Every URL that a mutating operation names, whole and without deduplication. Missing items are
// left out only for admin operations.
std::vector<URL> guardList(const AppRemovalPlanPreview& plan) {
    std::vector<URL> urls;
    for (const auto& op : plan.operations) {
        if (op.type == Type::openUninstaller || op.type == Type::terminateApp) continue;
        for (const auto& url : op.urls) {
            if (!op.requiresAdmin || itemExists(url)) urls.push_back(url);
        }
    }
    return urls;
}

/// What one quarantined item needs to be put back.
struct MovedItem {
    URL source;
    URL destination;
    std::optional<std::int64_t> permissions;
};

}  // namespace

// One execute() call's state.
struct RemovalExecutor::Run {
    const RemovalExecutor& executor;
    const RemovalExecutorCollaborators& c;
    const AppRemovalPlanPreview& plan;
    QuarantineManager quarantineManager{};
    EmptyFolderCleaner emptyFolderCleaner{};
    FileSizeCalculator fileSizeCalculator{};

    // One entry per step reached, including quarantine steps skipped for want of a session.
    std::vector<ExecutedOperationResult> results{};
    std::vector<std::string> failures{};
    // Folders removed after items went away; this may hold duplicates, which `report` drops.
    std::vector<std::string> cleanedPaths{};
    // Grows only in `deleteItems`, and only through a saturating add.
    std::int64_t reclaimedBytes = 0;
    // Set only when `run()` created a session directory. Quarantine steps are skipped while it is
    // empty, and `writeManifest` dereferences it.
    std::optional<URL> session{};
    // The session's manifest header, plus one entry for each item fully moved in and not yet put
    // back.
    QuarantineManifest manifest{};
    // Items moved into quarantine in move order; `putBackMoved` undoes them last first.
    std::vector<MovedItem> moved{};
    std::set<std::string> reportedStaying{};  ///< quarantine paths already reported as not put back

    // Helper availability.

    Availability pingHelper(bool plan) {
        auto waiter = std::make_shared<HelperBoolWaiter>();
        c.helperClient->helperInfo(pingTimeoutSeconds, [waiter](bool ok, auto, auto, std::optional<std::string> message) {
            waiter->finish(ok, std::move(message));
        });
        const auto outcome = waiter->wait(pingTimeoutSeconds);
        if (outcome.timedOut) c.helperClient->invalidateConnection();
        if (outcome.success) return {true, std::nullopt};
        // Only the preflight check gets a generic text. Otherwise the helper's own message,
        // possibly none, is passed on.
        if (plan && !outcome.message) return {false, text::localized("PelkoHelper isn’t responding.")};
        return {false, outcome.message};
    }

    // A service still awaiting approval fails at once. Outside preflight, an enabled service is
    // trusted without a ping. Preflight (`plan` = true) always pings.
    Availability availability(bool plan) {
        const auto status = c.helperStatus();
        if (status == platform::AppServiceStatus::requiresApproval) {
            return {false, text::localized("The helper was denied in System Settings. Allow it and try again.")};
        }
        if (!plan && status == platform::AppServiceStatus::enabled) return {true, std::nullopt};
        return pingHelper(plan);
    }

    // Scans the whole plan but keeps only the first item that needs the helper. The helper is
    // pinged only when such an item exists, and the failure text names that item.
    std::optional<std::string> preflightFailure() {
        std::optional<URL> first;
        for (const auto& op : plan.operations) {
            if (auto item = helperRequiredItem(op); item && !first) first = item;
        }
        if (!first) return std::nullopt;
        const auto a = availability(true);
        if (a.canAttempt) return std::nullopt;
        return helperRequiredDeleteMessage(first->path(), a.message);
    }

    enum class HelperCall { trash, remove, bootout };

    // Blocks until the helper replies or `helperCallTimeoutSeconds` passes. With no proxy the
    // waiter is finished at once with a failure, so the wait returns immediately. `domain` is used
    // only for bootout.
    HelperBoolWaiter::Outcome callHelper(HelperCall call, const std::string& path, const std::string& domain = {}) {
        auto waiter = std::make_shared<HelperBoolWaiter>();
        auto proxy = c.helperClient->helperProxy();
        if (!proxy) {
            waiter->finish(false, std::string("Helper connection unavailable"));
        } else {
            auto reply = [waiter](bool ok, std::optional<std::string> message) { waiter->finish(ok, std::move(message)); };
            switch (call) {
                case HelperCall::trash:
                    proxy->trashItem(path, static_cast<std::int32_t>(::getuid()), reply);
                    break;
                case HelperCall::remove:
                    proxy->removeItem(path, reply);
                    break;
                case HelperCall::bootout:
                    proxy->bootoutLaunchdJob(domain, path, reply);
                    break;
            }
        }
        auto outcome = waiter->wait(helperCallTimeoutSeconds);
        if (outcome.timedOut) c.helperClient->invalidateConnection();
        return outcome;
    }

    // Clean-up of emptied folders.

    void removeEmptyFolders(const URL& item, std::vector<URL> stops, std::vector<std::string>& cleaned) {
        for (auto& stop : cleanupStops(item)) stops.push_back(std::move(stop));
        for (const auto& folder : emptyFolderCleaner.removeEmptyAncestors(item, stops)) cleaned.push_back(folder.path());
    }

    // The quarantine manifest: written before each move and after it, so every moved item is listed.

    fs::Result<void> writeManifest(const std::vector<QuarantineEntry>& entries) {
        QuarantineManifest m = manifest;
        m.entries = entries;
        return quarantineManager.writeManifest(m, *session);
    }

    /// Puts every quarantined item back where it came from, with a text for each that stays: its
    /// entry stays in the manifest too. Earlier quarantine results no longer list the items put
    /// back and say so. Returns the original paths put back.
    std::set<std::string> putBackMoved(std::vector<std::string>& out) {
        std::set<std::string> putBack;
        std::vector<MovedItem> staying;
        // Reverse order undoes the latest move first. A failed item is inserted at the front of
        // `staying`, which keeps the failed items in their original move order in `moved`.
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            if (QuarantineManager::putBack(it->destination, it->source, it->permissions)) {
                putBack.insert(it->source.path());
                std::erase_if(manifest.entries,
                              [&](const QuarantineEntry& e) { return e.quarantinePath == it->destination.path(); });
            } else {
                // `reportedStaying` means an item that cannot be put back is reported once,
                // however often this runs in one call.
                if (reportedStaying.insert(it->destination.path()).second) {
                    out.push_back(text::localized("Couldn’t put back %@; it stays in %@",
                                                  {it->source.path(), it->destination.path()}));
                }
                staying.insert(staying.begin(), *it);
            }
        }
        moved = std::move(staying);
        // Quarantine results from earlier steps are corrected too, since their items may be among
        // those put back.
        for (auto& result : results) {
            if (result.type != Type::moveToQuarantine) continue;
            markPutBack(result, putBack);
        }
        return putBack;
    }

    /// Drops the items put back from a quarantine result, which then says where they went.
    static void markPutBack(ExecutedOperationResult& result, const std::set<std::string>& putBack) {
        std::vector<std::string> back;
        std::erase_if(result.urls, [&](const URL& url) {
            if (!putBack.contains(url.path())) return false;
            back.push_back(url.path());
            return true;
        });
        if (back.empty()) return;
        std::string list;
        // Joins the paths with ", ", for example "/a, /b".
        for (const auto& path : back) list += (list.empty() ? "" : ", ") + path;
        result.succeeded = false;
        if (!result.message) result.message = text::localized("Put back where it was: %@", {list});
    }

    // Step handlers.

    struct Outcome {
        ExecutedOperationResult result{};
        std::vector<std::string> failures{};
    };

    // The step succeeds only with no failures. Its message is the first failure, and all failures
    // are passed on to the report.
    Outcome finishOutcome(const RemovalOperationPreview& op, std::vector<URL> urls, std::vector<std::string> stepFailures) {
        Outcome o;
        o.result = ExecutedOperationResult{.type = op.type,
                                           .urls = std::move(urls),
                                           .succeeded = stepFailures.empty(),
                                           .message = stepFailures.empty() ? std::nullopt
                                                                           : std::optional<std::string>(stepFailures.front())};
        o.failures = std::move(stepFailures);
        return o;
    }

    Outcome openUninstaller(const RemovalOperationPreview& op) {
        // Only the first URL is opened. With no URLs the step fails, and the failure text names an
        // empty item.
        const bool opened = !op.urls.empty() && c.openURL(op.urls.front());
        Outcome o{ExecutedOperationResult{.type = op.type, .urls = op.urls, .succeeded = opened, .message = std::nullopt}, {}};
        if (!opened) {
            o.result.message = text::localized("Couldn’t open uninstaller.");
            o.failures.push_back(text::localized("Couldn’t open uninstaller: %@",
                                                 {op.urls.empty() ? std::string() : op.urls.front().lastPathComponent()}));
        }
        return o;
    }

    Outcome quitApp(const RemovalOperationPreview& op) {
        // Without a bundle ID nothing is terminated, and the step fails.
        const bool quit = plan.app.bundleID && c.processTerminator.terminate(*plan.app.bundleID);
        Outcome o{ExecutedOperationResult{.type = op.type, .urls = op.urls, .succeeded = quit, .message = std::nullopt}, {}};
        if (!quit) {
            o.result.message = text::localized("Couldn’t quit app.");
            o.failures.push_back(text::localized("Couldn’t quit app: %@", {plan.app.name}));
        }
        return o;
    }

    Outcome quarantine(const RemovalOperationPreview& op) {
        // Standardized so that the later descendant test against home compares like paths.
        const URL home = URL::folder(fs::homeDirectory()).standardizedFileURL();
        std::vector<URL> movedURLs;
        std::vector<std::string> stepFailures;
        for (const auto& url : op.urls) {
            const std::string path = url.path();
            auto status = fs::lstat(path);
            // `lstat` does not follow links, so a dangling link still counts as present and gets
            // quarantined.
            if (!status) {
                stepFailures.push_back(text::localized("Item no longer exists: %@", {path}));
                continue;
            }
            if (quarantineManager.touchesPelkoFiles(url)) {
                stepFailures.push_back(text::localized(
                    "Couldn’t quarantine %@: it is or holds Pelko’s own files, which stay where they are.", {path}));
                continue;
            }
            // Taken before the move, so that putting the item back or restoring it can reapply the
            // original permissions.
            const auto permissions = QuarantinePermissions::captureOriginalPermissions(url);
            const URL destination = QuarantineManager::quarantineDestination(url, *session, home);
            const auto failed = [&](const platform::Error& e) {
                stepFailures.push_back(text::localized("Move to Quarantine failed: %@: %@", {path, e.localizedDescription()}));
            };
            auto parent = fs::createDirectory(destination.deletingLastPathComponent().path(),
                                              fs::CreateDirectoryOptions{.withIntermediateDirectories = true, .mode = {}});
            if (!parent) {
                failed(parent.error());
                continue;
            }
            // Listed before it moves: a process ended mid-move leaves the item in a manifest.
            auto entries = manifest.entries;
            entries.push_back(QuarantineEntry{.originalPath = path,
                                              .quarantinePath = destination.path(),
                                              .size = std::nullopt,
                                              .isDirectory = status->isDirectory(),
                                              .originalPermissions = permissions});
            // If the manifest cannot be written, this step stops. Everything this run has moved
            // into quarantine so far is put back, including items from earlier steps. The URLs put
            // back are dropped from this step's list, and the remaining URLs are not tried and get
            // no message.
            if (auto written = writeManifest(entries); !written) {
                stepFailures.push_back(text::localized("Couldn’t write quarantine manifest: %@",
                                                       {written.error().localizedDescription()}));
                const auto putBack = putBackMoved(stepFailures);
                std::erase_if(movedURLs, [&](const URL& u) { return putBack.contains(u.path()); });
                // What stays is still listed: the manifest on disk is the last one written.
                (void)writeManifest(manifest.entries);
                break;
            }
            // Across volumes the entry also names the copy and the original just before the copy
            // goes in place, so that the original an ended process left can be told and removed.
            const fs::MoveOptions options{
                .replaceExisting = false,
                .beforePlacing = [&](const fs::MovedCopy& moved) {
                    // The mark is stored in the entry, and a failed write is returned to
                    // `fs::move`.
                    entries.back().moving = QuarantineManager::moveMark(moved);
                    return writeManifest(entries);
                },
            };
            // The manifest on disk already lists this item, so it is rewritten from
            // `manifest.entries`, which never gained the entry.
            if (auto m = fs::move(path, destination.path(), options); !m) {
                failed(m.error());
                (void)writeManifest(manifest.entries);
                continue;
            }
            // The move finished, so the interrupted-move mark is cleared before the entry is kept.
            entries.back().moving.reset();
            movedURLs.push_back(url);
            moved.push_back(MovedItem{url, destination, permissions});
            // Emptied folders are cleaned only for items under home, and never above home itself.
            if (fs::isSameOrDescendant(standardizedPath(url), home.path())) removeEmptyFolders(url, {home}, cleanedPaths);
            // Measured at the destination, since the source is gone.
            entries.back().size = fileSizeCalculator.resourceSize(destination, true, true);
            auto movedStatus = fs::lstat(destination.path());
            entries.back().isDirectory = movedStatus && movedStatus->isDirectory();
            (void)QuarantinePermissions::applyQuarantinePermissions(destination);
            // The local list becomes the manifest only now, so `manifest` lists only items fully
            // moved.
            manifest.entries = std::move(entries);
            (void)writeManifest(manifest.entries);  // the entry is listed already; this adds its size
        }
        return finishOutcome(op, std::move(movedURLs), std::move(stepFailures));
    }

    Outcome moveToTrash(const RemovalOperationPreview& op) {
        // Checked once, before any item. Because this is not a preflight check, an enabled helper
        // is assumed reachable without a ping.
        const auto a = availability(false);
        std::vector<URL> trashed;
        std::vector<std::string> stepFailures;
        for (const auto& url : op.urls) {
            const std::string path = url.path();
            if (!itemExists(url)) {
                stepFailures.push_back(text::localized("Item no longer exists: %@", {path}));
                continue;
            }
            const bool isApp = text::equalsCaseInsensitive(url.pathExtension(), "app");
            const std::vector<std::string> appName{url.lastPathComponent()};
            // The app's name is posted before the move; after a local move both the old and the
            // trashed URL are posted. A helper move posts only the old URL, because no new
            // location is returned.
            if (isApp) c.postSuppression({}, appName, suppressionSeconds);
            auto local = c.trashItem(path);
            if (local) {
                trashed.push_back(url);
                if (isApp) c.postSuppression({url, URL(*local, url.hasDirectoryPath())}, appName, suppressionSeconds);
                // The caller's stop is "/", and `cleanupStops` adds the folders that are kept.
                removeEmptyFolders(url, {URL::folder("/")}, cleanedPaths);
                continue;
            }
            // When the item does not qualify for the helper, the local error is final for this
            // item.
            if (!goesToHelper(op, url, local.error())) {
                stepFailures.push_back(
                    text::localized("Move to Trash failed: %@: %@", {path, local.error().localizedDescription()}));
                continue;
            }
            if (!a.canAttempt) {
                stepFailures.push_back(helperRequiredTrashMessage(path, a.message));
                continue;
            }
            const auto outcome = callHelper(HelperCall::trash, path);
            if (!outcome.success) {
                // The helper's own message is preferred; the local error is used only when the
                // helper gave none.
                stepFailures.push_back(
                    helperRequiredTrashMessage(path, outcome.message.value_or(local.error().localizedDescription())));
                continue;
            }
            trashed.push_back(url);
            if (isApp) c.postSuppression({url}, appName, suppressionSeconds);
            removeEmptyFolders(url, {URL::folder("/")}, cleanedPaths);
        }
        return finishOutcome(op, std::move(trashed), std::move(stepFailures));
    }

    // The helper is used for admin operations, for apps in /Applications, and after any permission
    // error, whatever the operation.
    static bool goesToHelper(const RemovalOperationPreview& op, const URL& url, const platform::Error& error) {
        return op.requiresAdmin || isApplicationsApp(standardizedPath(url)) || isPermissionError(error);
    }

    // Allocated bytes from the resource size are used when either its allocated or logical count
    // is nonzero. Otherwise only a real folder (not a link) is enumerated. Cancellation
    // propagates, and any other exception counts as 0.
    std::int64_t measureBeforeDeletion(const URL& url) {
        if (auto size = fileSizeCalculator.resourceSize(url, true, true);
            size && (size->allocatedBytes != 0 || size->logicalBytes != 0)) {
            return size->allocatedBytes;
        }
        auto status = fs::lstat(url.path());
        if (!status || status->isSymbolicLink() || !status->isDirectory()) return 0;
        try {
            return fileSizeCalculator
                .enumeratingDirectorySizeResult(URL::folder(url.path()),
                                                FileSizeCalculator::SizeOptions::everything())
                .size.allocatedBytes;
        } catch (const platform::CancellationError&) {
            throw;
        } catch (const std::exception&) {
            return 0;
        }
    }

    // Each size is measured before removal, because nothing is left to measure afterwards. Only
    // items actually deleted add to `bytes`.
    Outcome deleteItems(const RemovalOperationPreview& op, std::int64_t& bytes) {
        const auto a = availability(false);
        std::vector<URL> deleted, missing;
        std::vector<std::string> stepFailures;
        for (const auto& url : op.urls) {
            const std::string path = url.path();
            // A missing item may already sit in a quarantine session; these are handled after the
            // loop instead of being reported.
            if (!itemExists(url)) {
                missing.push_back(url);
                continue;
            }
            const std::int64_t size = measureBeforeDeletion(url);
            auto local = fs::removeAll(path);
            if (!local) {
                if (!goesToHelper(op, url, local.error())) {
                    stepFailures.push_back(text::localized("Delete failed: %@: %@", {path, local.error().localizedDescription()}));
                    continue;
                }
                if (!a.canAttempt) {
                    stepFailures.push_back(helperRequiredDeleteMessage(path, a.message));
                    continue;
                }
                const auto outcome = callHelper(HelperCall::remove, path);
                if (!outcome.success) {
                    stepFailures.push_back(
                        helperRequiredDeleteMessage(path, outcome.message.value_or(local.error().localizedDescription())));
                    continue;
                }
            }
            deleted.push_back(url);
            bytes = pelko::satAdd(bytes, size);
            removeEmptyFolders(url, {URL::folder("/")}, cleanedPaths);
        }
        if (!missing.empty()) deleteQuarantinedItems(missing, stepFailures);
        return finishOutcome(op, std::move(deleted), std::move(stepFailures));
    }

    // Deletes the quarantined copies of the given original paths across every session on disk, not
    // only this run's session. Each session is guarded, cleared and its manifest rewritten on its
    // own, so a blocked or failing session does not stop the others.
    void deleteQuarantinedItems(const std::vector<URL>& missing, std::vector<std::string>& stepFailures) {
        std::set<std::string> paths;
        for (const auto& url : missing) paths.insert(standardizedPath(url));
        for (const auto& s : QuarantineStore().listSessions()) {
            const auto& entries = s.manifest.entries;
            // What the session still holds once this is done: the entries not asked for, the ones
            // refused and the ones whose item could not be deleted, in manifest order.
            std::vector<bool> stays(entries.size(), true);
            std::vector<std::size_t> usable;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (!paths.contains(entries[i].originalPath)) continue;
                // A manifest is outside input: its paths are checked before anything acts on them.
                if (auto refusal = quarantineManager.entryRefusal(entries[i], s.url)) {
                    stepFailures.push_back(std::move(*refusal));
                } else {
                    usable.push_back(i);
                    stays[i] = false;
                }
            }
            if (usable.empty()) continue;
            // True only when every entry of the session was asked for and accepted. The session
            // folder itself is then also shown to the guard, since it is about to go.
            const bool emptied = std::none_of(stays.begin(), stays.end(), [](bool b) { return b; });
            std::vector<URL> targets;
            for (const auto i : usable) {
                const auto& entry = entries[i];
                if (fs::exists(entry.quarantinePath, false)) targets.push_back(URL(entry.quarantinePath, entry.isDirectory));
            }
            if (emptied) targets.push_back(s.url);
            const auto validation = c.protectedMutationGuard.validate(targets);
            // A blocked session is left wholly untouched: no item is deleted and its manifest is
            // unchanged.
            if (validation.isBlocked()) {
                stepFailures.push_back(ProtectedItemsMutationGuard::failureMessage(validation));
                continue;
            }
            // Loosened first, so that `removeAll` can delete items whose permissions were
            // tightened on entry.
            QuarantinePermissions::relaxPermissionsRecursively(s.url);
            for (const auto i : usable) {
                const auto& entry = entries[i];
                // An entry whose copy is already gone is dropped from the manifest without a
                // message.
                if (!fs::exists(entry.quarantinePath, false)) continue;
                if (auto removed = fs::removeAll(entry.quarantinePath); !removed) {
                    stepFailures.push_back(text::localized("Failed to delete quarantine: %@: %@",
                                                           {entry.originalPath, removed.error().localizedDescription()}));
                    // Its item, or what is left of it, is still there: listed, it can be restored
                    // or deleted again.
                    stays[i] = true;
                }
            }
            QuarantineManifest rewritten = s.manifest;
            rewritten.entries.clear();
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (stays[i]) rewritten.entries.push_back(entries[i]);
            }
            if (rewritten.entries.empty()) {
                // An emptied session is removed. If that succeeds there is no manifest left to
                // write.
                auto removed = QuarantineManager::removeSessionIfEmpty(s.url);
                if (removed) continue;
                stepFailures.push_back(text::localized("Couldn’t remove quarantine session: %@: %@",
                                                       {s.manifest.appName, removed.error().localizedDescription()}));
                // The folder stays (something it holds is listed nowhere): its manifest must not go
                // on listing the items just deleted, or a restore would miss them.
            }
            if (auto written = quarantineManager.writeManifest(rewritten, s.url); !written) {
                stepFailures.push_back(text::localized("Couldn’t update quarantine manifest: %@: %@",
                                                       {s.manifest.appName, written.error().localizedDescription()}));
            }
        }
    }

    // Every URL is tried even after a failure. Admin URLs go through the helper, and availability
    // is checked again for each one. The result lists all URLs, whether they failed or not.
    Outcome bootout(const RemovalOperationPreview& op) {
        std::vector<std::string> stepFailures;
        for (const auto& url : op.urls) {
            const std::string domain = LaunchdClient::domainFor(url);
            if (op.requiresAdmin) {
                const auto a = availability(false);
                if (!a.canAttempt) {
                    stepFailures.push_back(helperRequiredDeleteMessage(url.path(), a.message));
                    continue;
                }
                const auto outcome = callHelper(HelperCall::bootout, url.path(), domain);
                if (!outcome.success) stepFailures.push_back(outcome.message.value_or("Helper bootout failed: " + url.path()));
                continue;
            }
            const auto result = c.launchdClient.bootout(url);
            if (!result.success) {
                stepFailures.push_back(result.message && !result.message->empty() ? *result.message
                                                                                  : "bootout failed: " + url.path());
            }
        }
        return finishOutcome(op, op.urls, std::move(stepFailures));
    }

    // The plan.

    RemovalExecutionReport report(std::chrono::system_clock::time_point startedAt) {
        // Removes duplicate paths; the report lists them in the set's sorted order.
        std::set<std::string> unique(cleanedPaths.begin(), cleanedPaths.end());
        return RemovalExecutionReport{.plan = plan,
                                      .startedAt = startedAt,
                                      .finishedAt = std::chrono::system_clock::now(),
                                      .results = std::move(results),
                                      .failures = std::move(failures),
                                      .cleanedPaths = {unique.begin(), unique.end()},
                                      .reclaimedBytes = reclaimedBytes};
    }

    // Nothing is changed unless the guard allows every listed item and the helper preflight
    // passes; otherwise the report carries a single failure.
    RemovalExecutionReport run() {
        const auto startedAt = std::chrono::system_clock::now();
        const auto validation = c.protectedMutationGuard.validate(guardList(plan));
        if (validation.isBlocked()) {
            failures.push_back(ProtectedItemsMutationGuard::failureMessage(validation));
            return report(startedAt);
        }
        if (auto refusal = preflightFailure()) {
            failures.push_back(std::move(*refusal));
            return report(startedAt);
        }
        const bool quarantines = std::any_of(plan.operations.begin(), plan.operations.end(),
                                             [](const auto& op) { return op.type == Type::moveToQuarantine; });
        if (quarantines) {
            // Interrupted moves are finished before the new session is made. If making the session
            // fails, the run goes on, and each quarantine step is then recorded as skipped.
            QuarantineStore().finishInterruptedMoves();
            if (auto made = quarantineManager.createSessionDirectory(plan); made) {
                session = *made;
                manifest = QuarantineManifest{.id = platform::UUID().uuidString(),
                                              .appName = plan.app.name,
                                              .appBundleID = plan.app.bundleID,
                                              .mode = plan.mode,
                                              .source = plan.quarantineSource,
                                              .createdAt = std::chrono::system_clock::now(),
                                              .entries = {}};
            } else {
                failures.push_back(text::localized("Couldn’t create quarantine: %@", {made.error().localizedDescription()}));
            }
        }

        for (const auto& step : buildSteps(plan)) {
            const auto& op = step.operation;
            if (op.type == Type::moveToQuarantine && !session) {
                results.push_back(ExecutedOperationResult{.type = op.type,
                                                          .urls = {},
                                                          .succeeded = false,
                                                          .message = text::localized("Quarantine unavailable.")});
                failures.push_back(text::localized("Quarantine unavailable: skipped operation."));
                continue;
            }
            Outcome outcome;
            switch (op.type) {
                case Type::openUninstaller: outcome = openUninstaller(op); break;
                case Type::terminateApp: outcome = quitApp(op); break;
                case Type::moveToQuarantine: outcome = quarantine(op); break;
                case Type::moveToTrash: outcome = moveToTrash(op); break;
                case Type::deleteItems: outcome = deleteItems(op, reclaimedBytes); break;
                case Type::bootoutLaunchd: outcome = bootout(op); break;
            }
            results.push_back(std::move(outcome.result));
            const bool failed = !outcome.failures.empty();
            const bool helperRequired = std::any_of(outcome.failures.begin(), outcome.failures.end(), [](const auto& f) {
                return std::string_view(f).starts_with(helperRequiredMarker);
            });
            failures.insert(failures.end(), outcome.failures.begin(), outcome.failures.end());
            // The plan stops after a stopping step fails, or after any step reports a failure
            // starting with `helperRequiredMarker`; later steps are not run or reported.
            if ((step.stopsPlanAfterFailure && failed) || helperRequired) break;
        }

        if (session) {
            if (!manifest.entries.empty()) {
                // The final write stamps `createdAt` with the end time.
                manifest.createdAt = std::chrono::system_clock::now();
                if (auto written = quarantineManager.writeManifest(manifest, *session); !written) {
                    failures.push_back(text::localized("Couldn’t write quarantine manifest: %@",
                                                       {written.error().localizedDescription()}));
                    // The manifest on disk may not say all: put the items back instead, and list
                    // again those that stay.
                    putBackMoved(failures);
                    if (!manifest.entries.empty()) (void)writeManifest(manifest.entries);
                }
            }
            // Whatever happened above, a session still holding an item stays.
            if (manifest.entries.empty()) (void)QuarantineManager::removeSessionIfEmpty(*session);
        }
        return report(startedAt);
    }
};

// Folders at which empty-folder cleanup must stop. These are home, ~/Library and "/", plus every
// direct child of those or of "/Library". For example, for ~/Library/Caches/X/f the stops are
// ~/Library/Caches, ~/Library, home, home's parent and "/", but not ~/Library/Caches/X.
std::vector<URL> RemovalExecutor::cleanupStops(const URL& item) {
    const std::string home = fs::standardizePath(fs::homeDirectory());
    const std::string library = fs::appendingPathComponent(home, "Library");
    const std::set<std::string> roots{home, library, "/"};
    const std::set<std::string> parentsOfKept{home, library, "/", "/Library"};
    std::vector<URL> stops;
    for (std::string folder = fs::deletingLastPathComponent(standardizedPath(item));; folder = fs::deletingLastPathComponent(folder)) {
        if (roots.contains(folder) || parentsOfKept.contains(fs::deletingLastPathComponent(folder))) {
            stops.push_back(URL::folder(folder));
        }
        // Tested after the push, so "/" is always checked and then ends the walk.
        if (folder == "/") break;
    }
    return stops;
}

bool RemovalExecutorCollaborators::openWithWorkspace(const URL& url) {
    // Opening an app starts its executable, as the workspace layer does here.
    auto bundle = platform::Bundle::open(url);
    if (!bundle) return false;
    auto executable = bundle->executableURL();
    if (!executable || !fs::isExecutableFile(executable->path())) return false;
    // No arguments are passed and every standard stream uses the null device. Only a successful
    // launch is reported, not whether the app stays running.
    auto launched = platform::ChildProcess::launch(platform::LaunchOptions{.executable = executable->path(),
                                                                           .arguments = {},
                                                                           .environment = std::nullopt,
                                                                           .standardInput = platform::StandardInput::nullDevice,
                                                                           .standardOutput = platform::StandardOutput::nullDevice(),
                                                                           .standardError = platform::StandardOutput::nullDevice()});
    return launched.ok();
}

// On success this returns the item's new path, which `moveToTrash` uses to post the trashed URL.
fs::Result<std::string> RemovalExecutorCollaborators::defaultTrashItem(std::string_view macPath) {
    return platform::trashItem(macPath);
}

void RemovalExecutorCollaborators::defaultPostSuppression(const std::vector<URL>& urls,
                                                          const std::vector<std::string>& names, double seconds) {
    PelkoAgentSuppressionBus::post(urls, names, seconds);
}

RemovalExecutionReport RemovalExecutor::execute(const AppRemovalPlanPreview& plan) const {
    // While the simulator is active, its report is returned and nothing on disk is touched.
    if (PelkoMarketingMutationSimulator::isActive()) return PelkoMarketingMutationSimulator::removalReport(plan);
    // A new `Run` per call, so no results, failures or session state carry over between calls.
    Run run{*this, c_, plan};
    return run.run();
}

}  // namespace pelko
