#include "system/scanners/EntitlementsReader.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/plist/PropertyList.hpp"
#include "platform/process/ChildProcess.hpp"
#include "system/scanners/OutputBuffer.hpp"
#include "system/scanners/PipeDrainer.hpp"

#include <chrono>
#include <memory>
#include <string>

namespace pelko {

namespace {

constexpr const char* applicationGroupsKey = "com.apple.security.application-groups";

/// How long the answer may still take to arrive once the tool has ended. What the tool wrote is
/// waiting in the pipe by then; only a process it left behind, holding the pipe open, needs more.
constexpr auto drainLimit = std::chrono::seconds(1);

}  // namespace

EntitlementsInfo EntitlementsReader::readEntitlements(const URL& forAppAt) const {
    platform::LaunchOptions options;
    options.executable = "/usr/bin/codesign";
    options.arguments = {"-d", "--entitlements", ":-", fs::resolvedHostPath(forAppAt.path())};
    options.standardInput = platform::StandardInput::inherit;
    options.standardOutput = platform::StandardOutput::pipe();
    options.standardError = platform::StandardOutput::pipe();
    auto launched = platform::ChildProcess::launch(options);
    if (!launched.process) return {};
    auto& child = *launched.process;

    // Both pipes are read to their end, so a large answer or a chatty standard error never stalls the tool.
    auto answer = std::make_shared<OutputBuffer>();
    const bool hasAnswerPipe = child.standardOutputPipe() >= 0;
    PipeDrainer drainer(child, [answer](std::string_view chunk) { answer->append(chunk); }, nullptr);
    const auto status = child.wait();
    if (!drainer.waitFor(drainLimit)) drainer.stop();

    if (!hasAnswerPipe || status.reason != platform::TerminationStatus::Reason::exit || status.status != 0) return {};
    return parseEntitlements(answer->contents());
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
