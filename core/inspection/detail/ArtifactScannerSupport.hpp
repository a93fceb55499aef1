// Internal helpers of ArtifactScanner's families: findings without URLs, checked child paths, listings.
#pragma once

#include "models/Artifact.hpp"
#include "platform/url/URL.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::scanner {

/// A finding without URLs, size, risk metadata or breakdown; the explanation is looked up localized.
Artifact makeTemplate(ArtifactKind kind, ArtifactDataClass dataClass, ArtifactScope scope, RiskLevel risk,
                      double confidence, std::string title, std::optional<std::string_view> explanation);

/// The same finding with the given URLs and its identifier recomputed.
Artifact withURLs(Artifact artifact, std::vector<URL> urls);

/// The home folder as a folder URL.
URL homeURL();

/// base/folder/name as a folder URL, where `name` (taken from an app) must be one plain path
/// component and the result must lie below base/folder; none otherwise.
std::optional<URL> childURL(const URL& base, std::string_view folder, std::string_view name);

/// A single-level listing of a folder's non-hidden items, in listing order, at most `limit` items;
/// a missing or unreadable folder lists nothing.
std::vector<URL> listFolder(const URL& folder, std::size_t limit = static_cast<std::size_t>(-1));

}  // namespace pelko::scanner
