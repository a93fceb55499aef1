/*
 * Converts Dates to and from the numbers and ISO 8601 texts that JSON holds. All numbers go
 * through one reader, fromUnits, and one writer, toUnits, which take a tick count per unit and an
 * epoch offset in ticks. Each reader passes its matching writer, so the first and last Dates
 * survive a round trip. ISO 8601 text is first turned into whole seconds since 1970 with the
 * std::chrono calendar types, then read like a secondsSince1970 number.
 */
#include "platform/json/DateCoding.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

namespace pelko::json {

namespace {

using namespace std::chrono;

using Ticks = Date::duration;
// Ticks per second come from the clock's period: a period of 1/1000000000 gives 1000000000.
constexpr Ticks::rep ticksPerSecond = Ticks::period::den / Ticks::period::num;
constexpr Ticks::rep ticksPerMillisecond = ticksPerSecond / 1000;
constexpr std::int64_t referenceDateSince1970 = 978307200;  // 2001-01-01T00:00:00Z

// Whole units are converted exactly; only the fraction goes through floating point. `written` is
// the matching writer: a number at or beyond what it writes for the first or last date reads as
// that date, so a date saturated here is written and read back unchanged.
std::optional<Date> fromUnits(double value, Ticks::rep ticksPerUnit, Ticks::rep offsetTicks, double (*written)(Date)) {
    if (!std::isfinite(value)) return std::nullopt;
    if (value >= written(Date::max())) return Date::max();
    if (value <= written(Date::min())) return Date::min();
    const double whole = std::trunc(value);
    // Beyond this many whole units, the cast on the next steps would overflow Ticks::rep. At
    // 1000000000 ticks per second that is about 9.22e9 seconds.
    const double limit = 9223372036854775808.0 / static_cast<double>(ticksPerUnit);  // 2^63 ticks
    if (whole >= limit) return Date::max();
    if (whole <= -limit) return Date::min();
    Ticks::rep ticks = 0;
    // Cannot overflow: |whole| is below limit, so |whole * ticksPerUnit| stays under 2^63.
    const auto wholeTicks = static_cast<Ticks::rep>(whole) * ticksPerUnit;
    // The fraction keeps the sign of value and rounds to the nearest tick. At 1000000000 ticks per
    // second, 1.25 gives whole 1 and 250000000 ticks, and -1.25 gives -1 and -250000000; both sum
    // exactly.
    const auto fraction = static_cast<Ticks::rep>(std::llround((value - whole) * static_cast<double>(ticksPerUnit)));
    // Adding the fraction or the epoch offset can still pass the range near its ends; the sign of
    // value then picks which end to clamp to.
    if (__builtin_add_overflow(wholeTicks, fraction, &ticks) || __builtin_add_overflow(ticks, offsetTicks, &ticks)) {
        return value > 0 ? Date::max() : Date::min();
    }
    return Date(Ticks(ticks));
}

// Whole units are divided exactly; only the remainder goes through floating point.
double toUnits(Ticks::rep ticks, Ticks::rep ticksPerUnit) {
    // Both / and % truncate toward zero, so negatives split consistently: -1500000000 ticks at
    // 1000000000 per unit gives -1 plus -0.5, that is -1.5.
    return static_cast<double>(ticks / ticksPerUnit) +
           static_cast<double>(ticks % ticksPerUnit) / static_cast<double>(ticksPerUnit);
}

Ticks::rep ticksSinceReferenceDate(Date date) {
    Ticks::rep out = 0;
    // Only dates within 978307200 seconds of Date::min can overflow here. They report the smallest
    // tick count, which reads back as Date::min.
    if (__builtin_sub_overflow(date.time_since_epoch().count(), referenceDateSince1970 * ticksPerSecond, &out)) {
        return std::numeric_limits<Ticks::rep>::min();
    }
    return out;
}

// Parses exactly count decimal digits at pos into out, so "2024" gives 2024. It returns false when
// the text is too short or any character is not 0 to 9, leaving out partly filled.
bool digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
    if (pos + count > text.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

double secondsSinceReferenceDate(Date date) { return toUnits(ticksSinceReferenceDate(date), ticksPerSecond); }
std::optional<Date> dateFromSecondsSinceReferenceDate(double seconds) {
    return fromUnits(seconds, ticksPerSecond, referenceDateSince1970 * ticksPerSecond, &secondsSinceReferenceDate);
}

double millisecondsSince1970(Date date) { return toUnits(date.time_since_epoch().count(), ticksPerMillisecond); }
std::optional<Date> dateFromMillisecondsSince1970(double milliseconds) {
    return fromUnits(milliseconds, ticksPerMillisecond, 0, &millisecondsSince1970);
}

double secondsSince1970(Date date) { return toUnits(date.time_since_epoch().count(), ticksPerSecond); }
std::optional<Date> dateFromSecondsSince1970(double seconds) {
    return fromUnits(seconds, ticksPerSecond, 0, &secondsSince1970);
}

std::optional<std::string> iso8601FromSecondsSince1970(std::int64_t since1970) {
    // 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z: the years four digits hold.
    if (since1970 < -62167219200 || since1970 > 253402300799) return std::nullopt;
    const sys_seconds secs{seconds(since1970)};
    // floor rounds toward the past, so a negative time keeps a non-negative time of day: -1 gives
    // 1969-12-31 and 23:59:59.
    const auto day = floor<days>(secs);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> time{secs - day};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return std::string(buf);
}

// Floors to whole seconds, so 1.9 s after 1970 prints as 1970-01-01T00:00:01Z. The result is
// dereferenced unchecked, so this needs the Date to lie in years 0000 to 9999.
std::string iso8601(Date date) { return *iso8601FromSecondsSince1970(floor<seconds>(date).time_since_epoch().count()); }

std::optional<std::int64_t> secondsSince1970FromISO8601(std::string_view text) {
    int y, mo, d, h, mi, s;
    // The year check goes first and the length check comes before any indexing: text[4] to
    // text[18] need at least 20 characters, and the 20th starts the zone.
    if (!digits(text, 0, 4, y) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, mo) || text[7] != '-' ||
        !digits(text, 8, 2, d) || text[10] != 'T' || !digits(text, 11, 2, h) || text[13] != ':' ||
        !digits(text, 14, 2, mi) || text[16] != ':' || !digits(text, 17, 2, s)) {
        return std::nullopt;
    }
    int offsetMinutes = 0;
    const auto zone = text.substr(19);
    if (zone == "Z") {
        offsetMinutes = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        int oh, om;
        if (!digits(zone, 1, 2, oh) || !digits(zone, 4, 2, om) || oh > 23 || om > 59) return std::nullopt;
        // The offset is subtracted below to reach UTC: "+02:00" gives 120 minutes, so
        // 12:00:00+02:00 becomes 10:00:00Z.
        offsetMinutes = (oh * 60 + om) * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // ok() rejects dates such as February 30; a seconds field of 60 is rejected as well.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
    const auto total = sys_days{ymd}.time_since_epoch() + hours{h} + minutes{mi} + seconds{s} - minutes{offsetMinutes};
    return duration_cast<seconds>(total).count();
}

std::optional<Date> dateFromISO8601(std::string_view text) {
    const auto since1970 = secondsSince1970FromISO8601(text);
    if (!since1970) return std::nullopt;
    // Going through fromUnits clamps years outside a Date's range to its first or last date
    // instead of failing.
    return fromUnits(static_cast<double>(*since1970), ticksPerSecond, 0, &secondsSince1970);
}

}  // namespace pelko::json
