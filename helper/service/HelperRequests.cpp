/*
 * Matches each helper request's selector against the protocol's operation table by index and
 * checks the argument count and types. Every operation but the information one then goes only to
 * an administrator, and PelkoHelper gets callbacks that send its result values through the
 * captured XPCReply. peerSatisfies and peerIsLeftAlone are the checks main installs as the
 * listener's shouldAccept and shouldServe. applyAdmission fills in the listener's connection
 * limits.
 */
#include "helper/service/HelperRequests.hpp"

#include <limits>

#include "helper/service/Administrators.hpp"
#include "platform/codesign/SecureStart.hpp"

namespace pelko::helper {

using platform::XPCValue;

namespace {

// Shared by every reply that carries optional text, so an absent message, version or build is
// always sent the same way.
XPCValue text(std::optional<std::string> value) { return platform::optionalText(value); }

}  // namespace

void serveHelperRequest(PelkoHelper& helper, const platform::XPCPeer& peer, const platform::XPCMessage& request,
                        platform::XPCReply reply) {
    const auto& ops = PelkoHelperProtocol::operations;
    const auto& selector = request.selector;
    // Captures reply by copy, so the callback an operation holds can outlive this call. Each
    // status sends the ok flag and the optional message as two values.
    auto status = [reply](bool ok, std::optional<std::string> message) { reply.send({ok, text(std::move(message))}); };
    // Everything but the helper's information acts with root's rights: only for an administrator.
    const auto permitted = [&] { return isAdministrator(peer.uid); };
    const auto refused = [&] { status(false, std::string(notPermitted)); };
    // What changes something looks for its client once more just before it begins.
    const PelkoHelper::StillWanted wanted = [reply] { return reply.isAwaited(); };
    if (selector == ops[0].selector) {
        auto domain = request.stringAt(0);
        auto label = request.stringAt(1);
        // An exact count refuses extra arguments. A request failing any of these checks falls
        // through with no reply sent here.
        if (domain && label && request.values.size() == 2) {
            permitted() ? helper.bootoutLaunchdJob(*domain, *label, peer.uid, status, wanted) : refused();
        }
    } else if (selector == ops[1].selector) {
        auto path = request.stringAt(0);
        if (path && request.values.size() == 1) permitted() ? helper.removeItem(*path, status, wanted) : refused();
    } else if (selector == ops[2].selector) {
        auto path = request.stringAt(0);
        auto user = request.integerAt(1);
        // The user is range-checked before the cast. For example, 2147483648 is left unanswered
        // rather than cast to a negative id.
        if (path && user && request.values.size() == 2 && *user >= std::numeric_limits<std::int32_t>::min() &&
            *user <= std::numeric_limits<std::int32_t>::max()) {
            permitted() ? helper.trashItem(*path, static_cast<std::int32_t>(*user), peer.uid, status, wanted)
                        : refused();
        }
    } else if (selector == ops[3].selector) {
        auto path = request.stringAt(0);
        if (path && request.values.size() == 1) {
            // A refusal still sends four values, zeros for both sizes, so it has the same shape as
            // a size result.
            if (!permitted()) return reply.send({false, std::int64_t{0}, std::int64_t{0}, std::string(notPermitted)});
            helper.directorySize(*path, [reply](bool ok, std::int64_t allocated, std::int64_t logical,
                                                std::optional<std::string> message) {
                reply.send({ok, allocated, logical, text(std::move(message))});
            });
        }
    } else if (selector == ops[4].selector) {
        auto path = request.stringAt(0);
        auto names = request.stringsAt(1);
        if (path && names && request.values.size() == 2) {
            if (!permitted()) return reply.send({false, std::int64_t{0}, std::string(notPermitted)});
            helper.directoryAllocatedSize(*path, *names,
                                          [reply](bool ok, std::int64_t allocated, std::optional<std::string> message) {
                                              reply.send({ok, allocated, text(std::move(message))});
                                          });
        }
    } else if (selector == ops[5].selector) {
        // Needs no administrator: any accepted peer may ask for the version and build.
        if (request.values.empty()) {
            helper.helperInfo([reply](bool ok, std::optional<std::string> version, std::optional<std::string> build,
                                      std::optional<std::string> message) {
                reply.send({ok, text(std::move(version)), text(std::move(build)), text(std::move(message))});
            });
        }
    }
}

bool peerSatisfies(const platform::XPCPeer& peer, const HelperInstall& install, const platform::Requirement& requirement,
                   platform::CodeSigning& signing, std::chrono::steady_clock::time_point deadline) {
    // What costs least first: a peer that was traced, started unraised, lives in namespaces of its
    // own or runs a program elsewhere than at its place in the install is refused before its code
    // is looked at.
    if (!peerIsLeftAlone(peer) || !platform::checkRaisedStart(peer.pid, peer.pidfdValue()) ||
        !platform::checkRunsProgramAt(peer.pid, peer.pidfdValue(), install.servedProgramPaths())) {
        return false;
    }
    // Lets the code check ask the requirement before reading the code.
    const auto admits = [&](const platform::SigningInformation& code) { return requirement.isSatisfiedBy(code); };
    auto code = signing.checkGuestCode(peer.pid, peer.pidfdValue(), {.admits = admits, .deadline = deadline});
    // Both a returned result and a second check against the full signing information are needed. A
    // failed check refuses the peer.
    return code && requirement.isSatisfiedBy(*code);
}

void applyAdmission(platform::XPCListenerOptions& options) {
    options.maximumConnections = 32;
    options.maximumConnectionsPerUser = 4;
    options.maximumWaitingPerUser = 16;
    options.waitLimit = std::chrono::seconds(5);
    options.slotsKeptForPreferredUsers = 8;
    // Reuses isAdministrator, so root (uid 0) and members of the administrators groups are the
    // preferred users.
    options.isPreferredUser = isAdministrator;
    options.checkIntervalPerUser = std::chrono::milliseconds(50);
}

// Only whether the check succeeded counts; its error is dropped.
bool peerIsLeftAlone(const platform::XPCPeer& peer) { return platform::checkLeftAlone(peer.pid, peer.pidfdValue()).ok(); }

}  // namespace pelko::helper
