// ProtectionEvaluator: decides whether an operation on a path would touch a protected item.
#pragma once

#include "models/ProtectionDecision.hpp"
#include "platform/url/URL.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko {

/// Keeps no file-system state: every call tests which rules' items exist, so a change on disk
/// counts at the next call. A rule whose item is missing neither matches nor blocks. Among rules
/// that match, the longest normalizedPath (in characters) wins, then the stored order.
struct ProtectionEvaluator {
    std::vector<ProtectedItemRule> rules{};  ///< in stored order

    /// Whether the URL itself is protected.
    std::optional<ProtectionDecision> decision(const URL& url) const;
    /// Whether removing the URL would touch a protected item: it is protected, or holds one.
    std::optional<ProtectionDecision> blockingDecision(const URL& url) const;
    /// The blocking decisions of the URLs, each rule reported once, in the order first met.
    std::vector<ProtectionDecision> blockingDecisions(const std::vector<URL>& urls) const;

    /// The URL's path standardized, then with links resolved.
    static std::string normalizedPath(const URL& url);
    /// Equal to the root or below it ("/" boundary; trailing slashes do not count). A root of "/"
    /// holds every absolute path.
    static bool pathIsSameOrDescendantOf(std::string_view path, std::string_view root);
    /// Strictly below the root.
    static bool pathIsDescendantOf(std::string_view path, std::string_view root);

private:
    std::vector<const ProtectedItemRule*> activeRules() const;
};

}  // namespace pelko
