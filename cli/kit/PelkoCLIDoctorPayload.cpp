/*
 * Converts doctor checks to and from JSON objects. Severity is written as its lowercase word and
 * read back only on an exact match.
 */
#include "cli/kit/PelkoCLIDoctorPayload.hpp"

#include "platform/json/Coding.hpp"

namespace pelko {

using Severity = PelkoCLIDoctorCheck::Severity;

std::string_view toString(Severity severity) {
    switch (severity) {
    case Severity::ok: return "ok";
    case Severity::warning: return "warning";
    case Severity::error: return "error";
    }
    // Reached only for a value outside the three enumerators, such as one cast from an integer; it
    // yields an empty view.
    return {};
}

template <>
std::optional<Severity> fromString<Severity>(std::string_view text) {
    // Inverts toString by trying each severity in turn, so "OK" or "Warning" yields none.
    for (auto severity : {Severity::ok, Severity::warning, Severity::error}) {
        if (toString(severity) == text) return severity;
    }
    return std::nullopt;
}

PelkoCLIDoctorCheck PelkoCLIDoctorCheck::decode(const json::Object& r) {
    return {r.required<std::string>("id"), r.required<std::string>("title"), r.required<Severity>("severity"),
            r.required<std::string>("detail")};
}

void PelkoCLIDoctorCheck::encode(json::ObjectWriter& w) const {
    w.field("id", id);
    w.field("title", title);
    w.field("severity", severity);
    w.field("detail", detail);
}

PelkoCLIDoctorPayload PelkoCLIDoctorPayload::decode(const json::Object& r) {
    return {r.required<std::vector<PelkoCLIDoctorCheck>>("checks")};
}

void PelkoCLIDoctorPayload::encode(json::ObjectWriter& w) const { w.field("checks", checks); }

}  // namespace pelko
