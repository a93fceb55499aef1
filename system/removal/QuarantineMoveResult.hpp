// QuarantineMoveProgress and QuarantineMoveResult: what a quarantine move reports while and after it runs.
#pragma once

#include "platform/base/Hash.hpp"
#include "platform/url/URL.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelko {

struct QuarantineMoveProgress {
    std::int64_t processedItems = 0;  ///< moves attempted so far
    std::int64_t totalItems = 0;      ///< moves planned
    std::int64_t processedBytes = 0;  ///< bytes of the items moved so far
    std::int64_t totalBytes = 0;      ///< estimated bytes of all planned items
    std::optional<std::string> currentPath{};  ///< the item just handled; absent in the first and last report

    bool operator==(const QuarantineMoveProgress&) const = default;
};

struct QuarantineMoveResult {
    std::vector<URL> moved{};             ///< standardized, in processing order
    std::vector<std::string> failures{};  ///< localized, in the order they arose
    std::int64_t movedBytes = 0;
    std::int64_t totalBytes = 0;
    std::optional<URL> sessionURL{};  ///< the session folder when anything was moved

    bool operator==(const QuarantineMoveResult&) const = default;
};

}  // namespace pelko

template <>
struct std::hash<pelko::QuarantineMoveProgress> {
    std::size_t operator()(const pelko::QuarantineMoveProgress& p) const noexcept {
        return pelko::Hasher()
            .add(p.processedItems)
            .add(p.totalItems)
            .add(p.processedBytes)
            .add(p.totalBytes)
            .add(p.currentPath)
            .value();
    }
};
template <>
struct std::hash<pelko::QuarantineMoveResult> {
    std::size_t operator()(const pelko::QuarantineMoveResult& r) const noexcept {
        return pelko::Hasher().add(r.moved).add(r.failures).add(r.movedBytes).add(r.totalBytes).add(r.sessionURL).value();
    }
};
