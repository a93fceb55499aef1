// serveHelperRequest: turns one request from the helper transport into a PelkoHelper operation
// and its reply values, in the order the protocol gives them.
#pragma once

#include <chrono>

#include "helper/service/PelkoHelper.hpp"
#include "platform/codesign/CodeSigning.hpp"
#include "platform/codesign/Requirement.hpp"
#include "platform/xpc/XPCListener.hpp"

namespace pelko::helper {

/// Answers the request through `reply` exactly once. A request with an unknown selector or
/// arguments of the wrong types is left unanswered, which the transport answers as a failure.
void serveHelperRequest(PelkoHelper& helper, const platform::XPCPeer& peer, const platform::XPCMessage& request,
                        platform::XPCReply reply);

/// The longest a peer may take to be checked: a peer that would take longer is refused.
inline constexpr std::chrono::milliseconds peerCheckLimit{1500};

/// The listener's acceptance check: the peer is left alone (no tracer, not stopped, in the
/// helper's namespaces), started raised as an installed signed program, and its running code
/// satisfies the requirement, which is asked before any of its code is read, all by the deadline.
/// The requirement names no code hash: it is asked before the code's hash is known.
bool peerSatisfies(const platform::XPCPeer& peer, const platform::Requirement& requirement,
                   platform::CodeSigning& signing, std::chrono::steady_clock::time_point deadline);

/// Asked again at each of the peer's requests: it is still left alone.
bool peerIsLeftAlone(const platform::XPCPeer& peer);

}  // namespace pelko::helper
