#include "cli/kit/PelkoCLIBundleInfo.hpp"

#include "platform/bundle/Bundle.hpp"

namespace pelko {

PelkoCLIAppInfo readBundleInfo(const URL& bundleURL) {
    PelkoCLIAppInfo info;
    info.path = bundleURL.path();
    const auto bundle = platform::Bundle::open(bundleURL);
    if (!bundle) {
        info.name = platform::Bundle::folderName(bundleURL.path());
        return info;
    }
    info.name = bundle->name(platform::BundleNamePreference::bundleName);
    info.bundleIdentifier = bundle->bundleIdentifier();
    info.version = bundle->shortVersionString();
    info.build = bundle->version();
    return info;
}

}  // namespace pelko
