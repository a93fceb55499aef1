// serveHelperRequest: turns one request from the helper transport into a PelkoHelper operation
// and its reply values, in the order the protocol gives them.
#pragma once

#include <chrono>

#include "helper/service/HelperInstall.hpp"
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
/// helper's namespaces), started raised as an installed signed program, runs one of the programs
/// of the helper's own install at its place, and its running code satisfies the requirement,
/// which is asked before any of its code is read, all by the deadline. The requirement names no
/// code hash: it is asked before the code's hash is known.
bool peerSatisfies(const platform::XPCPeer& peer, const HelperInstall& install, const platform::Requirement& requirement,
                   platform::CodeSigning& signing, std::chrono::steady_clock::time_point deadline);

/// How the helper's listener admits connections, so that no user holds up root and the
/// administrators: each user holds at most 4 of its 32 connections at once, and up to 16 more of
/// its wait their turn; all users' waiting connections together are at most a quarter of the
/// descriptors the helper may open (256 of the usual 1024), a quarter of those places kept for
/// root and the administrators, so that many users together leave it descriptors for its work;
/// 8 of the 32 are kept for root and the administrators, whose connections go before everyone
/// else's; anyone else's are checked at most one per 50 ms once its first 4 are. A connection
/// that has waited 5 s is closed unserved: the peer's check (1.5 s at most) and its request then
/// still come well within the 10 s a removal, a trash or a boot-out is given.
void applyAdmission(platform::XPCListenerOptions& options);

/// Asked again at each of the peer's requests: it is still left alone.
bool peerIsLeftAlone(const platform::XPCPeer& peer);

}  // namespace pelko::helper
