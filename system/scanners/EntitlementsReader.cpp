#include "system/scanners/EntitlementsReader.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/plist/PropertyList.hpp"
#include "platform/process/ToolRunner.hpp"

#include <signal.h>

#include <string>

namespace pelko {

namespace {

constexpr const char* applicationGroupsKey = "com.apple.security.application-groups";

}  // namespace

EntitlementsInfo EntitlementsReader::readEntitlements(const URL& forAppAt) const {
    platform::LaunchOptions launch;
    launch.executable = "/usr/bin/codesign";
    // A path whose links loop has no host path the tool could be given.
    auto appHostPath = fs::resolvedHostPath(forAppAt.path());
    if (!appHostPath) return {};
    launch.arguments = {"-d", "--entitlements", ":-", *appHostPath};
    launch.standardInput = platform::StandardInput::inherit;
    // Both pipes are read to their end, so a large answer or a chatty standard error never stalls the tool.
    const platform::ToolRunResult run = platform::ToolRunner::run(std::move(launch),
                                                                  {.timeout = limits_.timeout,
                                                                   .requests = {{SIGTERM, limits_.terminationGrace}},
                                                                   .drainGrace = limits_.drainLimit},
                                                                  platform::ToolOutput::piped());
    if (!run.exitedWithSuccess()) return {};
    return parseEntitlements(run.standardOutput);
}

EntitlementsInfo EntitlementsReader::parseEntitlements(std::string_view propertyList) {
    const auto root = plist::parse(propertyList);
    if (!root || !root->asDictionary()) return {};
    const auto* groups = (*root)[applicationGroupsKey].asArray();
    if (!groups) return {};
    EntitlementsInfo info;
    for (const auto& group : *groups) {
        const auto* identifier = group.stringPointer();
        if (!identifier) return {};
        info.groupContainerIDs.push_back(*identifier);
    }
    return info;
}

}  // namespace pelko
