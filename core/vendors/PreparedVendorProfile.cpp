/*
 * Makes a vendor profile's match lists ready once, lower-cased and trimmed, so that many apps and
 * path signals can be tested against it cheaply. The app test takes lower-cased keys made once per
 * app. An exact bundle identifier matches at once. A prefix or a name fragment also has to pass a
 * file-name gate, built from the last components of the profile's appBundle paths, whenever there
 * are such paths. Launchd patterns come from launch agent and daemon artifacts and from
 * launch-like carve-outs; they are kept as written and normalised against the home only at match
 * time.
 */
#include "core/vendors/PreparedVendorProfile.hpp"

#include "core/vendors/VendorMatching.hpp"
#include "models/AppEntity.hpp"
#include "platform/fs/Path.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/Folding.hpp"

namespace pelko {
namespace {

// Drops items that are empty after lower-casing, since an empty prefix or fragment would fit every
// app.
std::vector<std::string> lowercasedNonEmpty(const std::vector<std::string>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) {
        auto lower = text::lowercased(item);
        if (!lower.empty()) out.push_back(std::move(lower));
    }
    return out;
}

// A carve-out path counts as launchd when it lies in a LaunchAgents or LaunchDaemons folder in any
// case, or when it is a .plist whose lower-cased path contains "launch", e.g.
// "~/Library/Preferences/com.x.Launcher.plist".
bool isLaunchdCarveOutPath(const std::string& path) {
    const auto lower = text::lowercased(path);
    if (lower.find("/launchagents/") != std::string::npos) return true;
    if (lower.find("/launchdaemons/") != std::string::npos) return true;
    return text::hasSuffix(lower, ".plist") && lower.find("launch") != std::string::npos;
}

}  // namespace

PreparedVendorProfile::PreparedVendorProfile(const VendorProfile& p) : profile(&p) {
    // Exact identifiers are not filtered for empty strings, unlike the prefix and fragment lists.
    for (const auto& id : p.match.bundleIDs) bundleIDs.insert(text::lowercased(id));
    bundleIDPrefixes = lowercasedNonEmpty(p.match.bundleIDPrefixes);
    nameContains = lowercasedNonEmpty(p.match.nameContains);

    for (const auto& definition : p.artifacts) {
        if (definition.kind != ArtifactKind::appBundle) continue;
        for (const auto& path : definition.paths) {
            const auto trimmed = text::trimmed(path);
            if (trimmed.empty()) continue;
            // The gate compares file names only: "/Applications/Foo*.app" adds the pattern
            // "foo*.app".
            const std::string last(fs::lastPathComponent(trimmed));
            if (last.empty()) continue;
            appBundleFilenamePatterns.push_back(text::lowercased(last));
        }
    }

    std::vector<std::string> launchd;
    for (const auto& definition : p.artifacts) {
        if (definition.kind != ArtifactKind::launchAgent && definition.kind != ArtifactKind::launchDaemon) continue;
        launchd.insert(launchd.end(), definition.paths.begin(), definition.paths.end());
    }
    for (const auto& carveOut : p.carveOuts) {
        for (const auto& path : carveOut.paths) {
            if (isLaunchdCarveOutPath(path)) launchd.push_back(path);
        }
    }
    for (const auto& path : launchd) {
        auto trimmed = text::trimmed(path);
        if (!trimmed.empty()) launchdPathPatterns.push_back(std::move(trimmed));
    }
}

PreparedVendorProfile::AppKeys::AppKeys(const AppEntity& app)
    : bundleKey(app.bundleID ? text::lowercased(*app.bundleID) : std::string()),
      nameKey(text::lowercased(app.name)),
      bundleFilename(text::lowercased(app.bundleURL.lastPathComponent())) {}

bool PreparedVendorProfile::passesFilenameGate(const AppKeys& keys) const {
    for (const auto& pattern : appBundleFilenamePatterns) {
        if (vendorGlobMatches(pattern, keys.bundleFilename)) return true;
    }
    return false;
}

bool PreparedVendorProfile::matches(const AppKeys& keys) const {
    // An exact identifier skips the gate. An app without an identifier has the key "", which
    // matches only if "" is listed.
    if (bundleIDs.count(keys.bundleKey) != 0) return true;

    for (const auto& prefix : bundleIDPrefixes) {
        if (!text::hasPrefix(keys.bundleKey, prefix)) continue;
        // A prefix that fits but fails the gate still lets the later prefixes and the fragments
        // try.
        if (appBundleFilenamePatterns.empty() || passesFilenameGate(keys)) return true;
    }

    for (const auto& fragment : nameContains) {
        if (keys.nameKey.find(fragment) == std::string::npos) continue;
        // The first fragment found decides the result, since every fragment would face the same
        // gate.
        return appBundleFilenamePatterns.empty() || passesFilenameGate(keys);
    }
    return false;
}

// The signal is compared as given, so the caller must trim and lower-case it to match the
// lower-cased lists.
bool PreparedVendorProfile::matchesIdentifier(const std::string& signal) const {
    if (bundleIDs.count(signal) != 0) return true;
    for (const auto& prefix : bundleIDPrefixes) {
        if (text::hasPrefix(signal, prefix)) return true;
    }
    return false;
}

std::vector<std::string> PreparedVendorProfile::normalizedPathSignals(const std::vector<std::string>& pathSignals,
                                                                      const URL& home) {
    std::vector<std::string> signals;
    for (const auto& signal : pathSignals) {
        auto normalized = normalizedVendorPath(signal, home);
        if (!normalized.empty()) signals.push_back(std::move(normalized));
    }
    return signals;
}

bool PreparedVendorProfile::matchesNormalizedLaunchdPaths(const std::vector<std::string>& signals,
                                                          const URL& home) const {
    if (launchdPathPatterns.empty() || signals.empty()) return false;
    for (const auto& rawPattern : launchdPathPatterns) {
        // Patterns are normalised on each call, against the same home as the signals, so both
        // sides are compared in one form.
        const auto pattern = normalizedVendorPath(rawPattern, home);
        if (pattern.empty()) continue;
        for (const auto& signal : signals) {
            if (vendorGlobMatches(pattern, signal)) return true;
        }
    }
    return false;
}

}  // namespace pelko
