// KernelExtensionService: the inventory of installed kernel extension bundles, with their sizes.
#pragma once

#include "models/SizeInfo.hpp"
#include "platform/base/EnumText.hpp"
#include "platform/json/Fwd.hpp"
#include "platform/url/URL.hpp"
#include "system/measurement/FileSizeCalculator.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko {

/// Where a kernel extension comes from. The scan never produces `unknown`; it exists for decoded data.
enum class KernelExtensionOrigin { macOS, thirdParty, unknown };

const char* toString(KernelExtensionOrigin origin);
template <>
std::optional<KernelExtensionOrigin> fromString<KernelExtensionOrigin>(std::string_view text);
/// "macOS" as it is; the other cases localized.
std::string displayTitle(KernelExtensionOrigin origin);

struct KernelExtensionInfo {
    std::string id;  ///< the bundle's path as found under its root (not resolved)
    std::string name;
    std::optional<std::string> bundleIdentifier;
    URL url;
    KernelExtensionOrigin origin = KernelExtensionOrigin::unknown;
    /// Absent for operating-system bundles and when the measurement failed or was cut short early.
    std::optional<SizeInfo> size{};

    bool operator==(const KernelExtensionInfo&) const = default;

    static KernelExtensionInfo decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

struct KernelExtensionScanResult {
    std::vector<KernelExtensionInfo> kernelExtensions;
    /// False when a root could not be read completely, a measurement was cut short or failed, the
    /// deadline passed or the task was cancelled.
    bool isComplete = true;

    bool operator==(const KernelExtensionScanResult&) const = default;
};

struct KernelExtensionScanRoots {
    URL libraryExtensions{"/Library/Extensions", true};
    URL stagedExtensions{"/Library/StagedExtensions", true};
    URL systemExtensions{"/System/Library/Extensions", true};

    bool operator==(const KernelExtensionScanRoots&) const = default;

    static const KernelExtensionScanRoots& defaultRoots();
};

struct KernelExtensionScanLimits {
    std::optional<std::int64_t> maxVisitedEntriesPerExtension;  ///< visit budget of each bundle's measurement
    std::optional<double> deadlineInterval;  ///< seconds the whole call may take; negative counts as 0

    bool operator==(const KernelExtensionScanLimits&) const = default;
};

/// Lists ".kext" bundles of "/Library/Extensions" (top level), "/Library/StagedExtensions" (any
/// depth, not inside another bundle) and, on request, "/System/Library/Extensions" (top level).
/// Third-party bundles are measured with the tree walk. Blocks the calling thread; never fails:
/// every obstacle only clears `isComplete`. Follows the calling task's cancellation.
struct KernelExtensionService {
    FileSizeCalculator fileSizeCalculator;
    KernelExtensionScanRoots roots = KernelExtensionScanRoots::defaultRoots();
    KernelExtensionScanLimits limits;

    /// The default roots and no limits.
    explicit KernelExtensionService(FileSizeCalculator calculator) : fileSizeCalculator(calculator) {}

    /// Sorted by name (localized, case-insensitive), then by path; each resolved place once.
    KernelExtensionScanResult installedKernelExtensionsResult(bool includeMacOS) const;
    std::vector<KernelExtensionInfo> installedKernelExtensions(bool includeMacOS) const;
};

}  // namespace pelko

template <>
struct std::hash<pelko::KernelExtensionInfo> {
    std::size_t operator()(const pelko::KernelExtensionInfo& info) const noexcept;
};
