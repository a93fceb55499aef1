/*
 * Turns folder URLs into path keys, standardized as written or canonical after resolving links,
 * and makes the accounting decisions on them. Those decisions are which nested or repeated roots
 * to keep, whether a linked root leads into a place of another category, and whether a linked
 * root, once opened, would count what another root counts. Prefix tables map a path to the
 * category of its nearest listed ancestor by trimming components from the end. Document file names
 * are reduced to a type identifier appended into a reusable buffer, and per-bucket sizes become
 * file-type statistics sorted by allocated bytes. Pruning, place checks and plan coverage compare
 * canonical keys, so a link and its target can match.
 */
#include "core/storage/StorageAccountingPlan.hpp"

#include "platform/base/StringSet.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/text/Folding.hpp"
#include "platform/text/Graphemes.hpp"
#include "system/measurement/APFSSharedBlockAttribution.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace pelko {

std::string standardizedPath(const URL& url) { return url.standardized().path(); }

// Resolves links along the path; set against standardizedPath, this tells a link from the place it
// reaches.
std::string canonicalPath(const URL& url) { return url.resolvingSymlinksInPath().path(); }

std::vector<std::string> standardizedPaths(const std::vector<URL>& urls) {
    std::vector<std::string> out;
    out.reserve(urls.size());
    for (const auto& url : urls) out.push_back(standardizedPath(url));
    return out;
}

std::vector<std::string> canonicalPaths(const std::vector<URL>& urls) {
    std::vector<std::string> out;
    out.reserve(urls.size());
    for (const auto& url : urls) out.push_back(canonicalPath(url));
    return out;
}

// True when the path equals or lies below any of the roots; an empty list of roots gives false.
bool isPathInsideAny(std::string_view path, const std::vector<std::string>& roots) {
    return std::any_of(roots.begin(), roots.end(),
                       [path](const std::string& root) { return fs::isSameOrDescendant(path, root); });
}

// Counted in graphemes rather than bytes, so the length-based sorts below order by visible
// characters.
std::size_t pathLength(std::string_view path) { return text::graphemeCount(path); }

namespace {

// Returns the roots sorted by canonical key, shortest first and ties by key text, dropping a
// repeated key and any existing root below an existing kept root that hides others. Fewer than two
// roots come back as given, unsorted. Example, all existing: "/a/b", "/a", "/a" sort to "/a",
// "/a", "/a/b"; the second "/a" is a duplicate and "/a/b" lies in the kept "/a", so only "/a"
// remains.
std::vector<URL> pruneOverlapping(const std::vector<URL>& roots, const std::function<bool(const std::string&)>& fileExists,
                                  const std::function<bool(const URL&)>& hidesOthers) {
    if (roots.size() < 2) return roots;
    struct Candidate {
        const URL* url;
        std::string key;
        std::size_t length;
        bool exists;
    };
    std::vector<Candidate> candidates;
    candidates.reserve(roots.size());
    for (const auto& root : roots) {
        auto key = canonicalPath(root);
        // A root counts as existing when either its written path or its canonical path is found.
        const bool exists = fileExists(standardizedPath(root)) || fileExists(key);
        const auto length = pathLength(key);
        candidates.push_back({&root, std::move(key), length, exists});
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.length != b.length ? a.length < b.length : a.key < b.key;
    });
    StringSet seen;
    std::vector<std::string> keptExisting;
    std::vector<URL> out;
    for (const auto& c : candidates) {
        // The duplicate test comes before the existence test, so a repeated missing root is
        // dropped too; the stable sort keeps the first of equal keys in input order.
        if (!seen.insert(c.key).second) continue;
        // A missing root never hides another; an existing one hides every root below it.
        if (c.exists && isPathInsideAny(c.key, keptExisting)) continue;
        out.push_back(*c.url);
        // With no hidesOthers every existing kept root hides those below it; with one, only the
        // roots it approves do.
        if (c.exists && (!hidesOthers || hidesOthers(*c.url))) keptExisting.push_back(c.key);
    }
    return out;
}

bool fileExists(const std::string& path) { return fs::exists(path); }

}  // namespace

