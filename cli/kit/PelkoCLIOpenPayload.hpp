// PelkoCLIOpenPayload: the open command's result.
#pragma once

#include <optional>
#include <string>

#include "platform/json/Fwd.hpp"

namespace pelko {

struct PelkoCLIOpenPayload {
    bool opened = false;                ///< whether the main application was started
    std::optional<std::string> appPath;  ///< the bundle that was opened

    static PelkoCLIOpenPayload decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;

    bool operator==(const PelkoCLIOpenPayload&) const = default;
};

}  // namespace pelko
