/*
 * Codes the physical display ledger as JSON and hashes it. The two category-keyed maps go through
 * the flat dictionary helpers on their raw members, and the three byte counts are required
 * integers. The hash adds every field the defaulted equality compares, so equal ledgers hash
 * equally.
 */
#include "models/StoragePhysicalDisplayLedger.hpp"

#include "platform/base/Hash.hpp"
#include "platform/json/Coding.hpp"

namespace pelko {

StoragePhysicalDisplayLedger StoragePhysicalDisplayLedger::decode(const json::Object& r) {
    // Both maps are std::map, so whatever order the JSON lists the categories in, the decoded
    // entries end up sorted by enum value, from apps to free.
    return StoragePhysicalDisplayLedger{
        .categorySizes = json::decodeFlatDictionary<std::map<StorageCategoryID, SizeInfo>>(r.member("categorySizes")),
        .appliedCloneBytesByCategory =
            json::decodeFlatDictionary<std::map<StorageCategoryID, std::int64_t>>(
                r.member("appliedCloneBytesByCategory")),
        .rawOveraccountedBytes = r.required<std::int64_t>("rawOveraccountedBytes"),
        .unresolvedOveraccountedBytes = r.required<std::int64_t>("unresolvedOveraccountedBytes"),
        .systemDataResidualBytes = r.required<std::int64_t>("systemDataResidualBytes"),
    };
}

void StoragePhysicalDisplayLedger::encode(json::ObjectWriter& w) const {
    // The map's iteration order is the enum's declaration order, so two equal ledgers hand their
    // entries to the encoder in the same order.
    json::encodeFlatDictionary(w.member("categorySizes"), categorySizes);
    json::encodeFlatDictionary(w.member("appliedCloneBytesByCategory"), appliedCloneBytesByCategory);
    w.field("rawOveraccountedBytes", rawOveraccountedBytes);
    w.field("unresolvedOveraccountedBytes", unresolvedOveraccountedBytes);
    w.field("systemDataResidualBytes", systemDataResidualBytes);
}

}  // namespace pelko

std::size_t std::hash<pelko::StoragePhysicalDisplayLedger>::operator()(
    const pelko::StoragePhysicalDisplayLedger& l) const noexcept {
    return pelko::Hasher()
        .add(l.categorySizes)
        .add(l.appliedCloneBytesByCategory)
        .add(l.rawOveraccountedBytes)
        .add(l.unresolvedOveraccountedBytes)
        .add(l.systemDataResidualBytes)
        .value();
}