std::vector<URL> pruneOverlappingRoots(const std::vector<URL>& roots,
                                       const std::function<bool(const std::string&)>& fileExists) {
    // Same pruning with the existence check supplied by the caller.
    return pruneOverlapping(roots, fileExists, {});
}

std::vector<URL> pruneOverlappingRoots(const std::vector<URL>& roots) { return pruneOverlapping(roots, fileExists, {}); }

std::vector<URL> pruneOverlappingRoots(const std::vector<URL>& roots, const std::function<bool(const URL&)>& hidesOthers) {
    return pruneOverlapping(roots, fileExists, hidesOthers);
}

// Keeps the first URL of each canonical path in input order; unlike pruning, nothing is sorted and
// nested paths are kept.
std::vector<URL> droppingDuplicatesByCanonicalPath(const std::vector<URL>& urls) {
    StringSet seen;
    std::vector<URL> out;
    for (const auto& url : urls) {
        if (seen.insert(canonicalPath(url)).second) out.push_back(url);
    }
    return out;
}

// A folder is not listed again at the same standardized path when an entry with the same owner
// exists, or when the new one has no owner. An owned folder may still be added beside an
// owner-less entry at the same path.
void StoragePlaces::add(const URL& folder, std::optional<StorageCategoryID> owner) {
    auto path = standardizedPath(folder);
    const bool known = std::any_of(places_.begin(), places_.end(), [&](const Place& place) {
        return place.path == path && (place.owner == owner || !owner);
    });
    if (known) return;
    auto key = canonicalPath(folder);
    places_.push_back({std::move(path), std::move(key), owner});
}

// Only a root whose own path is a symbolic link, checked with lstat so the link itself is
// examined, can lead elsewhere; a missing path or a plain folder gives false.
bool StoragePlaces::leadsElsewhere(const URL& root, StorageCategoryID category) const {
    const auto path = standardizedPath(root);
    const auto status = fs::lstat(path);
    return status && status->isSymbolicLink() && linkLeadsElsewhere(path, canonicalPath(root), category);
}

// Judges by the path the walk actually opened rather than a fresh resolution, so the decision
// matches what will be walked.
bool StoragePlaces::leadsElsewhere(const URL& root, std::string_view openedPath, StorageCategoryID category) const {
    const auto path = standardizedPath(root);
    const auto status = fs::lstat(path);
    return status && status->isSymbolicLink() && linkLeadsElsewhere(path, openedPath, category);
}

// Places owned by the category itself are ignored in the first loop; an owner-less place compares
// unequal to every category, so it counts as another's in both loops.
bool StoragePlaces::linkLeadsElsewhere(std::string_view path, std::string_view key, StorageCategoryID category) const {
    // Around: a place of another lies below the target, and not below the link itself.
    for (const auto& place : places_) {
        if (place.owner == category || place.key == key) continue;
        // Example: a link "/h/L" to "/x", and a place of another category at "/x/y" whose path is
        // not below "/h/L", gives true.
        if (fs::isSameOrDescendant(place.key, key) && !fs::isSameOrDescendant(place.path, path)) return true;
    }
    // To or into: the nearest place holding the target, leaving out those that hold the link
    // itself (it lies there anyway).
    std::size_t nearest = 0;
    bool elsewhere = false;
    // Example: a link to "/v/M" with places "/v" (system data) and "/v/M" (apps): "/v/M" is
    // nearest, so the answer is false for apps and true for any other category.
    for (const auto& place : places_) {
        if (!fs::isSameOrDescendant(key, place.key) || fs::isSameOrDescendant(path, place.path)) continue;
        // Nearness is measured in bytes of the key; a longer key resets the answer so only places
        // tied at the nearest length decide.
        if (place.key.size() > nearest) {
            nearest = place.key.size();
            elsewhere = false;
        }
        if (place.key.size() == nearest && place.owner != category) elsewhere = true;
    }
    return elsewhere;
}

// True only when the folder is listed as an owned place at least once and leads elsewhere from the
// view of every owner listing it; owner-less entries are ignored, and an unlisted folder gives
// false.
bool StoragePlaces::isUnmeasuredRoot(const URL& folder) const {
    const auto path = standardizedPath(folder);
    bool listed = false;
    for (const auto& place : places_) {
        if (place.path != path || !place.owner) continue;
        if (!leadsElsewhere(folder, *place.owner)) return false;
        listed = true;
    }
    return listed;
}

