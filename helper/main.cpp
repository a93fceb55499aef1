// PelkoHelper: the privileged launch daemon. One listener on the helper's service, admitting only
// clients whose running code satisfies the client requirement; it runs until a termination signal.

#include <cstdio>

#include "helper/service/HelperRequests.hpp"
#include "models/PelkoHelperClientAuthorizationPolicy.hpp"
#include "models/PelkoIdentifiers.hpp"
#include "platform/base/Everlasting.hpp"
#include "platform/fs/Root.hpp"
#include "platform/process/ProcessInfo.hpp"
#include "platform/process/TerminationSignals.hpp"
#include "platform/runtime/Task.hpp"

using namespace pelko;

namespace {

int run() {
    platform::protectThisProcess();
    fs::exitOnBadRootSetting("PelkoHelper");
    // Taken below, after the listener's threads have started with them blocked.
    platform::blockTerminationSignals();
    // Only the programs of its own install speak to it: it serves nobody from elsewhere.
    // What the listener's threads reach is never destroyed: made once, as everything they may use.
    static const platform::Everlasting install(helper::HelperInstall::ofThisProgram());
    if (!*install) {
        std::fprintf(stderr, "PelkoHelper: %s\n", install->error().description.c_str());
        return 1;
    }
    static platform::Everlasting<helper::PelkoHelper> service;
    static const platform::Everlasting requirement(
        platform::Requirement::parse(PelkoHelperClientAuthorizationPolicy::codeRequirement()).value());
    platform::XPCListenerOptions options;
    options.serviceName = std::string(PelkoIdentifiers::helperMachService);
    options.shouldAccept = [](const platform::XPCPeer& peer) {
        return helper::peerSatisfies(peer, **install, *requirement, platform::CodeSigning::production(),
                                     std::chrono::steady_clock::now() + helper::peerCheckLimit);
    };
    options.shouldServe = helper::peerIsLeftAlone;
    helper::applyAdmission(options);
    auto listener = platform::XPCListener::listen(
        options, [](const platform::XPCPeer& peer, const platform::XPCMessage& request, platform::XPCReply reply) {
            helper::serveHelperRequest(*service, peer, request, std::move(reply));
        });
    if (!listener) {
        std::fprintf(stderr, "PelkoHelper: %s\n", listener.error().description.c_str());
        return 1;
    }
    // Ended in order: the listener finishes its requests and removes its socket file, so no
    // client finds a socket nobody answers.
    (void)platform::waitForTerminationSignal();
    listener->reset();
    return 0;
}

}  // namespace

int main() { return platform::endRunningTasksAndReturn(run()); }
