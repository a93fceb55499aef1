// AppRemovalPlanPreview: what will be done to clean up after one app, step by step, before anything is
// done; with RemovalOperationType and RemovalOperationPreview.
#pragma once

#include "models/AppCleanupMode.hpp"
#include "models/AppEntity.hpp"
#include "models/QuarantineSource.hpp"
#include "models/UninstallerCandidate.hpp"
#include "platform/base/EnumText.hpp"
#include "platform/json/Fwd.hpp"
#include "platform/url/URL.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelko {

enum class RemovalOperationType {
    openUninstaller,   ///< open the vendor's uninstaller
    moveToTrash,
    moveToQuarantine,  ///< move the items into a quarantine session
    deleteItems,       ///< delete the items permanently; its text is "delete"
    bootoutLaunchd,    ///< unload the launchd jobs defined by the listed property-list files
    terminateApp,      ///< quit the running application
};

const char* toString(RemovalOperationType value);
template <>
std::optional<RemovalOperationType> fromString<RemovalOperationType>(std::string_view text);
template <>
constexpr auto allCases<RemovalOperationType>() {
    return allCasesOf<RemovalOperationType, 6>();
}

/// One planned step.
struct RemovalOperationPreview {
    /// Sets `id` to "<type>|<paths>", the paths sorted (sortedJoinedPaths); `urls` keep their order.
    RemovalOperationPreview(RemovalOperationType type, std::vector<URL> urls, bool reversible, bool requiresAdmin,
                            std::optional<std::string> explanation);

    std::string id;  ///< stored and decoded as written, not recomputed when type or urls change
    RemovalOperationType type;
    std::vector<URL> urls;  ///< in the order given
    bool reversible;
    bool requiresAdmin;  ///< needs the privileged helper
    std::optional<std::string> explanation;  ///< localized sentence shown for the step

    bool operator==(const RemovalOperationPreview&) const = default;

    static RemovalOperationPreview decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

struct AppRemovalPlanPreview {
    AppCleanupMode mode = AppCleanupMode::cacheOnly;
    AppEntity app{};
    std::optional<UninstallerCandidate> recommendedUninstaller{};  ///< to run first; absent when none
    std::vector<RemovalOperationPreview> operations{};  ///< in the order listed for the user
    std::vector<std::string> warnings{};  ///< localized
    std::int64_t estimatedReclaimableAllocatedBytes = 0;  ///< 0 when no estimate is made
    std::optional<QuarantineSource> quarantineSource{};  ///< copied into the manifest of a quarantine made from the plan

    bool operator==(const AppRemovalPlanPreview&) const = default;

    static AppRemovalPlanPreview decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

}  // namespace pelko

template <>
struct std::hash<pelko::RemovalOperationPreview> {
    std::size_t operator()(const pelko::RemovalOperationPreview& op) const noexcept;
};
template <>
struct std::hash<pelko::AppRemovalPlanPreview> {
    std::size_t operator()(const pelko::AppRemovalPlanPreview& plan) const noexcept;
};
