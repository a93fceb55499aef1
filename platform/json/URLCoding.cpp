/*
 * Reads a URL from a JSON string through URL::parse, reporting dataCorrupted when parsing fails,
 * and writes a URL as its absolute string.
 */
#include "platform/json/URLCoding.hpp"

namespace pelko::json {

URL Coding<URL>::decode(const Value& v) {
    const auto text = v.string();
    auto url = URL::parse(text);
    if (!url) v.dataCorrupted("Invalid URL string \"" + text + "\".");
    return *url;
}

void Coding<URL>::encode(const URL& url, Writer& w) { w.string(url.absoluteString()); }

}  // namespace pelko::json
