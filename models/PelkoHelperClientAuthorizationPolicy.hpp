// PelkoHelperClientAuthorizationPolicy: the code-signing requirement every client of the privileged
// helper must satisfy, and the identifiers it admits.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace pelko {

struct PelkoHelperClientAuthorizationPolicy {
    PelkoHelperClientAuthorizationPolicy() = delete;

    /// The main application, the agent and the command-line program; never the helper itself.
    static const std::set<std::string>& allowedCodeIdentifiers();
    /// The same team as PelkoIdentifiers::teamIdentifier.
    static std::string_view allowedTeamIdentifier();
    /// One line of requirement language: a vendor-anchored chain, a leaf whose organisational unit
    /// is the team, and one of the three allowed identifiers. Built once.
    static const std::string& codeRequirement();
};

}  // namespace pelko
