#include "models/ProtectionEvaluator.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/text/Graphemes.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace pelko {

namespace {

ProtectionDecision decisionFor(const ProtectedItemRule& rule, ProtectionMatchScope scope) {
    return ProtectionDecision{
        .ruleID = rule.id,
        .kind = rule.kind,
        .scope = scope,
        .displayName = rule.displayName,
        .matchedRootPath = rule.normalizedPath,
    };
}

}  // namespace

std::string ProtectionEvaluator::normalizedPath(const URL& url) {
    // Standardize first, then resolve: the order decides where a ".." after a link leads.
    return url.standardizedFileURL().resolvingSymlinksInPath().path();
}

bool ProtectionEvaluator::pathIsSameOrDescendantOf(std::string_view path, std::string_view root) {
    return fs::isSameOrDescendant(path, root);
}

bool ProtectionEvaluator::pathIsDescendantOf(std::string_view path, std::string_view root) {
    // Each inside the other only when they are the same path.
    return fs::isSameOrDescendant(path, root) && !fs::isSameOrDescendant(root, path);
}

std::vector<const ProtectedItemRule*> ProtectionEvaluator::activeRules() const {
    std::vector<std::pair<std::size_t, const ProtectedItemRule*>> kept;
    for (const auto& rule : rules) {
        if (rule.normalizedPath.empty() || !fs::exists(rule.normalizedPath)) continue;
        kept.emplace_back(text::graphemeCount(rule.normalizedPath), &rule);
    }
    // Matching rules all lie on the path's own chain of folders, so longest first makes the
    // deepest protected item win; equal lengths keep the stored order.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<const ProtectedItemRule*> out;
    out.reserve(kept.size());
    for (const auto& entry : kept) out.push_back(entry.second);
    return out;
}

std::optional<ProtectionDecision> ProtectionEvaluator::decision(const URL& url) const {
    const std::string p = normalizedPath(url);
    if (p.empty()) return std::nullopt;
    for (const auto* rule : activeRules()) {
        const std::string& root = rule->normalizedPath;
        switch (rule->kind) {
            case ProtectedItemKind::folder:
                if (pathIsSameOrDescendantOf(p, root)) return decisionFor(*rule, ProtectionMatchScope::folderDescendant);
                break;
            case ProtectedItemKind::file:
                if (p == root) return decisionFor(*rule, ProtectionMatchScope::exactFile);
                break;
            case ProtectedItemKind::appBundle:
                if (pathIsSameOrDescendantOf(p, root)) return decisionFor(*rule, ProtectionMatchScope::appBundle);
                break;
        }
    }
    return std::nullopt;
}

std::optional<ProtectionDecision> ProtectionEvaluator::blockingDecision(const URL& url) const {
    if (auto own = decision(url)) return own;
    const std::string p = normalizedPath(url);
    if (p.empty()) return std::nullopt;
    // Any kind of protected item inside the path blocks its removal; the deepest one is named.
    for (const auto* rule : activeRules()) {
        if (pathIsDescendantOf(rule->normalizedPath, p)) {
            return decisionFor(*rule, ProtectionMatchScope::containsProtectedItem);
        }
    }
    return std::nullopt;
}

std::vector<ProtectionDecision> ProtectionEvaluator::blockingDecisions(const std::vector<URL>& urls) const {
    std::vector<ProtectionDecision> out;
    std::unordered_set<platform::UUID> reported;
    for (const auto& url : urls) {
        auto blocking = blockingDecision(url);
        if (blocking && reported.insert(blocking->ruleID).second) out.push_back(std::move(*blocking));
    }
    return out;
}

}  // namespace pelko
