/*
 * Formats a byte count for display and stores it as a one-key JSON object.
 */
#include "models/ByteCount.hpp"

#include "platform/json/Coding.hpp"

namespace pelko {

namespace {
constexpr std::int64_t trillion = 1'000'000'000'000;
}

std::string ByteCount::formatted(platform::ByteCountFormatter::CountStyle countStyle) const {
    // Both bounds are exclusive: 999,999,999,999 takes the automatic path, while 1,000,000,000,000
    // and -1,000,000,000,000 go to the fixed terabyte formatter.
    if (bytes > -trillion && bytes < trillion) return platform::ByteCountFormatter::string(bytes, countStyle);
    platform::ByteCountFormatter formatter;
    formatter.setCountStyle(countStyle);
    formatter.setAllowedUnits(platform::ByteCountFormatter::useTB);
    formatter.setAdaptive(false);
    formatter.setZeroPadsFractionDigits(true);
    return formatter.string(bytes);
}

ByteCount ByteCount::decode(const json::Object& r) { return ByteCount{r.required<std::int64_t>("bytes")}; }

void ByteCount::encode(json::ObjectWriter& w) const { w.field("bytes", bytes); }

}  // namespace pelko
