// Conversions between dates and the numbers and texts that JSON documents store them as.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelko::json {

using Date = std::chrono::system_clock::time_point;

// Conversions from numbers clamp to the range a Date can hold (about years 1678 to 2262) and give
// nothing for NaN or infinities. A double holds seconds since 2001 to about a tenth of a microsecond.

double secondsSinceReferenceDate(Date date);
std::optional<Date> dateFromSecondsSinceReferenceDate(double seconds);

double millisecondsSince1970(Date date);
std::optional<Date> dateFromMillisecondsSince1970(double milliseconds);

double secondsSince1970(Date date);
std::optional<Date> dateFromSecondsSince1970(double seconds);

/// "2024-01-02T03:04:05Z": whole seconds (rounded down), UTC.
std::string iso8601(Date date);
/// Reads "YYYY-MM-DDTHH:MM:SSZ" or the same with a "+HH:MM"/"-HH:MM" offset; nothing otherwise.
std::optional<Date> dateFromISO8601(std::string_view text);

/// The same texts for any second of the years 0000 to 9999, as seconds since 1970 (formats that
/// hold dates beyond what a Date holds); none beyond those years.
std::optional<std::string> iso8601FromSecondsSince1970(std::int64_t seconds);
std::optional<std::int64_t> secondsSince1970FromISO8601(std::string_view text);

}  // namespace pelko::json
