/*
 * Finds the other installed apps whose lower-cased bundle identifiers could also match the
 * inspected app's identifier rules, so that an item whose name begins more specifically with a
 * sibling's identifier is left to that sibling.
 */
#include "core/inspection/SiblingApps.hpp"

#include "platform/text/Folding.hpp"

#include <algorithm>

namespace pelko {

SiblingApps SiblingApps::of(const AppEntity& app, const std::vector<std::string>& installedBundleIdentifiers) {
    const std::string own = app.bundleID ? text::lowercased(*app.bundleID) : std::string();
    SiblingApps siblings;
    for (const auto& identifier : installedBundleIdentifiers) {
        std::string lower = text::lowercased(identifier);
        if (lower.empty() || lower == own) continue;
        // A linear search keeps the first-seen order and drops repeated identifiers.
        if (std::find(siblings.identifiers.begin(), siblings.identifiers.end(), lower) == siblings.identifiers.end()) {
            siblings.identifiers.push_back(std::move(lower));
        }
    }
    return siblings;
}

bool SiblingApps::claims(std::string_view name, std::string_view identifier) const {
    if (identifiers.empty()) return false;
    const std::string lowerName = text::lowercased(name);
    const std::string lowerIdentifier = text::lowercased(identifier);
    // With identifier "com.acme.app", the name "com.acme.app.beta.plist" is claimed by sibling
    // "com.acme.app.beta" because the sibling's is longer, while "com.acme.app.plist" does not
    // begin with the sibling's and stays with the app.
    const bool ownPrefix = lowerName.starts_with(lowerIdentifier);
    return std::any_of(identifiers.begin(), identifiers.end(), [&](const std::string& sibling) {
        return lowerName.starts_with(sibling) && (!ownPrefix || sibling.size() > lowerIdentifier.size());
    });
}

}  // namespace pelko
