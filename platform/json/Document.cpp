/*
 * Parses and prints whole JSON documents and codes Date values by the document's date strategy.
 * Decoding a date reads a number or an ISO 8601 string through the DateCoding conversions and
 * turns a failed conversion into dataCorrupted. Encoding picks the matching writer and writes
 * whole numbers as integers.
 */
#include "platform/json/Coding.hpp"

#include <nlohmann/json.hpp>

namespace pelko::json {

Document::Document() : json_(std::make_shared<Json>()) {}

Document Document::parse(std::string_view text) {
    Document doc;
    try {
        *doc.json_ = Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {  // parse errors and numbers beyond a double's range
        // The coding path is empty, so the message ends in "(dataCorrupted at the top level)".
        throw DecodingError(DecodingErrorKind::dataCorrupted, {}, std::string("The given data was not valid JSON. ") + e.what());
    }
    return doc;
}

std::string textOf(const Json& json, int indent) { return json.dump(indent, ' ', false, Json::error_handler_t::replace); }

// pretty indents by two spaces; any other format passes -1, which prints on one line.
std::string Document::text(Format format) const { return textOf(*json_, format == Format::pretty ? 2 : -1); }

Date Coding<Date>::decode(const Value& v) {
    std::optional<Date> date;
    switch (v.options().dates) {
        case DateStrategy::secondsSinceReferenceDate: date = dateFromSecondsSinceReferenceDate(v.number()); break;
        case DateStrategy::millisecondsSince1970: date = dateFromMillisecondsSince1970(v.number()); break;
        case DateStrategy::secondsSince1970: date = dateFromSecondsSince1970(v.number()); break;
        case DateStrategy::iso8601:
            date = dateFromISO8601(v.string());
            // Badly formed ISO text gets its own message; a non-string has already thrown
            // typeMismatch in v.string().
            if (!date) v.dataCorrupted("Expected date string to be ISO8601-formatted.");
            break;
    }
    // Reached only for the number strategies, when the conversion gives nothing for a non-finite
    // number.
    if (!date) v.dataCorrupted("The number is not a valid date.");
    return *date;
}

namespace {

// Whole numbers are written without a fraction, as other writers of these files do.
void writeDateNumber(double value, Writer& w) {
    // A whole value below 2^53 goes out as an integer, so 86400.0 is written as 86400; 86400.5 and
    // larger magnitudes go through number().
    if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) {
        w.integer(static_cast<std::int64_t>(value));
    } else {
        w.number(value);
    }
}

}  // namespace

void Coding<Date>::encode(Date d, Writer& w) {
    switch (w.options().dates) {
        case DateStrategy::secondsSinceReferenceDate: writeDateNumber(secondsSinceReferenceDate(d), w); return;
        case DateStrategy::millisecondsSince1970: writeDateNumber(millisecondsSince1970(d), w); return;
        case DateStrategy::secondsSince1970: writeDateNumber(secondsSince1970(d), w); return;
        case DateStrategy::iso8601: w.string(iso8601(d)); return;
    }
}

}  // namespace pelko::json
