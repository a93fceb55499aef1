/*
 * Holds the fixed code-signing policy for helper clients: the admitted identifiers, the team and
 * the requirement text. The set and the requirement text are function-local statics, so each is
 * built on its first call and afterwards returned by reference.
 */
#include "models/PelkoHelperClientAuthorizationPolicy.hpp"

#include "models/PelkoIdentifiers.hpp"
#include "platform/base/Everlasting.hpp"

namespace pelko {

const std::set<std::string>& PelkoHelperClientAuthorizationPolicy::allowedCodeIdentifiers() {
    static const platform::Everlasting identifiers(std::set<std::string>{
        std::string(PelkoIdentifiers::bundleIdentifier),
        std::string(PelkoIdentifiers::agentIdentifier),
        std::string(PelkoIdentifiers::cliCodeSigningIdentifier),
    });
    return *identifiers;
}

std::string_view PelkoHelperClientAuthorizationPolicy::allowedTeamIdentifier() {
    return PelkoIdentifiers::teamIdentifier;
}

const std::string& PelkoHelperClientAuthorizationPolicy::codeRequirement() {
    // The identifiers are spelled out here rather than taken from the set, so the text's order is fixed.
    static const platform::Everlasting requirement(std::string("anchor apple generic ") +
                                                   "and certificate leaf[subject.OU] = \"" +
                                                   std::string(allowedTeamIdentifier()) + "\" " +
                                                   "and (identifier \"io.munvo.pelko\" " +
                                                   "or identifier \"io.munvo.pelko.agent\" " +
                                                   "or identifier \"pelkoctl\")");
    // The team identifier is spliced between quotes inside the leaf clause, so the text changes
    // only when PelkoIdentifiers::teamIdentifier does.
    return *requirement;
}

}  // namespace pelko
