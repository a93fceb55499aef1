#include "platform/plist/detail/Dates.hpp"

#include <cmath>

#include "platform/json/DateCoding.hpp"
#include "platform/plist/PropertyList.hpp"

namespace pelko::plist::detail {

namespace {

using namespace std::chrono;

/// The seconds since 1970 at and beyond which a date reads as the last (or, negated, the first)
/// one a Value::Date holds.
constexpr std::int64_t saturatedSeconds = duration_cast<seconds>(Value::Date::duration::max()).count() - 1;

/// Microseconds of the fraction as the binary form has always been read: cut, not rounded, with
/// the sign of the date.
std::int64_t fractionMicros(double secondsSinceReference) {
    const double whole = std::trunc(secondsSinceReference);
    const auto micros = static_cast<std::int64_t>(std::fabs(secondsSinceReference - whole) * 1e6);
    return secondsSinceReference < 0 ? -micros : micros;
}

}  // namespace

Value::Date dateFromBinary(double secondsSinceReference) {
    if (std::isnan(secondsSinceReference)) return Value::Date::min();
    const double since1970 = secondsSinceReference + static_cast<double>(referenceDateOffsetSeconds);
    if (since1970 >= static_cast<double>(saturatedSeconds)) return Value::Date::max();
    if (since1970 <= -static_cast<double>(saturatedSeconds)) return Value::Date::min();
    const auto whole = static_cast<std::int64_t>(std::trunc(secondsSinceReference));
    const std::int64_t wholeSince1970 = whole + referenceDateOffsetSeconds;
    if (wholeSince1970 >= saturatedSeconds) return Value::Date::max();
    if (wholeSince1970 <= -saturatedSeconds) return Value::Date::min();
    return Value::Date(duration_cast<Value::Date::duration>(seconds(wholeSince1970) +
                                                            microseconds(fractionMicros(secondsSinceReference))));
}

double binaryFromDate(Value::Date date) {
    const auto since = duration_cast<microseconds>(date.time_since_epoch()) - seconds(referenceDateOffsetSeconds);
    const std::int64_t whole = duration_cast<seconds>(since).count();
    const std::int64_t micros = (since - seconds(whole)).count();
    double written = static_cast<double>(whole) + static_cast<double>(micros) / 1e6;
    // The nearest double may read a microsecond off, as the fraction is cut when read: step to the
    // neighbouring doubles until it reads back (a few steps at most; the date read from a double
    // is one of them).
    for (int step = 0; step < 64; ++step) {
        const std::int64_t readWhole = static_cast<std::int64_t>(std::trunc(written));
        const std::int64_t read = readWhole * 1000000 + fractionMicros(written);
        const std::int64_t wanted = whole * 1000000 + micros;
        if (read == wanted) break;
        written = std::nextafter(written, read < wanted ? HUGE_VAL : -HUGE_VAL);
    }
    return written;
}

std::optional<Value::Date> dateFromXML(std::string_view text) {
    // The whole seconds are what the form keeps; a fraction some writers add is passed over.
    if (text.size() < 19) return std::nullopt;
    std::string normal(text.substr(0, 19));
    std::string_view rest = text.substr(19);
    if (!rest.empty() && rest.front() == '.') {
        rest.remove_prefix(1);
        if (rest.empty() || rest.front() < '0' || rest.front() > '9') return std::nullopt;
        while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') rest.remove_prefix(1);
    }
    if (!rest.empty() && rest != "Z") return std::nullopt;
    return json::dateFromISO8601(normal + "Z");
}

std::string xmlFromDate(Value::Date date) { return json::iso8601(date); }

}  // namespace pelko::plist::detail
