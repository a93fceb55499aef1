/*
 * Builds, for each storage category, the on-disk items of the vendors in six fixed id sets, and
 * answers which vendor item covers a path. The constructor resolves each profile's definition and
 * carve-out patterns through VendorPathResolver. Each found item becomes an Entry carrying a
 * filled-in VendorPathHint. Each category's entries are then ordered longest path first, so hint()
 * can stop at the first entry that is the path or one of its folders. Folders of definitions other
 * than app bundles and uninstallers also become measurement roots, reduced to the innermost ones;
 * sharedDefault builds one process-wide instance.
 */
#include "core/vendors/VendorPathHintIndex.hpp"

#include "core/vendors/VendorPathResolver.hpp"
#include "core/vendors/VendorProfileRegistry.hpp"
#include "platform/base/Everlasting.hpp"
#include "platform/base/Hash.hpp"
#include "platform/base/StringSet.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/text/Graphemes.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace pelko {
namespace {

// The six fixed vendor sets; each files its vendors under one category.
const std::unordered_map<std::string_view, StorageCategoryID, TransparentStringHash>& categorySets() {
    // Built on first use and kept for the life of the process; the keys are views of string
    // literals, which outlive the map.
    static const platform::Everlasting sets([] {
        std::unordered_map<std::string_view, StorageCategoryID, TransparentStringHash> m;
        const auto add = [&m](StorageCategoryID category, std::initializer_list<std::string_view> ids) {
            for (auto id : ids) m.emplace(id, category);  // the first set that names an id decides
        };
        add(StorageCategoryID::communication,
            {"apple-mail", "microsoft-outlook", "microsoft-teams", "zoom", "cisco-jabber", "slack", "webex", "discord",
             "whatsapp", "telegram-desktop", "telegram", "signal", "thunderbird"});
        add(StorageCategoryID::games, {"steam", "epic-games-launcher", "battle-net", "gog-galaxy", "heroic", "origin",
                                       "riot-client", "minecraft-launcher", "itch", "crossover"});
        add(StorageCategoryID::development,
            {"xcode", "core-simulator", "swiftpm", "cocoapods", "carthage", "homebrew", "kubernetes-local",
             "android-studio", "jetbrains", "visual-studio-code", "unity", "docker-desktop", "utm", "rancher-desktop",
             "orbstack", "multipass", "vagrant", "unreal-engine", "java-toolchain", "parallels-desktop",
             "vmware-fusion", "virtualbox", "nodejs-toolchain", "python-toolchain"});
        add(StorageCategoryID::photos, {"apple-photos", "final-cut-pro", "garageband", "logic-pro"});
        add(StorageCategoryID::documents,
            {"icloud-drive", "microsoft-onedrive", "dropbox", "google-drive", "box-drive", "nextcloud-desktop",
             "synology-drive", "megasync", "pcloud-drive", "tresorit", "resilio-sync", "seafile-client"});
        add(StorageCategoryID::systemData,
            {"safari", "arc-browser", "opera", "vivaldi", "time-machine", "mobile-sync", "backblaze",
             "carbon-copy-cloner", "archicad", "vectorworks", "automatic1111", "comfyui", "invokeai", "diffusionbee",
             "runpod", "malwarebytes", "bitdefender", "norton-360", "mcafee", "avast", "sophos", "eset", "trend-micro",
             "intego", "kaspersky", "sentinelone", "jamf", "cisco-secure-client"});
        return m;
    }());
    return *sets;
}

// Patterns on external volumes never take part: the index describes this Mac's own disk.
std::vector<std::string> withoutVolumePatterns(const std::vector<std::string>& patterns) {
    std::vector<std::string> out;
    for (const auto& p : patterns) {
        // rfind(..., 0) == 0 is a prefix test, so "/Volumes" and everything below it is dropped
        // while "/VolumesX" is kept.
        if (p == "/Volumes" || p.rfind("/Volumes/", 0) == 0) continue;
        out.push_back(p);
    }
    return out;
}

bool isInsideOrContains(const std::string& a, const std::string& b) {
    // Overlap in either direction: one path is the other or lies below it.
    return fs::isSameOrDescendant(a, b) || fs::isSameOrDescendant(b, a);
}

// Keeps only the deepest folder among folders that nest. Candidates are visited longest
// standardized path first, by grapheme count with ties in input order. A repeated path is skipped,
// and a folder is dropped when it contains, or lies inside, one already kept. Example: once
// ".../Caches/Foo" is kept, ".../Caches" contains it and is dropped. The survivors come back as
// their original URLs, sorted by standardized path.
std::vector<URL> innermostRoots(const std::vector<URL>& roots) {
    struct Candidate {
        std::string path;
        std::size_t length;
        const URL* url;
    };
    std::vector<Candidate> candidates;
    for (const auto& url : roots) {
        auto path = url.standardized().path();
        const auto length = text::graphemeCount(path);
        candidates.push_back({std::move(path), length, &url});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.length > b.length; });
    StringSet seen;
    std::vector<const Candidate*> kept;
    // The pointers in `kept` refer into `candidates`, which is not changed after sorting, so they
    // stay valid.
    for (const auto& c : candidates) {
        if (!seen.insert(c.path).second) continue;
        const bool overlaps = std::any_of(kept.begin(), kept.end(),
                                          [&c](const Candidate* k) { return isInsideOrContains(c.path, k->path); });
        if (!overlaps) kept.push_back(&c);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Candidate* a, const Candidate* b) { return a->path < b->path; });
    std::vector<URL> out;
    for (const auto* k : kept) out.push_back(*k->url);
    return out;
}

