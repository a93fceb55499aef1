/*
 * Codes one entry of a largest-items listing as JSON and hashes it. url, name and size are
 * required, with size nested as a SizeInfo object. The flag and the two dates may be missing, and
 * decode fills a missing flag with true, so older records without it count as measured.
 */
#include "models/TopItem.hpp"

#include "platform/base/Hash.hpp"
#include "platform/json/Coding.hpp"

namespace pelko {

TopItem TopItem::decode(const json::Object& r) {
    return TopItem{
        .url = r.required<URL>("url"),
        .name = r.required<std::string>("name"),
        .size = r.required<SizeInfo>("size"),
        .sizeIsKnown = r.optional<bool>("sizeIsKnown").value_or(true),
        .lastOpenedAt = r.optional<json::Date>("lastOpenedAt"),
        .lastModifiedAt = r.optional<json::Date>("lastModifiedAt"),
    };
}

// The flag is written even when true, so a record read back keeps an explicit value.
void TopItem::encode(json::ObjectWriter& w) const {
    w.field("url", url);
    w.field("name", name);
    w.field("size", size);
    w.field("sizeIsKnown", sizeIsKnown);
    w.optional("lastOpenedAt", lastOpenedAt);
    w.optional("lastModifiedAt", lastModifiedAt);
}

}  // namespace pelko

// Hashes all six fields rather than id() alone, so two items at one path with different sizes or
// dates usually hash apart while still sharing an id.
std::size_t std::hash<pelko::TopItem>::operator()(const pelko::TopItem& item) const noexcept {
    return pelko::Hasher()
        .add(item.url)
        .add(item.name)
        .add(item.size)
        .add(item.sizeIsKnown)
        .add(item.lastOpenedAt)
        .add(item.lastModifiedAt)
        .value();
}
