/*
 * Builds an observation of a file whose blocks are shared with a clone, keeping only the two
 * smallest distinct bucket IDs.
 */
#include "system/measurement/APFSSharedBlockObservation.hpp"

#include <algorithm>

namespace pelko {

APFSSharedBlockObservation::APFSSharedBlockObservation(std::uint64_t device, std::uint64_t inode,
                                                       std::uint64_t cloneID, StorageCategoryID categoryID,
                                                       std::int64_t allocatedBytes, std::vector<std::string> bucketIDs)
    : device(device), inode(inode), cloneID(cloneID), categoryID(categoryID), allocatedBytes(allocatedBytes) {
    // Sorting and then removing duplicates turns {"b","a","b","c"} into {"a","b","c"}, so the
    // primary is "a", the secondary is "b", and "c" is dropped. An empty list leaves both unset.
    std::sort(bucketIDs.begin(), bucketIDs.end());
    bucketIDs.erase(std::unique(bucketIDs.begin(), bucketIDs.end()), bucketIDs.end());
    if (!bucketIDs.empty()) primaryBucketID = std::move(bucketIDs[0]);
    if (bucketIDs.size() > 1) secondaryBucketID = std::move(bucketIDs[1]);
}

}  // namespace pelko
