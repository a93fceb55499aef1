// SiblingApps: the other installed apps whose bundle identifiers the inspected app's
// identifier-based rules would also match (com.acme.App.beta beside com.acme.App).
#pragma once

#include "models/AppEntity.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace pelko {

struct SiblingApps {
    /// The installed apps' identifiers, lower-cased, without the inspected app's own (another copy
    /// of the same app is no sibling) and without empty ones.
    static SiblingApps of(const AppEntity& app, const std::vector<std::string>& installedBundleIdentifiers);

    /// Whether an item named `name`, found under the identifier `identifier`, is a sibling's: its
    /// name begins with a sibling's identifier more specifically than with `identifier` (the
    /// sibling's is longer, or `identifier` does not begin the name at all). Case-insensitive.
    bool claims(std::string_view name, std::string_view identifier) const;

    std::vector<std::string> identifiers;  ///< lower-cased
};

}  // namespace pelko