namespace {

// A path is reached by a walk when it lies in the walk's path and in none of its exclusions.
bool walkCovers(const WalkedPlace& walk, std::string_view path) {
    return fs::isSameOrDescendant(path, walk.path) && !isPathInsideAny(path, walk.exclusions);
}

}  // namespace

// Symmetric: either top path is reached by the other's walk. Example: "/a" excluding "/a/b",
// against "/a/b/c": neither reaches the other's top, so they do not overlap.
bool overlaps(const WalkedPlace& place, const WalkedPlace& other) {
    return walkCovers(other, place.path) || walkCovers(place, other.path);
}

// A root opened at its own path is always admitted. A linked one is refused if it overlaps any
// unlinked root or any linked root admitted earlier, and admitted linked roots are remembered, so
// the outcome depends on call order: of two overlapping linked roots, the one asked first wins.
bool OpenedRootCheck::admits(std::size_t index) {
    const auto isLinked = [](const Root& root) { return root.opened.path != root.ownPath; };
    const Root& root = roots_[index];
    if (!isLinked(root)) return true;
    for (std::size_t i = 0; i < roots_.size(); ++i) {
        if (i != index && !isLinked(roots_[i]) && overlaps(root.opened, roots_[i].opened)) return false;
    }
    for (const auto i : linkedAndAdmitted_) {
        if (overlaps(root.opened, roots_[i].opened)) return false;
    }
    linkedAndAdmitted_.push_back(index);
    return true;
}

// The home Library comes first, then the fixed system folders in the order listed.
std::vector<URL> systemDataContributionRootList(const URL& home) {
    std::vector<URL> out{home.appendingPathComponent("Library", true)};
    for (const char* path : {"/Library", "/System", "/private/var", "/usr", "/Users/Shared", "/tmp", "/Volumes", "/opt",
                             "/cores", "/System/Volumes/Data"}) {
        out.push_back(URL::folder(path));
    }
    return out;
}

// Matched on the exact standardized path: the data root leaves out the listed children below it,
// "/Volumes" leaves out one snapshot folder, and every other root gets an empty list.
std::vector<URL> systemDataContributionExclusionList(const URL& root) {
    const auto path = standardizedPath(root);
    std::vector<URL> out;
    if (path == "/System/Volumes/Data") {
        const URL base(path, true);
        for (const char* child : {"Applications", "Library", "System", "Users", "Volumes", "cores", "home", "opt", "usr",
                                  "private/var", "private/tmp"}) {
            out.push_back(base.appendingPathComponent(child, true));
        }
    } else if (path == "/Volumes") {
        out.push_back(URL::folder("/Volumes/com.apple.TimeMachine.localsnapshots"));
    }
    return out;
}

// Each entry gives a root, its category and its exclusions; the data root takes its exclusions
// from systemDataContributionExclusionList, so both lists agree.
std::vector<StorageAccountingRoot> defaultAccountingRoots() {
    using enum StorageCategoryID;
    const URL volumes("/Volumes", true);
    const URL data("/System/Volumes/Data", true);
    // "/Volumes/Applications" is measured as apps by its own root, so the "/Volumes" root leaves it out.
    return {
        {URL::folder("/tmp"), systemData, {}},
        {volumes, systemData,
         {volumes.appendingPathComponent("Applications", true),
          volumes.appendingPathComponent("com.apple.TimeMachine.localsnapshots", true)}},
        {volumes.appendingPathComponent("Applications", true), apps, {}},
        {URL::folder("/opt"), systemData, {}},
        {URL::folder("/cores"), systemData, {}},
        {data, systemData, systemDataContributionExclusionList(data)},
    };
}

// The root and its exclusions are compared by canonical path, recomputed on each call, so the
// given path must itself be canonical to match through links.
bool planRootCovers(const AccountingPlanRoot& root, std::string_view path) {
    if (!fs::isSameOrDescendant(path, canonicalPath(root.url))) return false;
    return std::none_of(root.exclusions.begin(), root.exclusions.end(),
                        [path](const URL& exclusion) { return fs::isSameOrDescendant(path, canonicalPath(exclusion)); });
}

