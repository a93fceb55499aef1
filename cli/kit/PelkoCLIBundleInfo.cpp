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
    if (auto name = bundle->string("CFBundleName")) {
        info.name = *name;
    } else if (auto displayName = bundle->string("CFBundleDisplayName")) {
        info.name = *displayName;
    } else {
        info.name = platform::Bundle::folderName(bundleURL.path());
    }
    info.bundleIdentifier = bundle->bundleIdentifier();
    info.version = bundle->shortVersionString();
    info.build = bundle->version();
    return info;
}

}  // namespace pelko
