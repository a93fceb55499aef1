// PelkoIdentifiers: the bundle, code-signing and service identifiers by which Pelko's processes
// find and trust each other.
#pragma once

#include <string_view>

namespace pelko {

struct PelkoIdentifiers {
    PelkoIdentifiers() = delete;

    /// The main application's bundle and code-signing identifier.
    static constexpr std::string_view bundleIdentifier = "io.munvo.pelko";
    /// Subsystem name of log entries; the same text as bundleIdentifier.
    static constexpr std::string_view logSubsystem = "io.munvo.pelko";
    /// The privileged helper's service name; with ".plist" the name of its launch-daemon file.
    static constexpr std::string_view helperIdentifier = "io.munvo.pelko.helper";
    /// The service the helper listens on and clients connect to.
    static constexpr std::string_view helperMachService = helperIdentifier;
    /// Bundle and code-signing identifier of the menu-bar agent.
    static constexpr std::string_view agentIdentifier = "io.munvo.pelko.agent";
    static constexpr std::string_view cliCodeSigningIdentifier = "pelkoctl";
    /// The maker's 10-character signing team (organisational unit of the signing certificate);
    /// set at build time (PELKO_TEAM_IDENTIFIER).
    static const std::string_view teamIdentifier;
    static constexpr std::string_view mainWindowID = "PelkoMainWindow";
    static constexpr std::string_view permissionsWindowID = "PelkoPermissionsWindow";
    /// Launch argument of the command-line program for the first step of removing Pelko itself.
    static constexpr std::string_view internalPrepareCompleteRemovalArgument = "--internal-prepare-complete-removal";
};

}  // namespace pelko