// An empty plan covers nothing.
bool planCovers(const std::vector<AccountingPlanRoot>& plan, std::string_view path) {
    return std::any_of(plan.begin(), plan.end(), [path](const AccountingPlanRoot& root) { return planRootCovers(root, path); });
}

// Ranks by canonical path: 3 for the home Library, 2 for home, 1 for other paths starting
// "/Users/", 0 for the rest; ascending, so the home Library sorts last. Example: "/tmp",
// "/Users/Shared", "/Users/u", "/Users/u/Library" with home "/Users/u" rank 0, 1, 2, 3. Within a
// rank, shorter paths first, then by text.
void sortAccountingPlan(std::vector<AccountingPlanRoot>& plan, const URL& home) {
    const auto homePath = canonicalPath(home);
    const auto libraryPath = URL::folder(homePath).appendingPathComponent("Library", true).path();
    struct Keyed {
        AccountingPlanRoot root;
        int rank;
        std::string path;
        std::size_t length;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(plan.size());
    for (auto& root : plan) {
        auto path = canonicalPath(root.url);
        const int rank = path == libraryPath ? 3 : path == homePath ? 2 : path.rfind("/Users/", 0) == 0 ? 1 : 0;
        const auto length = pathLength(path);
        keyed.push_back({std::move(root), rank, std::move(path), length});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.length != b.length) return a.length < b.length;
        return a.path < b.path;
    });
    plan.clear();
    for (auto& k : keyed) plan.push_back(std::move(k.root));
}

TextMap<StorageCategoryID> prefixCategoryTable(
    const std::vector<std::pair<std::string, StorageCategoryID>>& pairs) {
    TextMap<StorageCategoryID> table;
    table.reserve(pairs.size());
    // emplace leaves an existing key untouched, which is why the first pair wins.
    for (const auto& [prefix, category] : pairs) table.emplace(prefix, category);  // the first pair wins
    return table;
}

void appendPrefixRules(const std::vector<URL>& urls, StorageCategoryID category, std::vector<PrefixRule>& rules) {
    for (const auto& url : urls) rules.push_back({standardizedPath(url), category});
}

// Sorted longest prefix first, ties by text, stably; since lookup is by exact key, the order only
// decides between repeated prefixes, where the first given stays.
TextMap<StorageCategoryID> prefixRuleTable(std::vector<PrefixRule> rules) {
    struct Keyed {
        PrefixRule rule;
        std::size_t length;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(rules.size());
    for (auto& rule : rules) {
        const auto length = pathLength(rule.prefix);
        keyed.push_back({std::move(rule), length});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        return a.length != b.length ? a.length > b.length : a.rule.prefix < b.rule.prefix;
    });
    std::vector<std::pair<std::string, StorageCategoryID>> pairs;
    pairs.reserve(keyed.size());
    for (auto& k : keyed) pairs.emplace_back(std::move(k.rule.prefix), k.rule.category);
    return prefixCategoryTable(pairs);
}

TextMap<StorageCategoryID> fastSnapshotPrefixTable(
    const std::vector<std::pair<StorageCategoryID, std::vector<URL>>>& categoryRoots, const URL& home,
    const std::set<std::string>& developmentRelativePaths) {
    std::vector<PrefixRule> rules;
    // Category roots go in first, in the order given, and development paths under home last, so a
    // development path repeating a category root loses to it.
    for (const auto& [category, roots] : categoryRoots) appendPrefixRules(roots, category, rules);
    for (const auto& relative : developmentRelativePaths) {
        rules.push_back({standardizedPath(home.appendingPathComponent(relative, true)), StorageCategoryID::development});
    }
    return prefixRuleTable(std::move(rules));
}

// Tries the path, then each parent cut at the last slash, down to "/"; the first hit is the
// nearest listed ancestor. Example: "/a/b/c" tries "/a/b/c", "/a/b", "/a", "/". A trailing slash
// costs one step: "/a/b/" then "/a/b". A path with no slash stops after its exact lookup.
std::optional<StorageCategoryID> prefixCategory(std::string_view path,
                                                const TextMap<StorageCategoryID>& table) {
    std::string current(path);
    for (;;) {
        if (const auto found = table.find(current); found != table.end()) return found->second;
        if (current == "/" || current.empty()) return std::nullopt;
        const auto slash = current.rfind('/');
        if (slash == std::string::npos) return std::nullopt;
        current.resize(slash == 0 ? 1 : slash);
    }
}

