// The running agent's identity: what the canonical agent must be, and the verdict on the running
// agent processes (members of PelkoAgentManager).
#include "system/management/PelkoAgentManager.hpp"

#include "models/PelkoIdentifiers.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/codesign/CodeSigning.hpp"
#include "platform/codesign/Requirement.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/workspace/RunningApplication.hpp"

namespace pelko {

namespace {

// Gives none for a missing bundle, a missing version, or a version that trims to empty. Otherwise
// it returns the trimmed text, so a padded build can still equal the app's build.
std::optional<std::string> trimmedBuild(const std::optional<platform::Bundle>& bundle) {
    if (!bundle) return std::nullopt;
    auto version = bundle->version();
    if (!version) return std::nullopt;
    auto trimmed = text::trimmed(*version);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// Wraps a value in double quotes as a literal for the code requirement text; for example ABC
// becomes "ABC".
std::string quotedRequirementValue(const std::string& value) { return "\"" + value + "\""; }

}  // namespace

std::string_view toString(PelkoAgentRuntimePopulationAssessment assessment) noexcept {
    switch (assessment) {
        case PelkoAgentRuntimePopulationAssessment::ready:
            return "ready";
        case PelkoAgentRuntimePopulationAssessment::missing:
            return "missing";
        case PelkoAgentRuntimePopulationAssessment::invalid:
            return "invalid";
    }
    // Reached only for a value outside the three named cases.
    return "invalid";
}

std::optional<std::string> PelkoAgentManager::canonicalAppTeamIdentifier() const {
    auto code = options_.codeSigning->staticCode(canonicalApplicationPath);
    // An unsigned app and a signed app with an empty team both give none.
    if (!code || code->teamIdentifier.empty()) return std::nullopt;
    return code->teamIdentifier;
}

std::optional<std::string> PelkoAgentManager::bundleBuildVersion(const std::optional<platform::Bundle>& bundle) {
    return trimmedBuild(bundle);
}

// Each check below ends with none on failure. The result exists only when the canonical app is in
// place, has a team and a build, and the embedded agent carries the agent identifier, the same
// build and the same team.
std::optional<PelkoAgentManager::ExpectedAgentIdentity> PelkoAgentManager::expectedAgentIdentity() const {
    if (!isAppInstalledInApplicationsFolder()) return std::nullopt;
    const auto agentPath = fs::standardizePath(canonicalAgentPath);
    auto team = canonicalAppTeamIdentifier();
    if (!team) return std::nullopt;
    auto appBuild = bundleBuildVersion(platform::Bundle::open(URL::folder(canonicalApplicationPath)));
    if (!appBuild) return std::nullopt;
    auto agent = platform::Bundle::open(URL::folder(agentPath));
    if (!agent || agent->bundleIdentifier() != PelkoIdentifiers::agentIdentifier) return std::nullopt;
    auto agentBuild = bundleBuildVersion(agent);
    // appBuild is known to be present here, so an agent with no build fails the comparison.
    if (agentBuild != appBuild) return std::nullopt;
    auto code = options_.codeSigning->staticCode(agentPath);
    // The agent's unique code hash must be non-empty, because it becomes the cdhash requirement
    // below.
    if (!code || code->teamIdentifier.empty() || code->teamIdentifier != *team || code->unique.empty()) {
        return std::nullopt;
    }
    // The first requirement matches any code whose leaf certificate names the team. The second
    // matches only code with exactly this cdhash.
    auto teamRequirement = platform::Requirement::parse("certificate leaf[subject.OU] = " + quotedRequirementValue(*team));
    auto hashRequirement = platform::Requirement::parse("cdhash H" + quotedRequirementValue(platform::hexString(code->unique)));
    if (!teamRequirement || !hashRequirement) return std::nullopt;
    return ExpectedAgentIdentity{agentPath, *agentBuild, *teamRequirement, platform::designatedRequirement(*code),
                                 *hashRequirement};
}

PelkoAgentRuntimeIdentitySnapshot PelkoAgentManager::runtimeIdentitySnapshot(const RunningAgentCandidate& candidate,
                                                                              const ExpectedAgentIdentity& expected) const {
    PelkoAgentRuntimeIdentitySnapshot snapshot;
    snapshot.processIdentifier = candidate.processIdentifier;
    // The path is standardized again and the build is read from that bundle. Without a path, both
    // stay none and cannot match the expected identity.
    if (candidate.bundlePath) {
        snapshot.bundlePath = fs::standardizePath(*candidate.bundlePath);
        snapshot.build = bundleBuildVersion(platform::Bundle::open(URL::folder(*snapshot.bundlePath)));
    }
    // When the process's code cannot be obtained, all three match flags stay false.
    auto code = options_.codeSigning->guestCodeOfTrustedUser(candidate.processIdentifier);
    if (code) {
        snapshot.matchesTeamIdentifier = expected.teamRequirement.isSatisfiedBy(*code);
        snapshot.matchesDesignatedRequirement = expected.designatedRequirement.isSatisfiedBy(*code);
        snapshot.matchesCodeHash = expected.codeHashRequirement.isSatisfiedBy(*code);
    }
    return snapshot;
}

PelkoAgentRuntimePopulationAssessment PelkoAgentManager::assessRuntimePopulation(
    const std::vector<RunningAgentCandidate>& candidates) const {
    using A = PelkoAgentRuntimePopulationAssessment;
    // No process means missing. Processes whose expected identity cannot be built count as invalid
    // instead.
    if (candidates.empty()) return A::missing;
    auto expected = expectedAgentIdentity();
    if (!expected) return A::invalid;
    std::vector<PelkoAgentRuntimeIdentitySnapshot> snapshots;
    for (const auto& c : candidates) snapshots.push_back(runtimeIdentitySnapshot(c, *expected));
    // More than one agent process is invalid even if one of them matches, so only a lone process
    // can be ready.
    if (snapshots.size() > 1) return A::invalid;
    const auto& s = snapshots.front();
    // The lone process must pass all five checks: path, build, team, designated requirement and
    // exact code hash.
    const bool matches = s.bundlePath == expected->bundlePath && s.build == expected->build && s.matchesTeamIdentifier &&
                         s.matchesDesignatedRequirement && s.matchesCodeHash;
    return matches ? A::ready : A::invalid;
}

bool PelkoAgentManager::isCanonicalAgentRunning() const {
    return assessRuntimePopulation(runningAgentCandidates()) == PelkoAgentRuntimePopulationAssessment::ready;
}

// Compares the bundle path only. A process at the canonical path with a different signature still
// passes.
bool PelkoAgentManager::isCanonicalAgentProcessRunning() const {
    auto candidates = runningAgentCandidates();
    return candidates.size() == 1 && candidates.front().bundlePath == fs::standardizePath(canonicalAgentPath);
}

// Returns the untrimmed version, unlike bundleBuildVersion.
std::optional<std::string> PelkoAgentManager::embeddedAgentBuildVersion() const {
    if (!fs::exists(canonicalAgentPath)) return std::nullopt;
    auto bundle = platform::Bundle::open(URL::folder(canonicalAgentPath));
    return bundle ? bundle->version() : std::nullopt;
}

std::optional<std::string> PelkoAgentManager::runningAgentBuildVersion() const {
    auto running = options_.processes->runningApplications(std::string(PelkoIdentifiers::agentIdentifier));
    // None unless exactly one agent runs and it has a bundle URL.
    if (running.size() != 1 || !running.front().bundleURL) return std::nullopt;
    auto bundle = platform::Bundle::open(*running.front().bundleURL);
    return bundle ? bundle->version() : std::nullopt;
}

}  // namespace pelko
