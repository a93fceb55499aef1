#include "platform/plist/detail/Dates.hpp"

#include <cmath>

#include "platform/json/DateCoding.hpp"
#include "platform/plist/PropertyList.hpp"

namespace pelko::plist::detail {

std::optional<Date> dateFromXML(std::string_view text) {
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
    const auto since1970 = json::secondsSince1970FromISO8601(normal + "Z");
    if (!since1970) return std::nullopt;
    return Date{static_cast<double>(*since1970 - referenceDateOffsetSeconds)};
}

std::optional<std::string> xmlFromDate(Date date) {
    const double whole = std::floor(date.secondsSinceReferenceDate);
    // Far beyond the years the text holds, so the conversion below stays exact where it matters.
    if (!(std::fabs(whole) < 1e15)) return std::nullopt;
    return json::iso8601FromSecondsSince1970(static_cast<std::int64_t>(whole) + referenceDateOffsetSeconds);
}

}  // namespace pelko::plist::detail