std::vector<std::string> snapshotExclusionPaths(const std::vector<URL>& exclusions) {
    std::vector<std::string> out;
    out.reserve(exclusions.size());
    for (const auto& exclusion : exclusions) {
        auto path = standardizedPath(exclusion);
        // One trailing slash is removed so exclusions compare with item paths written without it.
        if (!path.empty() && path.back() == '/') path.pop_back();
        out.push_back(std::move(path));
    }
    return out;
}

bool isSnapshotExcluded(std::string_view standardizedItemPath, const std::vector<std::string>& exclusionPaths) {
    return isPathInsideAny(standardizedItemPath, exclusionPaths);
}

// Larger allocated size first; a root without a size is ranked as -1, after every root sized zero
// or more; equal sizes go by path text.
bool rootContributionPrecedes(const StorageCategoryRootContribution& a, const StorageCategoryRootContribution& b) {
    const std::int64_t sa = a.size ? a.size->allocatedBytes : -1;
    const std::int64_t sb = b.size ? b.size->allocatedBytes : -1;
    if (sa != sb) return sa > sb;
    return a.root.path() < b.root.path();
}

void sortRootContributions(std::vector<StorageCategoryRootContribution>& contributions) {
    std::stable_sort(contributions.begin(), contributions.end(), rootContributionPrecedes);
}

// Upper-case letters count as other characters, so the text must be lower-cased first; empty text
// gives false.
bool containsNonFileTypeCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        return !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '+' || c == '-' || c == '_');
    });
}

namespace {

/// The identifier of a lower-cased file name: a suffix of it, or a fixed text.
std::string_view fileTypeIdentifierOfLowercasedName(std::string_view name) {
    // Checked before the plain extension so "x.tar.gz" yields "tar.gz", the suffix without its
    // leading dot, rather than "gz".
    for (std::string_view compound : {".tar.bz2", ".tar.gz", ".tar.xz", ".tar.zst"}) {
        if (text::hasSuffix(name, compound)) return name.substr(name.size() - compound.size() + 1);
    }
    const auto extension = fs::pathExtension(name);
    if (extension.empty()) return "__none__";
    // An extension longer than 24 characters or holding any other character is grouped as
    // "__other__".
    if (extension.size() > 24 || containsNonFileTypeCharacter(extension)) return "__other__";
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> aliases{{
        {"htm", "html"}, {"jpe", "jpeg"}, {"jpg", "jpeg"}, {"md", "markdown"}, {"tif", "tiff"}, {"yml", "yaml"},
    }};
    // Each alias maps to one fixed identifier, so spellings such as "jpg" and "jpe" share a
    // bucket.
    for (const auto& [alias, identifier] : aliases) {
        if (extension == alias) return identifier;
    }
    return extension;
}

/// Appends the path's identifier to `out`. The name is lower-cased at the end of `out` itself, so
/// a reused string needs no other buffer; names are nearly always ASCII, lower-cased here
/// byte by byte, as the text layer does for ASCII.
void appendDocumentFileTypeIdentifier(std::string_view path, std::string& out) {
    // Everything already in out before this start position is left untouched.
    const std::size_t start = out.size();
    const auto name = fs::lastPathComponent(path);
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        for (const char c : name) out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    } else {
        out += text::lowercased(name);
    }
    // Taken only after the name is appended, since appending could move the buffer and leave a
    // view dangling.
    const std::string_view lowered = std::string_view(out).substr(start);
    const std::string_view identifier = fileTypeIdentifierOfLowercasedName(lowered);
    // The pointer test tells a suffix of the lowered name from a fixed text. Example with out
    // holding prefix P: "Notes.TXT" becomes P + "notes.txt"; "txt" views its last 3 bytes, so 6
    // bytes are erased, leaving P + "txt". "Photo.JPG" gives the alias "jpeg", not inside the
    // buffer, so the name is cut off and "jpeg" appended.
    if (identifier.size() <= lowered.size() &&
        identifier.data() == lowered.data() + (lowered.size() - identifier.size())) {
        out.erase(start, lowered.size() - identifier.size());  // a suffix of the name: keep it in place
    } else {
        out.resize(start);
        out += identifier;
    }
}

}  // namespace

