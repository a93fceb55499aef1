// PelkoCLIDoctorPayload: the doctor command's checks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/EnumText.hpp"
#include "platform/json/Fwd.hpp"

namespace pelko {

struct PelkoCLIDoctorCheck {
    enum class Severity { ok, warning, error };

    std::string id;  ///< stable identifier, e.g. "applications-folder"
    std::string title;
    Severity severity = Severity::ok;
    std::string detail;  ///< a sentence, a path or a state word

    static PelkoCLIDoctorCheck decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;

    bool operator==(const PelkoCLIDoctorCheck&) const = default;
};

std::string_view toString(PelkoCLIDoctorCheck::Severity severity);
/// "ok", "warning" or "error" exactly.
template <>
std::optional<PelkoCLIDoctorCheck::Severity> fromString<PelkoCLIDoctorCheck::Severity>(std::string_view text);

struct PelkoCLIDoctorPayload {
    std::vector<PelkoCLIDoctorCheck> checks;  ///< in the order they were made

    static PelkoCLIDoctorPayload decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;

    bool operator==(const PelkoCLIDoctorPayload&) const = default;
};

}  // namespace pelko
