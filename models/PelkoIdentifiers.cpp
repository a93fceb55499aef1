/*
 * Checks at compile time that the build-supplied team identifier is exactly ten ASCII letters or
 * digits, then exposes it as PelkoIdentifiers::teamIdentifier.
 */
#include "models/PelkoIdentifiers.hpp"

#ifndef PELKO_TEAM_IDENTIFIER
#error "PELKO_TEAM_IDENTIFIER must be defined by the build"
#endif

namespace pelko {

namespace {
constexpr bool isTeamIdentifier(std::string_view text) {
    if (text.size() != 10) return false;
    for (char c : text) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!alnum) return false;
    }
    return true;
}
}  // namespace

// A definition of the wrong length or with any other character stops the build here, so no binary
// carries a malformed identifier.
static_assert(isTeamIdentifier(PELKO_TEAM_IDENTIFIER), "PELKO_TEAM_IDENTIFIER must be 10 letters and digits");

const std::string_view PelkoIdentifiers::teamIdentifier = PELKO_TEAM_IDENTIFIER;

}  // namespace pelko
