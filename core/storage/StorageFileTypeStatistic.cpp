/*
 * Builds, reads, writes and hashes one file-type statistic. The constructor stores a negative file
 * count as 0, but decode keeps whatever count the JSON holds, so the two paths can give different
 * values.
 */
#include "core/storage/StorageFileTypeStatistic.hpp"

#include "platform/base/Hash.hpp"
#include "platform/json/Coding.hpp"

namespace pelko {

StorageFileTypeStatistic::StorageFileTypeStatistic(std::string identifier, SizeInfo size, std::int64_t fileCount)
    : identifier(std::move(identifier)), size(size), fileCount(fileCount < 0 ? 0 : fileCount) {}

StorageFileTypeStatistic StorageFileTypeStatistic::decode(const json::Object& r) {
    StorageFileTypeStatistic s;
    s.identifier = r.required<std::string>("identifier");
    s.size = r.required<SizeInfo>("size");
    s.fileCount = r.required<std::int64_t>("fileCount");  // kept as decoded: stored files are not rewritten
    return s;
}

void StorageFileTypeStatistic::encode(json::ObjectWriter& w) const {
    w.field("identifier", identifier);
    w.field("size", size);
    w.field("fileCount", fileCount);
}

}  // namespace pelko

std::size_t std::hash<pelko::StorageFileTypeStatistic>::operator()(const pelko::StorageFileTypeStatistic& s) const noexcept {
    // Mixes the identifier, allocated bytes, logical bytes and file count in that order, so a
    // change to any of them normally changes the hash.
    return pelko::Hasher().add(s.identifier).add(s.size.allocatedBytes).add(s.size.logicalBytes).add(s.fileCount).value();
}