// Same keys and reversibility as VendorProfile::carveOutArtifacts gives carve-out artifacts, so a
// carve-out is described alike in hints and in artifacts.
ArtifactRiskMetadata carveOutMetadata() {
    ArtifactRiskMetadata m;
    m.userImpactKey = "vendor.risk.impact.shared_security_suite_data";
    m.reversible = false;
    m.recommendedActionKey = "vendor.risk.action.use_vendor_uninstaller_first";
    return m;
}

}  // namespace

std::optional<StorageCategoryID> VendorPathHintIndex::categoryForVendor(std::string_view vendorID) {
    const auto& sets = categorySets();
    const auto it = sets.find(vendorID);
    // A vendor outside all six sets has no category, and the constructor skips its profile
    // entirely.
    if (it == sets.end()) return std::nullopt;
    return it->second;
}

VendorPathHintIndex::VendorPathHintIndex(const VendorProfileRegistry& registry, const URL& home) {
    std::map<StorageCategoryID, std::vector<URL>> roots;
    for (const auto& profile : registry.profiles()) {
        const auto category = categoryForVendor(profile.id);
        if (!category) continue;
        const auto addEntries = [&](const std::vector<std::string>& patterns, const VendorPathHint& base,
                                    bool addsRoots) {
            const auto urls = VendorPathResolver::resolve(withoutVolumePatterns(patterns), home);
            for (const auto& url : urls) {
                // The hint is copied from the definition's or carve-out's base, and its path is
                // then set to this item's standardized path.
                Entry entry{url.standardized().path(), url, base, false};
                entry.hint.path = entry.path;
                // lstat does not follow links, so a symbolic link to a folder counts as a
                // non-directory and never becomes a root; a failed lstat also gives false.
                const auto status = fs::lstat(url.path());
                entry.isDirectory = status.ok() && status->isDirectory();
                // Only folders become roots; files of root-adding definitions still get entries.
                if (addsRoots && entry.isDirectory) roots[*category].push_back(url);
                entriesByCategory_[*category].push_back(std::move(entry));
            }
        };
        for (const auto& definition : profile.artifacts) {
            VendorPathHint hint;
            hint.vendorID = profile.id;
            hint.vendorName = profile.displayName;
            hint.category = *category;
            hint.artifactKind = definition.kind;
            hint.artifactDataClass = definition.dataClass;
            hint.artifactTitle = definition.title;
            hint.explanation = definition.explanation;
            hint.riskLevel = definition.riskLevel;
            hint.riskMetadata = definition.riskMetadata;
            const bool addsRoots =
                definition.kind != ArtifactKind::appBundle && definition.kind != ArtifactKind::uninstaller;
            addEntries(definition.paths, hint, addsRoots);
        }
        for (const auto& carveOut : profile.carveOuts) {
            VendorPathHint hint;
            hint.vendorID = profile.id;
            hint.vendorName = profile.displayName;
            hint.category = *category;
            hint.artifactKind = ArtifactKind::unknown;
            hint.artifactDataClass = ArtifactDataClass::shared;
            hint.artifactTitle = carveOut.title;
            hint.explanation = carveOut.reason;
            hint.riskLevel = RiskLevel::danger;
            hint.riskMetadata = carveOutMetadata();
            // Carve-outs give hints with fixed shared data class and danger level, and never add
            // roots.
            addEntries(carveOut.paths, hint, false);
        }
    }

    for (auto& [category, entries] : entriesByCategory_) {
        std::vector<std::pair<std::size_t, std::size_t>> order;  // (length, position)
        for (std::size_t i = 0; i < entries.size(); ++i) order.emplace_back(text::graphemeCount(entries[i].path), i);
        const auto& listed = entries;  // clang 14 cannot capture a structured binding
        // Longest path first by grapheme count, with ties ordered by path. Entries with equal
        // paths keep their insertion order (profiles in registry order, each profile's definitions
        // before its carve-outs), so hint() returns the first of them. An item's containing
        // folders always have shorter paths, so the first match in hint() is the deepest one.
        std::stable_sort(order.begin(), order.end(), [&listed](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first > b.first;
            return listed[a.second].path < listed[b.second].path;
        });
        std::vector<Entry> sorted;
        sorted.reserve(entries.size());
        for (const auto& [length, position] : order) {
            (void)length;
            sorted.push_back(std::move(entries[position]));
        }
        // `entries` refers into entriesByCategory_, so this replaces the stored vector.
        entries = std::move(sorted);
    }
    for (auto& [category, urls] : roots) {
        auto reduced = innermostRoots(urls);
        if (!reduced.empty()) rootsByCategory_[category] = std::move(reduced);
    }
}

