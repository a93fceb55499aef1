// The XML form's writer.
#include <charconv>
#include <cmath>

#include "platform/plist/PropertyList.hpp"
#include "platform/plist/detail/Base64.hpp"
#include "platform/plist/detail/Dates.hpp"
#include "platform/plist/detail/Forms.hpp"
#include "platform/text/UTF8.hpp"

namespace pelko::plist::detail {

namespace {

// Header written ahead of the value; `write()` appends the closing `</plist>` tag after it.
constexpr std::string_view xmlHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

// Builds one document in `out_`; `writeValue` recurses through the value, and any failure reason
// is kept in `reason_` until `write()` reports it.
class XMLWriter {
public:
    explicit XMLWriter(std::uint64_t maxSize) : maxSize_(maxSize) {}

    // The size check comes before the reason check on purpose: when `writeValue` stopped early
    // because the cap was passed, `reason_` is empty, so the error must be the too-large one.
    platform::Result<std::string> write(const Value& value) {
        out_ = xmlHeader;
        const bool written = writeValue(value, 1);
        out_ += "</plist>\n";
        if (out_.size() > maxSize_) return tooLargeToWrite(maxSize_);
        if (!written) return writeError(reason_);
        return std::move(out_);
    }

private:
    // Stores the reason and returns false, so a caller can stop with `return fail(...)` in one
    // step.
    bool fail(std::string reason) {
        reason_ = std::move(reason);
        return false;
    }
    // Depth 1, the top value, gets no tab; depth 3 gets two. Depth must be at least 1.
    void indent(int depth) { out_.append(static_cast<std::size_t>(depth - 1), '\t'); }
    void element(int depth, std::string_view name, std::string_view text) {
        indent(depth);
        out_ += '<';
        out_ += name;
        out_ += '>';
        out_ += text;
        out_ += "</";
        out_ += name;
        out_ += ">\n";
    }
    /// Text escaped for an element; false for what XML cannot carry, which the reader would not
    /// give back (NUL and the other control characters but tab and line ends, U+FFFE, U+FFFF).
    bool escaped(const std::string& raw, std::string& text) {
        const std::string valid = text::decodeUTF8Lossy(raw);
        text.clear();
        text.reserve(valid.size());
        // Works byte by byte: multi-byte UTF-8 sequences are copied through one byte at a time,
        // and `isOutsideXMLAt` judges the character starting at `i`.
        for (std::size_t i = 0; i < valid.size(); ++i) {
            const auto c = static_cast<unsigned char>(valid[i]);
            if (c == '&') {
                text += "&amp;";
            } else if (c == '<') {
                text += "&lt;";
            } else if (c == '>') {
                text += "&gt;";
            } else if (c == '\r') {
                text += "&#13;";  // a bare carriage return would read back as a line feed
            } else if (isOutsideXMLAt(valid, i)) {
                return fail(c == 0 ? "string contains a NUL character" : "string contains a character XML cannot hold");
            } else {
                text += static_cast<char>(c);
            }
        }
        return true;
    }
    bool writeValue(const Value& value, int depth);

    // XML has no references: a value shared in memory is written out at each place, so the output
    // is checked as it grows, not once it is whole.
    const std::uint64_t maxSize_;
    // The whole document is held in memory until it is returned.
    std::string out_;
    // Scratch buffer reused for each escaped string and key, so no new buffer is made per value.
    std::string text_;
    // Empty when the stop came from the size check.
    std::string reason_;
};

bool XMLWriter::writeValue(const Value& value, int depth) {
    // The top value is depth 1, so `maxNestingDepth` counts the innermost value too.
    if (depth > maxNestingDepth) return fail("property list nests too deeply");
    // Checked on entry to each value: once the output passes the cap, a value shared in memory
    // stops growing the output at its next place. The last value appended is caught by the check
    // in `write()`.
    if (out_.size() > maxSize_) return false;  // write() says why
    switch (value.type()) {
        case Type::null: return fail("null has no property-list form");
        case Type::boolean:
            indent(depth);
            out_ += *value.asBool() ? "<true/>\n" : "<false/>\n";
            return true;
        case Type::integer:
            // Values above the `int64` range take the unsigned rendering, e.g. 2^64−1 writes
            // `18446744073709551615`.
            element(depth, "integer",
                    value.isLargeUnsigned() ? std::to_string(*value.asUInt64()) : std::to_string(*value.asInt64()));
            return true;
        case Type::real: {
            const double d = *value.asReal();
            if (std::isnan(d)) {
                element(depth, "real", "nan");
            } else if (std::isinf(d)) {
                element(depth, "real", d > 0 ? "+infinity" : "-infinity");
            } else {
                char buffer[32];
                // Without a format, `to_chars` gives the shortest text that reads back as the same
                // double, e.g. 0.1 writes `0.1`.
                const auto written = std::to_chars(buffer, buffer + sizeof buffer, d);
                element(depth, "real", std::string_view(buffer, static_cast<std::size_t>(written.ptr - buffer)));
            }
            return true;
        }
        case Type::string:
            // `escaped` has already set the reason when it fails.
            if (!escaped(*value.stringPointer(), text_)) return false;
            element(depth, "string", text_);
            return true;
        case Type::data: element(depth, "data", base64Encoded(*value.dataPointer())); return true;
        case Type::date: {
            // Empty for dates the message below names: not a number, or outside the years 0000 to
            // 9999.
            const auto text = xmlFromDate(*value.asDate());
            if (!text) return fail("date has no XML form (not a number, or beyond the years 0000 to 9999)");
            element(depth, "date", *text);
            return true;
        }
        case Type::uid:
            // The form has no UIDs: keyed archives in XML write each as a one-entry dictionary.
            indent(depth);
            out_ += "<dict>\n";
            element(depth + 1, "key", "CF$UID");
            element(depth + 1, "integer", std::to_string(*value.asUID()));
            indent(depth);
            out_ += "</dict>\n";
            return true;
        case Type::array:
        case Type::dictionary: {
            // Arrays and dictionaries share this path; a non-null `asArray()` tells them apart.
            const bool isArray = value.asArray() != nullptr;
            indent(depth);
            // An empty container is written as a self-closing tag with nothing inside.
            if (value.size() == 0) {
                out_ += isArray ? "<array/>\n" : "<dict/>\n";
                return true;
            }
            out_ += isArray ? "<array>\n" : "<dict>\n";
            if (isArray) {
                for (const auto& item : *value.asArray()) {
                    if (!writeValue(item, depth + 1)) return false;
                }
            } else {
                for (const auto& [key, item] : *value.asDictionary()) {
                    // Keys go through the same escaping as strings. Each key and its value sit at
                    // the same depth.
                    if (!escaped(key, text_)) return false;
                    element(depth + 1, "key", text_);
                    if (!writeValue(item, depth + 1)) return false;
                }
            }
            indent(depth);
            out_ += isArray ? "</array>\n" : "</dict>\n";
            return true;
        }
    }
    // Reached only for a type none of the cases above handle.
    return fail("unknown value");
}

}  // namespace

// A new writer is made for each call, so no output or reason carries over between calls.
platform::Result<std::string> writeXML(const Value& value, std::uint64_t maxSize) { return XMLWriter(maxSize).write(value); }

}  // namespace pelko::plist::detail
