// QuarantineSession: one session folder together with its decoded manifest.
#pragma once

#include "models/QuarantineManifest.hpp"
#include "platform/base/Hash.hpp"
#include "platform/url/URL.hpp"

namespace pelko {

struct QuarantineSession {
    QuarantineManifest manifest{};
    URL url{};  ///< the session folder, as it was listed or asked for

    const std::string& id() const { return manifest.id; }
    bool operator==(const QuarantineSession&) const = default;
};

}  // namespace pelko

template <>
struct std::hash<pelko::QuarantineSession> {
    std::size_t operator()(const pelko::QuarantineSession& s) const noexcept {
        return pelko::Hasher().add(s.manifest).add(s.url).value();
    }
};
