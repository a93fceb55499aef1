// PelkoCLIAppInfo: an application bundle as the command line reports it.
#pragma once

#include <optional>
#include <string>

#include "platform/json/Fwd.hpp"

namespace pelko {

struct PelkoCLIAppInfo {
    std::string name;
    std::optional<std::string> bundleIdentifier = std::nullopt;
    std::optional<std::string> version = std::nullopt;  ///< user-visible version
    std::optional<std::string> build = std::nullopt;
    std::optional<std::string> path = std::nullopt;  ///< absent when the bundle was not found

    static PelkoCLIAppInfo decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;

    bool operator==(const PelkoCLIAppInfo&) const = default;
};

}  // namespace pelko
