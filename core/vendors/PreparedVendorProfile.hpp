// PreparedVendorProfile: a vendor profile with its match lists made ready for matching (internal to
// the vendor knowledge base).
#pragma once

#include "core/vendors/VendorProfile.hpp"
#include "platform/base/StringSet.hpp"

#include <string>
#include <unordered_set>
#include <vector>

namespace pelko {

struct PreparedVendorProfile {
    const VendorProfile* profile;  ///< the profile it was made from, kept alive by its owner
    StringSet bundleIDs;      ///< lower-cased; an empty string stays in
    std::vector<std::string> bundleIDPrefixes;      ///< lower-cased, empty ones removed
    std::vector<std::string> nameContains;          ///< lower-cased, empty ones removed
    std::vector<std::string> appBundleFilenamePatterns;  ///< lower-cased last components of appBundle paths
    std::vector<std::string> launchdPathPatterns;   ///< trimmed, as written (normalised when matched)

    explicit PreparedVendorProfile(const VendorProfile& profile);

    /// An app's lower-cased match keys, made once per app and shared by every profile's test.
    struct AppKeys {
        explicit AppKeys(const AppEntity& app);
        std::string bundleKey;        ///< the bundle identifier, or "" without one
        std::string nameKey;          ///< the app's name
        std::string bundleFilename;   ///< the last component of the bundle's path
    };

    /// The app test: exact identifier, else prefix or name fragment behind the file-name gate.
    bool matches(const AppEntity& app) const { return matches(AppKeys(app)); }
    bool matches(const AppKeys& keys) const;
    /// Whether the (trimmed, lower-cased) identifier is listed or starts with a listed prefix.
    bool matchesIdentifier(const std::string& lowercasedSignal) const;
    /// Whether some launchd path pattern fits some path signal; the signals come already
    /// normalised (normalizedPathSignals), so a caller testing many profiles normalises them once.
    bool matchesNormalizedLaunchdPaths(const std::vector<std::string>& normalizedSignals, const URL& home) const;
    /// The path signals normalised against `home`, empty results removed.
    static std::vector<std::string> normalizedPathSignals(const std::vector<std::string>& pathSignals, const URL& home);

private:
    bool passesFilenameGate(const AppKeys& keys) const;
};

}  // namespace pelko
