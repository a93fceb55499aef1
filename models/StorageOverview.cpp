/*
 * Codes the accounting records of one volume as JSON and derives used bytes from its total and
 * available figures. StorageOverview nests a list of StorageCategory objects, each holding a
 * category text and an optional size, plus an optional physical free figure. CloudStorageSummary
 * holds four required counts. Both used-byte methods share one clamped subtraction, so neither
 * returns a negative count or overflows.
 */
#include "models/StorageOverview.hpp"

#include "platform/base/Hash.hpp"
#include "platform/json/Coding.hpp"

#include <limits>

namespace pelko {

namespace {

/// total - available, 0 when negative; figures far outside real byte counts saturate instead of
/// overflowing.
std::int64_t usedFrom(std::int64_t total, std::int64_t available) {
    std::int64_t used = 0;
    // On overflow the true difference lies beyond the int64 range. With total INT64_MAX and
    // available -1 it is too large, so the result is the maximum. With total INT64_MIN and
    // available 1 it is too small, so the result is 0.
    if (__builtin_sub_overflow(total, available, &used)) {
        used = available < 0 ? std::numeric_limits<std::int64_t>::max() : 0;
    }
    // A volume reporting more available than total, for example 100 against 150, gives -50 and is
    // clamped to 0. The usual case, 500 against 120, gives 380.
    return used < 0 ? 0 : used;
}

}  // namespace

// Only the category text is required, and a missing size leaves the category unmeasured.
StorageCategory StorageCategory::decode(const json::Object& r) {
    return StorageCategory{
        .id = r.required<StorageCategoryID>("id"),
        .size = r.optional<SizeInfo>("size"),
    };
}

void StorageCategory::encode(json::ObjectWriter& w) const {
    w.field("id", id);
    w.optional("size", size);
}

std::int64_t StorageOverview::usedBytes() const { return usedFrom(totalBytes, availableBytes); }

std::int64_t StorageOverview::physicalUsedBytes() const {
    // Falls back to availableBytes when no physical figure is present, so the result then equals
    // usedBytes().
    return usedFrom(totalBytes, physicalAvailableBytes.value_or(availableBytes));
}

StorageOverview StorageOverview::decode(const json::Object& r) {
    return StorageOverview{
        .volumeName = r.required<std::string>("volumeName"),
        .totalBytes = r.required<std::int64_t>("totalBytes"),
        .availableBytes = r.required<std::int64_t>("availableBytes"),
        .physicalAvailableBytes = r.optional<std::int64_t>("physicalAvailableBytes"),
        .categories = r.requiredArray<StorageCategory>("categories"),
    };
}

void StorageOverview::encode(json::ObjectWriter& w) const {
    w.field("volumeName", volumeName);
    w.field("totalBytes", totalBytes);
    w.field("availableBytes", availableBytes);
    w.optional("physicalAvailableBytes", physicalAvailableBytes);
    w.field("categories", categories);
}

CloudStorageSummary CloudStorageSummary::decode(const json::Object& r) {
    return CloudStorageSummary{
        .localBytes = r.required<std::int64_t>("localBytes"),
        .cloudBytes = r.required<std::int64_t>("cloudBytes"),
        .totalAllocatedBytes = r.required<std::int64_t>("totalAllocatedBytes"),
        .totalLogicalBytes = r.required<std::int64_t>("totalLogicalBytes"),
    };
}

void CloudStorageSummary::encode(json::ObjectWriter& w) const {
    w.field("localBytes", localBytes);
    w.field("cloudBytes", cloudBytes);
    w.field("totalAllocatedBytes", totalAllocatedBytes);
    w.field("totalLogicalBytes", totalLogicalBytes);
}

}  // namespace pelko

// The category is hashed by its underlying int value.
std::size_t std::hash<pelko::StorageCategory>::operator()(const pelko::StorageCategory& c) const noexcept {
    return pelko::Hasher().add(static_cast<int>(c.id)).add(c.size).value();
}

std::size_t std::hash<pelko::StorageOverview>::operator()(const pelko::StorageOverview& o) const noexcept {
    return pelko::Hasher()
        .add(o.volumeName)
        .add(o.totalBytes)
        .add(o.availableBytes)
        .add(o.physicalAvailableBytes)
        .add(o.categories)
        .value();
}

std::size_t std::hash<pelko::CloudStorageSummary>::operator()(const pelko::CloudStorageSummary& s) const noexcept {
    return pelko::Hasher()
        .add(s.localBytes)
        .add(s.cloudBytes)
        .add(s.totalAllocatedBytes)
        .add(s.totalLogicalBytes)
        .value();
}
