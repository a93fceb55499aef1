// FileSizeCalculator's attribution of duplicate bytes from clone observations.
#include "system/measurement/FileSizeCalculator.hpp"

#include "platform/base/Bytes.hpp"
#include "platform/base/EnumText.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <tuple>

namespace pelko {

namespace {

// Returns count times bytes, 0 when either is zero or negative, and the largest int64 instead of
// overflowing. Example: 3 × 4 gives 12.
std::int64_t saturatingTimes(std::int64_t count, std::int64_t bytes) {
    if (count <= 0 || bytes <= 0) return 0;
    if (bytes > std::numeric_limits<std::int64_t>::max() / count) return std::numeric_limits<std::int64_t>::max();
    return count * bytes;
}

// An absent key adds nothing. A new key starts at 0 and is added to with saturation.
void addTo(std::map<std::string, std::int64_t>& map, const std::optional<std::string>& key, std::int64_t bytes) {
    if (!key) return;
    auto& value = map[*key];
    value = satAdd(value, bytes);
}

}  // namespace

// Observations with a positive size are grouped by device, clone ID and allocated size. Within
// each group, distinct files are copies. One copy is chosen as primary, and each other copy is
// charged as duplicate bytes to its category and buckets. Groups with fewer than two distinct
// copies contribute nothing.
APFSSharedBlockAttribution FileSizeCalculator::sharedBlockAttribution(
    const std::vector<APFSSharedBlockObservation>& observations, std::int64_t probedFileCount) {
    // A clone group: one device, one clone family, one size.
    using GroupKey = std::tuple<std::uint64_t, std::uint64_t, std::int64_t>;
    std::map<GroupKey, std::vector<const APFSSharedBlockObservation*>> groups;
    for (const auto& observation : observations) {
        if (observation.allocatedBytes <= 0) continue;
        groups[{observation.device, observation.cloneID, observation.allocatedBytes}].push_back(&observation);
    }

    APFSSharedBlockAttribution attribution;
    auto& evidence = attribution.evidence;
    evidence.probedFileCount = std::max<std::int64_t>(probedFileCount, 0);

    for (auto& [key, members] : groups) {
        const std::int64_t bytes = std::get<2>(key);
        // The sort orders members by category, then by primary bucket (an absent bucket sorts as
        // empty text), then by device and inode. Being stable, it makes the kept copy and the
        // primary independent of observation order.
        std::stable_sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
            if (a->categoryID != b->categoryID) return caseNamePrecedes(a->categoryID, b->categoryID);
            const std::string_view bucketA = a->primaryBucketID ? std::string_view(*a->primaryBucketID) : "";
            const std::string_view bucketB = b->primaryBucketID ? std::string_view(*b->primaryBucketID) : "";
            if (bucketA != bucketB) return bucketA < bucketB;
            return std::tie(a->device, a->inode) < std::tie(b->device, b->inode);
        });
        // A file observed more than once keeps only its first occurrence in sorted order.
        std::vector<const APFSSharedBlockObservation*> copies;
        std::set<std::pair<std::uint64_t, std::uint64_t>> identities;
        for (const auto* member : members) {
            if (identities.insert({member->device, member->inode}).second) copies.push_back(member);
        }
        // Such groups are not counted in observedGroupCount either.
        if (copies.size() < 2) continue;

        // The primary copy is the first of the category holding most copies; a tie goes to the
        // category that sorts first, and copies are already in category order.
        std::map<StorageCategoryID, std::size_t> perCategory;
        for (const auto* copy : copies) ++perCategory[copy->categoryID];
        // The strict comparison keeps the earliest copy of the first category to reach the highest
        // count. Example: category A has 1 copy and B has 2, so the first B copy is primary.
        const APFSSharedBlockObservation* primary = nullptr;
        std::size_t best = 0;
        for (const auto* copy : copies) {
            if (perCategory[copy->categoryID] > best) {
                best = perCategory[copy->categoryID];
                primary = copy;
            }
        }

        // Bucket counts include the primary. A bucket named by n copies is charged (n − 1) ×
        // bytes: three 100-byte copies naming bucket X give 200. The additive map instead charges
        // each non-primary copy's bytes to every bucket it names.
        std::map<std::string, std::int64_t> namingCopies;
        for (const auto* copy : copies) {
            if (copy->primaryBucketID) ++namingCopies[*copy->primaryBucketID];
            if (copy->secondaryBucketID) ++namingCopies[*copy->secondaryBucketID];
            // The primary is matched by device and inode, so it adds no duplicate bytes to its
            // category or to the additive bucket map.
            if (copy->device == primary->device && copy->inode == primary->inode) continue;
            auto& categoryBytes = evidence.duplicateAllocatedBytesByCategory[copy->categoryID];
            categoryBytes = satAdd(categoryBytes, bytes);
            addTo(attribution.additiveDuplicateAllocatedBytesByBucket, copy->primaryBucketID, bytes);
            addTo(attribution.additiveDuplicateAllocatedBytesByBucket, copy->secondaryBucketID, bytes);
        }
        for (const auto& [bucket, count] : namingCopies) {
            if (count < 2) continue;
            auto& bucketBytes = attribution.duplicateAllocatedBytesByBucket[bucket];
            bucketBytes = satAdd(bucketBytes, saturatingTimes(count - 1, bytes));
        }
        // Only groups with at least two distinct copies are counted.
        ++evidence.observedGroupCount;
    }
    return attribution;
}

// This is the same computation as sharedBlockAttribution, with the bucket maps discarded.
StorageSharedBlockEvidence FileSizeCalculator::sharedBlockEvidence(
    const std::vector<APFSSharedBlockObservation>& observations, std::int64_t probedFileCount) {
    return sharedBlockAttribution(observations, probedFileCount).evidence;
}

}  // namespace pelko
