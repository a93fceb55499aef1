/*
 * Lists kernel extension bundles from two third-party roots and, optionally, the system root. Each
 * entry gets its bundle identifier and name, and third-party ones also get a measured size. Each
 * step checks cancellation and a shared deadline. A step that stops early or meets an error still
 * returns what it found, marked incomplete through InternalScan; installedKernelExtensionsResult
 * ANDs those flags into one. Entries are made unique by their symlink-resolved path and sorted by
 * name, then path. The origin enum's text names and the JSON coding of KernelExtensionInfo are
 * here too.
 */
#include "system/scanners/KernelExtensionService.hpp"

#include "platform/base/Everlasting.hpp"
#include "platform/base/Hash.hpp"
#include "platform/base/StringSet.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/fs/DirectoryEnumerator.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/json/Coding.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/text/Comparison.hpp"
#include "platform/text/Folding.hpp"
#include "platform/text/Localized.hpp"

#include <errno.h>

#include <algorithm>
#include <chrono>
#include <unordered_set>

namespace pelko {

namespace {

using Deadline = std::optional<FileSizeCalculator::Deadline>;

/// Entries between two progress reports of a bundle's walk; nobody listens, so it only keeps the
/// walk from building reports it would throw away.
constexpr std::int64_t measurementProgressInterval = 262144;

/// A value and whether producing it met no obstacle.
template <class T>
struct InternalScan {
    T value;
    // Starts true. Each obstacle can only clear it; nothing sets it back.
    bool isComplete = true;
};

// With no deadline this is never reached; otherwise it is reached once the clock equals or passes
// it.
bool deadlineReached(const Deadline& deadline) {
    return deadline && std::chrono::steady_clock::now() >= *deadline;
}

bool shouldStop(const Deadline& deadline) { return platform::isCurrentTaskCancelled() || deadlineReached(deadline); }

// Case-insensitive, so "Foo.KEXT" counts as well as "Foo.kext".
bool hasKextExtension(std::string_view path) { return text::lowercased(fs::pathExtension(path)) == "kext"; }

/// The ".kext" folders directly in the root (recursive false) or anywhere below it, never inside
/// another bundle. Links are not followed.
InternalScan<std::vector<URL>> kernelExtensionBundles(const URL& root, bool recursive, const Deadline& deadline) {
    InternalScan<std::vector<URL>> found;
    // A stop before any listing gives an empty, incomplete result.
    if (shouldStop(deadline)) return {{}, false};

    if (!recursive) {
        // In a flat scan, an unreadable root makes the result empty and incomplete.
        auto names = fs::listDirectory(root.path());
        if (!names) return {{}, false};
        for (const auto& name : *names) {
            if (!hasKextExtension(name)) continue;
            if (shouldStop(deadline)) {
                found.isComplete = false;
                break;
            }
            const std::string path = fs::appendingPathComponent(root.path(), name);
            // lstat, not stat, so a link named "x.kext" is skipped even when it points at a
            // folder. A failed lstat marks the result incomplete, but the other names are still
            // checked.
            auto status = fs::lstat(path);
            if (!status) {
                found.isComplete = false;
                continue;
            }
            if (!status->isDirectory()) continue;  // links and plain files
            found.value.push_back(URL::folder(path));
        }
        return found;
    }

    bool enumerationFailed = false;
    // Hidden entries and package contents are walked too. The error handler only records that an
    // error happened, which marks the result incomplete below.
    fs::DirectoryEnumerator enumerator(root.path(), {.recursive = true,
                                                     .skipsHiddenFiles = false,
                                                     .skipsPackageDescendants = false,
                                                     .errorHandler = [&](const std::string&, const platform::Error&) {
                                                         enumerationFailed = true;
                                                         return true;
                                                     }});
    while (const auto* entry = enumerator.next()) {
        if (shouldStop(deadline)) {
            found.isComplete = false;
            break;
        }
        // The name is tested before asking for status, so entries without the extension cost no
        // status lookup.
        if (!hasKextExtension(entry->path)) continue;
        auto status = enumerator.status();
        if (!status) {
            found.isComplete = false;
            continue;
        }
        if (!status->isDirectory()) continue;
        // Plug-ins inside a bundle are part of it, not extensions of their own.
        enumerator.skipDescendants();
        found.value.push_back(URL::folder(entry->path));
    }
    // An error seen by the handler or one the enumerator kept marks the result incomplete, though
    // the bundles found still count.
    if (enumerationFailed || enumerator.hadError()) found.isComplete = false;
    return found;
}

InternalScan<KernelExtensionInfo> kernelExtensionInfo(const FileSizeCalculator& calculator,
                                                      const KernelExtensionScanLimits& limits, const URL& bundle,
                                                      KernelExtensionOrigin origin, const Deadline& deadline) {
    KernelExtensionInfo info;
    // The bundle's path is its id.
    info.id = bundle.path();
    info.url = bundle;
    info.origin = origin;

    // A bundle that cannot be opened is still listed, under its folder name and without an
    // identifier.
    if (const auto opened = platform::Bundle::open(bundle, platform::Bundle::Layout::contentsOnly)) {
        info.bundleIdentifier = opened->bundleIdentifier();
        info.name = opened->name(platform::BundleNamePreference::displayName);
    } else {
        info.name = platform::Bundle::folderName(bundle.path());
    }

    // Only third-party bundles are measured; macOS ones are complete without a size.
    if (origin != KernelExtensionOrigin::thirdParty) return {std::move(info), true};
    if (shouldStop(deadline)) return {std::move(info), false};

    FileSizeCalculator::FileIdentitySet seenHardlinks;  // hard links count once per bundle, not across bundles
    try {
        // The walk is bounded by maxVisitedEntriesPerExtension and the deadline;
        // measured.isComplete reports whether either cut it short. The measured size is stored
        // either way.
        const auto measured = calculator.posixDirectorySizeResult(
            bundle, seenHardlinks,
            {.excluding = {},
             .includeHidden = true,
             .maxVisitedEntries = limits.maxVisitedEntriesPerExtension,
             .deadline = deadline,
             .progressIntervalEntries = measurementProgressInterval,
             .onProgress = {}});
        info.size = measured.size;
        return {std::move(info), measured.isComplete};
    } catch (const platform::CancellationError&) {
        // A cancelled task leaves the size unknown, as an unmeasurable bundle does; the listing goes on.
        return {std::move(info), false};
    } catch (...) {
        return {std::move(info), false};  // an unmeasurable bundle: the size stays unknown
    }
}

InternalScan<std::vector<KernelExtensionInfo>> scanRoot(const KernelExtensionService& service, const URL& root,
                                                        KernelExtensionOrigin origin, bool recursive,
                                                        const Deadline& deadline) {
    if (platform::isCurrentTaskCancelled()) return {{}, false};
    // For example, a missing root (ENOENT) gives an empty, complete result, while a permission
    // error gives an empty, incomplete one.
    if (auto status = fs::lstat(root.path()); !status) {
        const int code = status.errorCode();
        // A root that is not there holds no extensions; anything else is an obstacle.
        return {{}, code == ENOENT || code == ENOTDIR};
    }

    auto bundles = kernelExtensionBundles(root, recursive, deadline);
    // Starts with the bundle search's completeness; each description can only lower it.
    InternalScan<std::vector<KernelExtensionInfo>> scanned{{}, bundles.isComplete};
    for (const auto& bundle : bundles.value) {
        // After a stop, the remaining bundles are dropped rather than listed without details.
        if (shouldStop(deadline)) {
            scanned.isComplete = false;
            break;
        }
        auto described = kernelExtensionInfo(service.fileSizeCalculator, service.limits, bundle, origin, deadline);
        scanned.isComplete = scanned.isComplete && described.isComplete;
        scanned.value.push_back(std::move(described.value));
    }
    return scanned;
}

}  // namespace

// These are the same three texts fromString reads.
const char* toString(KernelExtensionOrigin origin) {
    switch (origin) {
        case KernelExtensionOrigin::macOS: return "macOS";
        case KernelExtensionOrigin::thirdParty: return "thirdParty";
        case KernelExtensionOrigin::unknown: return "unknown";
    }
    // Reached only for a value outside the three enumerators.
    return "unknown";
}

template <>
std::optional<KernelExtensionOrigin> fromString<KernelExtensionOrigin>(std::string_view text) {
    return caseNamed<KernelExtensionOrigin, 3>({"macOS", "thirdParty", "unknown"}, text);
}

// "macOS" is returned untranslated; the other two titles go through localization.
std::string displayTitle(KernelExtensionOrigin origin) {
    switch (origin) {
        case KernelExtensionOrigin::macOS: return "macOS";
        case KernelExtensionOrigin::thirdParty: return text::localized("Third-party");
        case KernelExtensionOrigin::unknown: return text::localized("Unknown");
    }
    return text::localized("Unknown");
}

// bundleIdentifier and size are optional, matching encode's optional fields, so a bundle that
// could not be opened or was not measured decodes again.
KernelExtensionInfo KernelExtensionInfo::decode(const json::Object& r) {
    return KernelExtensionInfo{
        .id = r.required<std::string>("id"),
        .name = r.required<std::string>("name"),
        .bundleIdentifier = r.optional<std::string>("bundleIdentifier"),
        .url = r.required<URL>("url"),
        .origin = r.required<KernelExtensionOrigin>("origin"),
        .size = r.optional<SizeInfo>("size"),
    };
}

void KernelExtensionInfo::encode(json::ObjectWriter& w) const {
    w.field("id", id);
    w.field("name", name);
    w.optional("bundleIdentifier", bundleIdentifier);
    w.field("url", url);
    w.field("origin", origin);
    w.optional("size", size);
}

const KernelExtensionScanRoots& KernelExtensionScanRoots::defaultRoots() {
    static const platform::Everlasting<KernelExtensionScanRoots> roots;
    return *roots;
}

KernelExtensionScanResult KernelExtensionService::installedKernelExtensionsResult(bool includeMacOS) const {
    // No interval means no deadline. A negative interval is treated as zero, so the deadline has
    // already passed, and any root that exists comes back empty and incomplete.
    Deadline deadline;
    if (limits.deadlineInterval) {
        const double interval = *limits.deadlineInterval < 0 ? 0 : *limits.deadlineInterval;
        deadline = std::chrono::steady_clock::now() + platform::secondsToDuration(interval);
    }

    std::vector<KernelExtensionInfo> all;
    bool isComplete = true;
    const auto addRoot = [&](const URL& root, KernelExtensionOrigin origin, bool recursive) {
        auto scanned = scanRoot(*this, root, origin, recursive, deadline);
        isComplete = isComplete && scanned.isComplete;
        for (auto& info : scanned.value) all.push_back(std::move(info));
    };
    // Root order decides which duplicate survives: library extensions, then staged extensions,
    // then the system root.
    addRoot(roots.libraryExtensions, KernelExtensionOrigin::thirdParty, false);
    addRoot(roots.stagedExtensions, KernelExtensionOrigin::thirdParty, true);
    if (includeMacOS) addRoot(roots.systemExtensions, KernelExtensionOrigin::macOS, false);

    // One entry per place on disk: the first one found under its own path stays.
    std::vector<KernelExtensionInfo> unique;
    StringSet seen;
    for (auto& info : all) {
        // Paths are compared after resolving symlinks, so two URLs reaching the same folder count
        // once, and the one from the earlier root is kept.
        if (seen.insert(info.url.resolvingSymlinksInPath().path()).second) unique.push_back(std::move(info));
    }

    // Orders by name first, case-insensitively. Equal names are ordered by path, so the result
    // does not depend on which root listed them first.
    std::stable_sort(unique.begin(), unique.end(), [](const KernelExtensionInfo& a, const KernelExtensionInfo& b) {
        const auto byName = text::localizedCaseInsensitiveCompare(a.name, b.name);
        if (byName != text::ComparisonResult::orderedSame) return byName == text::ComparisonResult::orderedAscending;
        return text::localizedCaseInsensitiveCompare(a.url.path(), b.url.path()) ==
               text::ComparisonResult::orderedAscending;
    });
    return {std::move(unique), isComplete};
}

// Drops the completeness flag; callers that need it use installedKernelExtensionsResult.
std::vector<KernelExtensionInfo> KernelExtensionService::installedKernelExtensions(bool includeMacOS) const {
    return installedKernelExtensionsResult(includeMacOS).kernelExtensions;
}

}  // namespace pelko

// Hashes every field, including the optional identifier and size.
std::size_t std::hash<pelko::KernelExtensionInfo>::operator()(const pelko::KernelExtensionInfo& info) const noexcept {
    return pelko::Hasher()
        .add(info.id)
        .add(info.name)
        .add(info.bundleIdentifier)
        .add(info.url)
        .add(info.origin)
        .add(info.size)
        .value();
}
