/*
 * Parses property lists by detecting their form and writes them in binary or XML. Input starting
 * with "bplist00" goes to the binary reader. Other input is first decoded as text, then read as
 * XML or as the old text form. Both readers draw on one Budget sized from the input length and the
 * limits. The detail helpers build Cocoa-domain errors: code 3840 for reading and 3851 for
 * writing.
 */
#include "platform/plist/PropertyList.hpp"

#include "platform/plist/detail/Forms.hpp"

#include <cerrno>
#include <memory>

namespace pelko::plist {

namespace detail {

platform::Error readError(std::string reason) {
    return platform::Error{platform::Error::cocoaDomain, 3840,
                           "The data couldn’t be read because it isn’t in the correct format. (" + reason + ")", nullptr};
}

platform::Error writeError(std::string reason) {
    return platform::Error{platform::Error::cocoaDomain, 3851,
                           "The property list couldn’t be written. (" + reason + ")", nullptr};
}

platform::Error tooLargeToWrite(std::uint64_t maxSize) {
    auto error = writeError("property list would be larger than " + std::to_string(maxSize) + " bytes");
    // EFBIG is attached as the underlying error so callers can tell a size overflow from other
    // write failures.
    error.underlying = std::make_shared<const platform::Error>(platform::Error::posix(EFBIG));
    return error;
}

}  // namespace detail

platform::Result<Value> parse(std::string_view bytes, Format* format, const ExpansionLimits& limits) {
    if (bytes.empty()) return detail::readError("no data");
    // The size is checked before any decoding, so oversized input is refused without being read.
    if (bytes.size() > maxListSize) return detail::readError("property list is too large");
    detail::Budget budget(bytes.size(), limits);
    if (bytes.substr(0, 8) == "bplist00") {
        auto value = detail::readBinary(bytes, budget);
        // format is set only when the read succeeded and the caller passed a pointer.
        if (value && format) *format = Format::binary;
        return value;
    }
    // storage is handed to decodeText and stays in scope through the reads that use its result.
    std::string storage;
    auto text = detail::decodeText(bytes, storage);
    if (!text) return text.error();
    const bool xml = detail::looksLikeXML(*text);
    auto value = xml ? detail::readXML(*text, budget) : detail::readText(*text, budget);
    if (value && format) *format = xml ? Format::xml : Format::text;
    return value;
}

platform::Result<Value> parse(const std::vector<std::uint8_t>& bytes, Format* format, const ExpansionLimits& limits) {
    // The bytes are viewed as chars in place, with no copy.
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), format, limits);
}

platform::Result<std::string> write(const Value& value, Format format, const ExpansionLimits& limits,
                                    std::uint64_t maxSize) {
    switch (format) {
        case Format::binary: return detail::writeBinary(value, limits, maxSize);
        case Format::xml: return detail::writeXML(value, maxSize);
        case Format::text: break;
    }
    // Format::text breaks out of the switch to reach this error.
    return detail::writeError("the old text form is read, never written");
}

}  // namespace pelko::plist
