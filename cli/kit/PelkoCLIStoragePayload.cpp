/*
 * Maps the storage summary and its categories to and from JSON objects under fixed keys; the
 * volume totals, the precise flag and the category list are required, and each category's byte
 * counts are optional.
 */
#include "cli/kit/PelkoCLIStoragePayload.hpp"

#include "platform/json/Coding.hpp"

namespace pelko {

// Values initialise fields in declaration order, so the key order here must follow the struct.
PelkoCLIStorageCategoryPayload PelkoCLIStorageCategoryPayload::decode(const json::Object& r) {
    return {r.required<std::string>("id"), r.optional<std::int64_t>("allocatedBytes"),
            r.optional<std::int64_t>("logicalBytes")};
}

void PelkoCLIStorageCategoryPayload::encode(json::ObjectWriter& w) const {
    w.field("id", id);
    w.optional("allocatedBytes", allocatedBytes);
    w.optional("logicalBytes", logicalBytes);
}

PelkoCLIStoragePayload PelkoCLIStoragePayload::decode(const json::Object& r) {
    return {r.required<std::string>("volumeName"),
            r.required<std::int64_t>("totalBytes"),
            r.required<std::int64_t>("availableBytes"),
            r.required<std::int64_t>("usedBytes"),
            r.required<bool>("precise"),
            r.required<std::vector<PelkoCLIStorageCategoryPayload>>("categories")};
}

void PelkoCLIStoragePayload::encode(json::ObjectWriter& w) const {
    w.field("volumeName", volumeName);
    w.field("totalBytes", totalBytes);
    w.field("availableBytes", availableBytes);
    w.field("usedBytes", usedBytes);
    // precise is written as held; it is not derived from whether the categories carry sizes.
    w.field("precise", precise);
    w.field("categories", categories);
}

}  // namespace pelko
