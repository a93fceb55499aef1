#include "system/scanners/EntitlementsReader.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/plist/PropertyList.hpp"
#include "platform/process/ChildProcess.hpp"
#include "system/scanners/OutputBuffer.hpp"
#include "system/scanners/PipeDrainer.hpp"

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>

namespace pelko {

namespace {

constexpr const char* applicationGroupsKey = "com.apple.security.application-groups";
/// Paces the looks at the deadline and the task while the tool runs.
constexpr auto pollInterval = std::chrono::milliseconds(25);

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
    const auto outcome = child.waitUntil(std::chrono::steady_clock::now() + limits_.timeout, pollInterval);
    if (outcome != platform::ChildProcess::WaitOutcome::ended) {
        child.stop({{SIGTERM, limits_.terminationGrace}, {SIGKILL, platform::Clock::Duration::zero()}});
    }
    const auto status = child.wait();
    if (!drainer.waitFor(limits_.drainLimit)) drainer.stop();

    if (outcome != platform::ChildProcess::WaitOutcome::ended || !hasAnswerPipe || status.reason != platform::TerminationStatus::Reason::exit || status.status != 0) return {};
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
