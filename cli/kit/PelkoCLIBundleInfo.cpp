/*
 * Builds a PelkoCLIAppInfo for a bundle URL. readInfoPlistBundleInfo fills it from the opened
 * bundle, or returns nothing when the bundle cannot be opened; readBundleInfo then falls back to
 * bundleInfoNamedFromPath, which keeps only the path and the folder's name.
 */
#include "cli/kit/PelkoCLIBundleInfo.hpp"

#include "platform/bundle/Bundle.hpp"

namespace pelko {

std::optional<PelkoCLIAppInfo> readInfoPlistBundleInfo(const URL& bundleURL) {
    const auto bundle = platform::Bundle::open(bundleURL);
    if (!bundle) return std::nullopt;
    PelkoCLIAppInfo info;
    info.path = bundleURL.path();
    info.name = bundle->name(platform::BundleNamePreference::bundleName);
    info.bundleIdentifier = bundle->bundleIdentifier();
    // The user-visible version comes from the short version string, while build holds the bundle's
    // own version.
    info.version = bundle->shortVersionString();
    info.build = bundle->version();
    return info;
}

PelkoCLIAppInfo bundleInfoNamedFromPath(const URL& bundleURL) {
    PelkoCLIAppInfo info;
    info.path = bundleURL.path();
    info.name = platform::Bundle::folderName(bundleURL.path());
    return info;
}

PelkoCLIAppInfo readBundleInfo(const URL& bundleURL) {
    if (auto info = readInfoPlistBundleInfo(bundleURL)) return std::move(*info);
    return bundleInfoNamedFromPath(bundleURL);
}

}  // namespace pelko
