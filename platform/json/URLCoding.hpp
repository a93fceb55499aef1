// Coding<URL>: a URL is one JSON string, its absolute URL text ("file:///Applications/Foo.app/").
#pragma once

#include "platform/json/Decoder.hpp"
#include "platform/json/Encoder.hpp"
#include "platform/url/URL.hpp"

namespace pelko::json {

template <>
struct Coding<URL> {
    /// Text that is no file URL fails with dataCorrupted.
    static URL decode(const Value& v);
    static void encode(const URL& url, Writer& w);
};

}  // namespace pelko::json
