// Game marker discovery: walks a few base folders for folders holding a game marker, with the
// process-wide cache in front of the walk.
#include "core/storage/StorageDashboardService.hpp"
#include "platform/base/StringSet.hpp"
#include "platform/fs/DirectoryEnumerator.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/Folding.hpp"
#include "system/removal/QuarantineManager.hpp"

#include <algorithm>
#include <unordered_set>

namespace pelko {

namespace {

using Signature = StorageSignatureRegistry::Signature;

/// Names are mostly ASCII; only the others need the full Unicode mapping.
std::string lowercasedName(std::string_view name) {
    // Fast path: when every byte is below 0x80, only A to Z are shifted, so "Save.DAT" becomes
    // "save.dat". A name with any byte at or above 0x80 goes whole through text::lowercased.
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(name);
        for (auto& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    return text::lowercased(name);
}

/// Decides which access denials a discovery may step over: those in app data folders that no
/// category claims and that lie in no library package.
class AccessDenialTolerance {
public:
    AccessDenialTolerance(std::vector<std::string> bases, std::vector<std::string> exclusions,
                          std::map<std::string, StorageCategoryID> packageCategories)
        : bases_(std::move(bases)), exclusions_(std::move(exclusions)), packageCategories_(std::move(packageCategories)) {}

    // A denial is stepped over only when its canonical path lies inside a base, is neither inside
    // nor above an excluded path, and has no ancestor still inside the bases whose lowercased
    // extension maps to a category other than system data. If "pkg" mapped to documents,
    // "<base>/A.pkg/b" would be refused and "<base>/A/b" accepted.
    bool accepts(const std::string& macPath) const {
        const auto p = canonicalPath(URL::file(macPath));
        if (!isPathInsideAny(p, bases_)) return false;
        for (const auto& excluded : exclusions_) {
            // Both directions are tested, so a denial on a folder that holds an excluded root is
            // also refused; stepping over it would leave part of that root unseen.
            if (fs::isSameOrDescendant(p, excluded) || fs::isSameOrDescendant(excluded, p)) return false;
        }
        // The climb starts at the path itself and stops on leaving the bases. The empty or
        // unchanged parent check ends it at the top of the tree.
        for (std::string current = p; isPathInsideAny(current, bases_);) {
            const auto package = packageCategories_.find(lowercasedName(fs::pathExtension(current)));
            if (package != packageCategories_.end() && package->second != StorageCategoryID::systemData) return false;
            auto parent = fs::deletingLastPathComponent(current);
            if (parent == current || parent.empty()) break;
            current = std::move(parent);
        }
        return true;
    }

private:
    std::vector<std::string> bases_;
    std::vector<std::string> exclusions_;
    // Keys are compared with lowercased extensions; the walk removes "app" before building the
    // tolerance.
    std::map<std::string, StorageCategoryID> packageCategories_;
};

}  // namespace

// Only the games marker signatures are used, with any pattern containing "/" removed.
std::vector<Signature> StorageDashboardService::discoveryMarkerSignatures() const {
    auto signatures = signatureRegistry.markerSignatures(StorageCategoryID::games);
    // A marker is one name: a pattern spanning folders could never match an entry's name.
    std::erase_if(signatures, [](const Signature& s) { return s.pattern.find('/') != std::string::npos; });
    return signatures;
}

std::vector<URL> StorageDashboardService::discoveryBases(const URL& home) const {
    // An override replaces the four default bases entirely.
    if (gameMarkerDiscoveryBasesOverride_) return *gameMarkerDiscoveryBasesOverride_;
    return {home.appendingPathComponent("Library/Application Support", true),
            home.appendingPathComponent("Library/Containers", true),
            home.appendingPathComponent("Library/Group Containers", true), URL::folder("/Users/Shared")};
}

// Both lists are sorted before joining, so the same bases or signatures given in another order
// give the same cache key. Patterns are lowercased as in the walk, so case variants also share a
// key. The fixed suffix matches a walk that has no depth or visit limit and includes hidden
// entries.
std::string StorageDashboardService::discoveryKey(const URL& home, const std::vector<URL>& bases,
                                                  const std::vector<Signature>& signatures) const {
    std::vector<std::string> basePaths;
    for (const auto& base : bases) basePaths.push_back(canonicalPath(base));
    std::sort(basePaths.begin(), basePaths.end());
    std::vector<std::string> markers;
    for (const auto& s : signatures) markers.push_back(std::string(toString(s.kind)) + "-" + text::lowercased(s.pattern));
    std::sort(markers.begin(), markers.end());
    return canonicalPath(home) + "|" + text::joined(basePaths, ",") + "|" + text::joined(markers, ",") +
           "|unbounded-depth|unbounded-visits|hidden";
}

// Order of lookup: the seed first, at any age, then a fresh timed entry, and only then a walk. A
// bypass removes both the entry and the seed for the key, then walks without storing what it
// finds.
StorageCategoryRootsDiscoveryResult StorageDashboardService::discoverGameMarkerRoots(const URL& home,
                                                                                     bool bypassCache) const {
    const auto signatures = discoveryMarkerSignatures();
    // With no signatures nothing could match, so a default result is returned and no walk runs.
    if (signatures.empty()) return {};
    const auto bases = discoveryBases(home);
    const auto key = discoveryKey(home, bases, signatures);
    auto& cache = discoveryCache();
    if (bypassCache) {
        cache.remove(key);
        return runMarkerDiscoveryWalk(home, bases, signatures);
    }
    if (auto seeded = cache.seed(key)) return *seeded;
    if (auto fresh = cache.freshEntry(key)) return *fresh;
    auto result = runMarkerDiscoveryWalk(home, bases, signatures);
    // Only a clean answer is worth sharing: one that met any error is asked again next time.
    if (result.isComplete && result.suppressedErrorCount == 0) cache.store(key, result);
    return result;
}

// Stores under the same key that discoverGameMarkerRoots computes for this home, so the next
// lookup that does not bypass the cache returns this result without walking.
void StorageDashboardService::seedGameMarkerDiscovery(const StorageCategoryRootsDiscoveryResult& result,
                                                      const URL& home) const {
    const auto signatures = discoveryMarkerSignatures();
    if (signatures.empty()) return;
    discoveryCache().setSeed(discoveryKey(home, discoveryBases(home), signatures), result);
}

StorageCategoryRootsDiscoveryResult StorageDashboardService::runMarkerDiscoveryWalk(
    const URL& home, const std::vector<URL>& bases, const std::vector<Signature>& signatures) const {
    // The observer fires once for each real walk and never on a cache hit.
    if (gameMarkerDiscoveryObserver_) gameMarkerDiscoveryObserver_();

    const URL h(canonicalPath(home), true);
    // The tolerance bases are the default ones, whatever bases are walked.
    std::vector<std::string> toleranceBases;
    for (const auto* relative : {"Library/Application Support", "Library/Containers", "Library/Group Containers"}) {
        toleranceBases.push_back(canonicalPath(h.appendingPathComponent(relative, true)));
    }
    toleranceBases.push_back(canonicalPath(URL::folder("/Users/Shared")));
    // Denials inside or above these paths count as blocking. The list holds the application
    // folders, every root of the six category lists and the quarantine base.
    std::vector<URL> excluded{URL::folder("/Applications"), URL::folder("/System/Applications"),
                              URL::folder("/System/Library/CoreServices/Applications"),
                              h.appendingPathComponent("Applications", true)};
    for (const auto& list : {documentsRoots(h), photosRoots(h), communicationRoots(h), developmentRoots(h),
                             gameRoots(h, {}), otherRoots(h)}) {
        excluded.insert(excluded.end(), list.begin(), list.end());
    }
    excluded.push_back(QuarantineManager().baseURL());
    std::vector<std::string> exclusionPaths;
    for (const auto& url : excluded) exclusionPaths.push_back(canonicalPath(url));
    auto packages = signatureRegistry.packageCategoryByExtension();
    // With "app" removed, an app bundle among the ancestors does not make a denial blocking.
    packages.erase("app");
    const AccessDenialTolerance tolerance(std::move(toleranceBases), std::move(exclusionPaths), std::move(packages));

    struct Pattern {
        std::string text;
        Signature::Kind kind;
    };
    std::vector<Pattern> patterns;
    for (const auto& s : signatures) patterns.push_back({text::lowercased(s.pattern), s.kind});

    StorageCategoryRootsDiscoveryResult result;
    StringSet seenRoots;
    std::int64_t baseBlockingErrors = 0;
    // Every error counts as suppressed. Not-found errors, and denials the tolerance accepts, stop
    // there; any other error counts as blocking for the base and the result. Returning true in
    // every case keeps the walk going.
    const auto onError = [&](const std::string& path, const platform::Error& error) {
        ++result.suppressedErrorCount;
        const bool denied = isAccessDeniedWalkError(error);
        if (isNotFoundWalkError(error) || (denied && tolerance.accepts(path))) return true;
        ++baseBlockingErrors;
        ++result.blockingErrorCount;
        if (denied) ++result.blockingAccessDeniedErrorCount;
        return true;
    };

    for (const auto& base : bases) {
        if (!fs::exists(base.path())) continue;
        if (platform::isCurrentTaskCancelled()) {
            result.isComplete = false;
            return result;
        }
        // The counter is per base, so only errors under the base being walked decide its
        // completeness.
        baseBlockingErrors = 0;
        fs::DirectoryEnumerator walk(base.path(), {.recursive = true,
                                                   .skipsHiddenFiles = false,
                                                   .skipsPackageDescendants = true,
                                                   .errorHandler = onError});
        while (const auto* entry = walk.next()) {
            if (platform::isCurrentTaskCancelled()) {
                result.isComplete = false;
                return result;
            }
            // Every entry visited is counted, whether or not it matches.
            ++result.visitedEntryCount;
            const auto name = lowercasedName(entry->name);
            bool fileCandidate = false;
            bool directoryCandidate = false;
            // One name can match both kinds; the entry's type then decides which kind applies.
            for (const auto& pattern : patterns) {
                if (!markerPatternMatches(pattern.text, name)) continue;
                if (pattern.kind == Signature::Kind::markerFile) fileCandidate = true;
                if (pattern.kind == Signature::Kind::markerDirectory) directoryCandidate = true;
            }
            if (!fileCandidate && !directoryCandidate) continue;
            auto type = entry->type;
            // When the enumerator leaves the type unknown, walk.status() supplies it; if that
            // fails, the entry is skipped.
            if (type == fs::FileType::unknown) {
                const auto status = walk.status();
                if (!status) continue;
                type = status->type;
            }
            // A symbolic link is never a marker.
            const bool isMarker = (directoryCandidate && type == fs::FileType::directory) ||
                                  (fileCandidate && type == fs::FileType::regular);
            if (!isMarker) continue;
            // The root is the folder that holds the marker, so "<base>/Foo/marker" gives
            // "<base>/Foo". Roots are deduplicated by canonical path, and the first URL found is
            // kept.
            const URL root(fs::deletingLastPathComponent(entry->path), true);
            if (seenRoots.insert(canonicalPath(root)).second) result.roots.push_back(root);
        }
        // Tolerated and not-found errors leave a base complete; one blocking error marks the whole
        // result incomplete.
        if (baseBlockingErrors > 0) result.isComplete = false;
    }
    return result;
}

// The roots of the discovery, cached or walked, are replaced by the full game root list built from
// them. The counts and isComplete stay those of the discovery.
StorageCategoryRootsDiscoveryResult StorageDashboardService::preciseGameRootsResult() const {
    const auto homeURL = home();
    auto result = discoverGameMarkerRoots(homeURL, false);
    result.roots = gameRoots(homeURL, result.roots);
    return result;
}

}  // namespace pelko
