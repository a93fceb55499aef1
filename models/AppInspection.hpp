// AppInspection: the complete answer of inspecting one app: its uninstallers and everything attributed to it.
#pragma once

#include "models/AppEntity.hpp"
#include "models/Artifact.hpp"
#include "models/UninstallerCandidate.hpp"
#include "platform/json/Fwd.hpp"

#include <chrono>
#include <functional>
#include <vector>

namespace pelko {

struct AppInspection {
    AppEntity app{};
    std::vector<UninstallerCandidate> uninstallers{};  ///< in the order the finder produced them
    std::vector<Artifact> artifacts{};                 ///< in the order the pipeline produced them
    std::chrono::system_clock::time_point generatedAt{};

    bool operator==(const AppInspection&) const = default;

    static AppInspection decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

}  // namespace pelko

template <>
struct std::hash<pelko::AppInspection> {
    std::size_t operator()(const pelko::AppInspection& i) const noexcept;
};
