// json::Options: the per-document coding choices (how dates are written).
#pragma once

namespace pelko::json {

/// How a date is written; each file format names its own.
enum class DateStrategy {
    secondsSinceReferenceDate,  ///< a number of seconds since 2001-01-01T00:00:00Z (the default)
    millisecondsSince1970,      ///< a number of milliseconds since 1970-01-01T00:00:00Z
    secondsSince1970,           ///< a number of seconds since 1970-01-01T00:00:00Z
    iso8601,                    ///< text "2024-01-02T03:04:05Z", whole seconds, UTC
};

struct Options {
    DateStrategy dates = DateStrategy::secondsSinceReferenceDate;
};

}  // namespace pelko::json
