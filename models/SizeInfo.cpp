/*
 * Codes SizeInfo as a JSON object with both byte counts required, and hashes it from the same two
 * fields that the defaulted equality compares.
 */
#include "models/SizeInfo.hpp"

#include "platform/base/Hash.hpp"
#include "platform/json/Coding.hpp"

namespace pelko {

SizeInfo SizeInfo::decode(const json::Object& r) {
    SizeInfo s;
    s.allocatedBytes = r.required<std::int64_t>("allocatedBytes");
    s.logicalBytes = r.required<std::int64_t>("logicalBytes");
    return s;
}

void SizeInfo::encode(json::ObjectWriter& w) const {
    w.field("allocatedBytes", allocatedBytes);
    w.field("logicalBytes", logicalBytes);
}

}  // namespace pelko

// Swapping the order of the two add calls would change the hash value but not its agreement with
// ==.
std::size_t std::hash<pelko::SizeInfo>::operator()(const pelko::SizeInfo& s) const noexcept {
    return pelko::Hasher().add(s.allocatedBytes).add(s.logicalBytes).value();
}