// A fresh buffer holds nothing but the identifier.
std::string documentFileTypeIdentifier(std::string_view path) {
    std::string identifier;
    appendDocumentFileTypeIdentifier(path, identifier);
    return identifier;
}

std::string documentBucketID(std::string_view path) {
    std::string id;
    appendDocumentBucketID(path, id);
    return id;
}

// A bucket ID is the bucket prefix followed by the identifier; fileTypeStatistic strips that
// prefix back off.
void appendDocumentBucketID(std::string_view path, std::string& out) {
    out += documentFileTypeBucketPrefix;
    appendDocumentFileTypeIdentifier(path, out);
}

// No statistic when the ID lacks the prefix, has nothing after it, or has no documents size; sizes
// of other categories are ignored. Allocated bytes are the documents' less duplicates, logical
// bytes unchanged.
std::optional<StorageFileTypeStatistic> fileTypeStatistic(std::string_view bucketID,
                                                          const std::map<StorageCategoryID, SizeInfo>& sizes,
                                                          std::int64_t duplicateAllocatedBytes, std::int64_t fileCount) {
    if (!text::hasPrefix(bucketID, documentFileTypeBucketPrefix)) return std::nullopt;
    const auto identifier = bucketID.substr(documentFileTypeBucketPrefix.size());
    if (identifier.empty()) return std::nullopt;
    const auto documents = sizes.find(StorageCategoryID::documents);
    if (documents == sizes.end()) return std::nullopt;
    return StorageFileTypeStatistic(
        std::string(identifier),
        SizeInfo{.allocatedBytes = physicalAllocatedBytes(documents->second.allocatedBytes, duplicateAllocatedBytes),
                 .logicalBytes = documents->second.logicalBytes},
        fileCount);
}

// Example: allocated 100 with duplicate 30 gives 70; duplicate 150 is capped at 100, giving 0. A
// negative duplicate deducts nothing from a positive allocation, and the result is never below
// zero.
std::int64_t physicalAllocatedBytes(std::int64_t allocated, std::int64_t duplicate) {
    const std::int64_t deducted = duplicate >= 0 ? std::min(duplicate, allocated) : std::min<std::int64_t>(allocated, 0);
    return std::max<std::int64_t>(allocated - deducted, 0);
}

// A bucket with no duplicate or count entry uses 0; buckets that yield no statistic are skipped.
// Results go by allocated bytes, then file count, both descending, then identifier.
std::vector<StorageFileTypeStatistic> fileTypeStatistics(
    const std::map<std::string, std::map<StorageCategoryID, SizeInfo>>& bucketCategorySizes,
    const APFSSharedBlockAttribution& attribution, const std::map<std::string, std::int64_t>& bucketFileCounts) {
    std::vector<StorageFileTypeStatistic> out;
    for (const auto& [bucket, sizes] : bucketCategorySizes) {
        // The additive figure: a clone copy of one type duplicating a file of another type counts
        // against its own type, so the types add up to the documents' physical bytes.
        const auto& duplicates = attribution.additiveDuplicateAllocatedBytesByBucket;
        const auto duplicate = duplicates.find(bucket);
        const auto count = bucketFileCounts.find(bucket);
        auto statistic = fileTypeStatistic(bucket, sizes, duplicate == duplicates.end() ? 0 : duplicate->second,
                                           count == bucketFileCounts.end() ? 0 : count->second);
        if (statistic) out.push_back(std::move(*statistic));
    }
    std::stable_sort(out.begin(), out.end(), [](const StorageFileTypeStatistic& a, const StorageFileTypeStatistic& b) {
        if (a.size.allocatedBytes != b.size.allocatedBytes) return a.size.allocatedBytes > b.size.allocatedBytes;
        if (a.fileCount != b.fileCount) return a.fileCount > b.fileCount;
        return a.identifier < b.identifier;
    });
    return out;
}

}  // namespace pelko
