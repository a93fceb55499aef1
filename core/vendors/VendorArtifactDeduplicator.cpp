/*
 * Orders one vendor's artifacts by the length of their first URL's path, counted in user-visible
 * characters, longest first and stable among ties. It then keeps from each artifact only the URLs
 * whose standardized path is neither equal to nor inside a path already kept. An artifact left
 * with no URLs is dropped, and one that lost URLs gets a new ID from its kind, scope and remaining
 * URLs.
 */
#include "core/vendors/VendorArtifactDeduplicator.hpp"

#include "platform/fs/Path.hpp"
#include "platform/text/Graphemes.hpp"

#include <algorithm>

namespace pelko {
namespace {

// Characters as the user sees them, so that paths with composed letters order like their text.
std::size_t firstPathLength(const Artifact& a) {
    return a.urls.empty() ? 0 : text::graphemeCount(a.urls.front().path());
}

}  // namespace

std::vector<Artifact> VendorArtifactDeduplicator::deduplicate(std::vector<Artifact> artifacts) {
    std::vector<std::pair<std::size_t, std::size_t>> order;  // (length, input position)
    order.reserve(artifacts.size());
    for (std::size_t i = 0; i < artifacts.size(); ++i) order.emplace_back(firstPathLength(artifacts[i]), i);
    // The sort is stable, so artifacts of equal length keep their input order.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> claimed;
    const auto isClaimed = [&claimed](const std::string& path) {
        return std::any_of(claimed.begin(), claimed.end(),
                           [&path](const std::string& c) { return fs::isSameOrDescendant(path, c); });
    };
    std::vector<Artifact> out;
    for (const auto& [length, position] : order) {
        (void)length;
        Artifact& artifact = artifacts[position];
        std::vector<URL> kept;
        std::vector<std::string> keptPaths;
        for (const auto& url : artifact.urls) {
            // Standardized paths are compared, so two spellings of one path count as the same.
            auto path = url.standardized().path();
            if (isClaimed(path)) continue;
            kept.push_back(url);
            keptPaths.push_back(std::move(path));
        }
        if (kept.empty()) continue;
        // The ID is remade only when some URL was removed, so untouched artifacts keep their IDs.
        if (kept.size() != artifact.urls.size()) {
            artifact.urls = std::move(kept);
            artifact.id = Artifact::makeID(artifact.kind, artifact.scope, artifact.urls);
        }
        for (auto& path : keptPaths) {
            // Only new paths are added, so each path appears in the claimed list once.
            if (std::find(claimed.begin(), claimed.end(), path) == claimed.end()) claimed.push_back(std::move(path));
        }
        out.push_back(std::move(artifact));
    }
    return out;
}

}  // namespace pelko
