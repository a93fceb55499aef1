/*
 * Codes the clone-probe evidence as JSON and sums its per-category duplicate bytes. The map is
 * read and written through the flat dictionary helpers, and the two counts are required integers.
 * duplicateAllocatedBytes reads only the map, and the hash covers all three fields that equality
 * compares.
 */
#include "models/StorageSharedBlockEvidence.hpp"

#include "platform/base/Bytes.hpp"
#include "platform/base/Hash.hpp"
#include "platform/json/Coding.hpp"

namespace pelko {

std::int64_t StorageSharedBlockEvidence::duplicateAllocatedBytes() const {
    std::int64_t total = 0;
    for (const auto& [category, bytes] : duplicateAllocatedBytesByCategory) {
        // Negative entries are skipped rather than subtracted, and positive ones go through
        // satAdd. For example, apps 100, photos -20 and other 50 total 150, and the sum can never
        // drop below 0.
        if (bytes > 0) total = satAdd(total, bytes);
    }
    return total;
}

StorageSharedBlockEvidence StorageSharedBlockEvidence::decode(const json::Object& r) {
    // Every key is required, so evidence with no duplicates still carries an empty flat array.
    return StorageSharedBlockEvidence{
        .duplicateAllocatedBytesByCategory =
            json::decodeFlatDictionary<std::map<StorageCategoryID, std::int64_t>>(
                r.member("duplicateAllocatedBytesByCategory")),
        .probedFileCount = r.required<std::int64_t>("probedFileCount"),
        .observedGroupCount = r.required<std::int64_t>("observedGroupCount"),
    };
}

void StorageSharedBlockEvidence::encode(json::ObjectWriter& w) const {
    json::encodeFlatDictionary(w.member("duplicateAllocatedBytesByCategory"), duplicateAllocatedBytesByCategory);
    w.field("probedFileCount", probedFileCount);
    w.field("observedGroupCount", observedGroupCount);
}

}  // namespace pelko

std::size_t std::hash<pelko::StorageSharedBlockEvidence>::operator()(
    const pelko::StorageSharedBlockEvidence& e) const noexcept {
    return pelko::Hasher()
        .add(e.duplicateAllocatedBytesByCategory)
        .add(e.probedFileCount)
        .add(e.observedGroupCount)
        .value();
}

