// serveHelperRequest: turns one request from the helper transport into a PelkoHelper operation
// and its reply values, in the order the protocol gives them.
#pragma once

#include "helper/service/PelkoHelper.hpp"
#include "platform/codesign/CodeSigning.hpp"
#include "platform/codesign/Requirement.hpp"
#include "platform/xpc/XPCListener.hpp"

namespace pelko::helper {

/// Answers the request through `reply` exactly once. A request with an unknown selector or
/// arguments of the wrong types is left unanswered, which the transport answers as a failure.
void serveHelperRequest(PelkoHelper& helper, const platform::XPCPeer& peer, const platform::XPCMessage& request,
                        platform::XPCReply reply);

/// The listener's acceptance check: the peer's running code satisfies the requirement.
bool peerSatisfies(const platform::XPCPeer& peer, const platform::Requirement& requirement,
                   platform::CodeSigning& signing);

}  // namespace pelko::helper