const VendorPathHintIndex& VendorPathHintIndex::sharedDefault() {
    // Built on the first call from the shared registry and the user's home folder, then reused by
    // every later call.
    static const platform::Everlasting<VendorPathHintIndex> shared(VendorProfileRegistry::sharedDefault(),
                                                                   URL::folder(fs::homeDirectory()));
    return *shared;
}

std::optional<VendorPathHint> VendorPathHintIndex::hint(const URL& url, StorageCategoryID category) const {
    const auto it = entriesByCategory_.find(category);
    if (it == entriesByCategory_.end()) return std::nullopt;
    const auto path = url.standardized().path();
    // Linear scan in the constructor's order. Example: with entries ".../Foo/Cache" and ".../Foo",
    // the URL ".../Foo/Cache/a" gets the Cache entry's hint. A category with no entries, or a path
    // under none of them, gives nullopt.
    for (const auto& entry : it->second) {
        if (fs::isSameOrDescendant(path, entry.path)) return entry.hint;
    }
    return std::nullopt;
}

std::vector<URL> VendorPathHintIndex::roots(StorageCategoryID category) const {
    const auto it = rootsByCategory_.find(category);
    // Returns a copy, so callers cannot change the index.
    return it == rootsByCategory_.end() ? std::vector<URL>{} : it->second;
}

}  // namespace pelko

std::size_t std::hash<pelko::VendorPathHint>::operator()(const pelko::VendorPathHint& h) const noexcept {
    // Covers every field that the defaulted operator== compares, so equal hints hash alike; a
    // field added to VendorPathHint must be added here too.
    return pelko::Hasher()
        .add(h.vendorID)
        .add(h.vendorName)
        .add(h.category)
        .add(h.artifactKind)
        .add(h.artifactDataClass)
        .add(h.artifactTitle)
        .add(h.explanation)
        .add(h.riskLevel)
        .add(h.riskMetadata)
        .add(h.path)
        .value();
}
