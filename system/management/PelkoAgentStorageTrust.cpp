// Preparing the running agent so that its storage figures can be trusted (members of
// PelkoAgentManager): the embedded agent checked, wrong agents ended, the right one awaited.
#include "system/management/PelkoAgentStorageTrust.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/fs/FileSystem.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "system/management/PelkoAgentManager.hpp"

namespace pelko {

using namespace std::chrono_literals;
using Trust = PelkoAgentStorageTrustPreparationResult;
using Assessment = PelkoAgentRuntimePopulationAssessment;

namespace {

// Both toString and fromString use the enum's numeric value as the index here, so these names must
// stay in the enum's declaration order.
constexpr std::array<std::string_view, 7> trustNames{"ready",        "appNotCanonical", "agentNotEnabled",
                                                     "embeddedAgentMissing", "embeddedAgentInvalid", "repairFailed",
                                                     "launchTimedOut"};

}  // namespace

std::string_view toString(Trust result) noexcept { return trustNames[static_cast<std::size_t>(result)]; }

template <>
std::optional<Trust> fromString<Trust>(std::string_view text) {
    return caseNamed<Trust>(trustNames, text);
}

// Clamps the seconds to 0.5–30. NaN becomes 0 and then 0.5 s, 45 becomes 30 s, and 2 stays 2 s.
platform::Clock::Duration PelkoAgentManager::storageTrustTimeout(double timeout) {
    if (std::isnan(timeout)) timeout = 0;
    return platform::secondsToDuration(std::clamp(timeout, 0.5, 30.0));
}

// An agent file at the canonical path that yields no expected identity counts as invalid, not
// missing.
PelkoAgentManager::EmbeddedAgentValidation PelkoAgentManager::validateEmbeddedAgent() const {
    if (!fs::exists(canonicalAgentPath)) return EmbeddedAgentValidation::missing;
    if (!expectedAgentIdentity()) return EmbeddedAgentValidation::invalid;
    return EmbeddedAgentValidation::valid;
}

Trust PelkoAgentManager::prepareCanonicalAgentForStorageTrust(double timeout, bool attemptRegistrationRepair) {
    // Captured once on entry and compared by eligible(), so any later enable or disable that moves
    // the generation makes every following check return agentNotEnabled.
    const auto generation = intentGeneration();
    auto eligible = [&] {
        // Checked again after every assessment, wait and repair, because the intent or the status
        // can change while this method blocks.
        return intentGeneration() == generation && desiredEnabled() && explicitUserEnabledIntent() != false &&
               status() == PelkoAgentStatus::enabled;
    };
    auto assess = [&] {
        const auto candidates = runningAgentCandidates();
        return candidates.empty() ? Assessment::missing : assessRuntimePopulation(candidates);
    };
    auto& clock = *options_.clock;
    // Every wait ends at the deadline at the latest.
    auto waitForExit = [&](platform::Clock::Duration limit, platform::Clock::TimePoint deadline) {
        waitForAgentExit(std::min(clock.now() + limit, deadline));
    };
    // Forces a registration repair and then requires a ready assessment. Eligibility is checked
    // before either outcome is reported, so a revoked intent wins over a failure.
    auto repair = [&] {
        const bool repaired = repairRegistrationAfterUpdate(true).success;
        if (!eligible()) return Trust::agentNotEnabled;
        if (!repaired) return Trust::repairFailed;
        const auto after = assess();
        if (!eligible()) return Trust::agentNotEnabled;
        return after == Assessment::ready ? Trust::ready : Trust::repairFailed;
    };
    auto finalCheck = [&] {
        const auto last = assess();
        if (!eligible()) return Trust::agentNotEnabled;
        switch (last) {
            case Assessment::missing:
                if (!attemptRegistrationRepair) return Trust::launchTimedOut;
                // When nothing appeared by the deadline, one forced repair is tried. A failed
                // repair reports repairFailed, and a repair that still leaves no ready agent
                // reports a timeout.
                if (!repairRegistrationAfterUpdate(true).success) return Trust::repairFailed;
                return assess() == Assessment::ready ? Trust::ready : Trust::launchTimedOut;
            case Assessment::invalid:
                terminateRunningAgents(false);
                return Trust::launchTimedOut;
            case Assessment::ready:
                // An agent that shows up only now has missed its deadline.
                return Trust::launchTimedOut;
        }
        return Trust::launchTimedOut;
    };

    if (!isAppInstalledInApplicationsFolder()) return Trust::appNotCanonical;
    switch (validateEmbeddedAgent()) {
        case EmbeddedAgentValidation::missing:
            return Trust::embeddedAgentMissing;
        case EmbeddedAgentValidation::invalid:
            return Trust::embeddedAgentInvalid;
        case EmbeddedAgentValidation::valid:
            break;
    }
    if (!eligible()) return Trust::agentNotEnabled;
    const auto first = assess();
    if (!eligible()) return Trust::agentNotEnabled;
    // A ready agent on entry returns before the deadline is set, so the timeout bounds only the
    // waiting paths.
    if (first == Assessment::ready) return Trust::ready;
    const auto deadline = clock.now() + storageTrustTimeout(timeout);

    // An agent process runs although the assessment was not ready. It is ended with the flag false
    // and given up to 1.5 s. If any process remains, it is ended again with the flag true and
    // given up to 1 s.
    if (!runningAgentProcessIdentifiers().empty()) {
        terminateRunningAgents(false);
        waitForExit(1500ms, deadline);
        if (!eligible()) return Trust::agentNotEnabled;
        if (!runningAgentProcessIdentifiers().empty()) {
            terminateRunningAgents(true);
            waitForExit(1s, deadline);
            if (!eligible()) return Trust::agentNotEnabled;
        }
        // Without permission to repair, nothing can bring up the right agent, so the method
        // reports repairFailed at once.
        return attemptRegistrationRepair ? repair() : Trust::repairFailed;
    }
    if (!eligible()) return Trust::agentNotEnabled;
    // If the checks above already used the whole timeout, polling is skipped and finalCheck
    // decides.
    if (clock.now() >= deadline) return finalCheck();
    for (;;) {
        const auto seen = assess();
        if (!eligible()) return Trust::agentNotEnabled;
        if (seen == Assessment::ready) return Trust::ready;
        // A wrong agent seen mid-wait is ended once, without the second termination, and is then
        // replaced through repair.
        if (seen == Assessment::invalid) {
            terminateRunningAgents(false);
            waitForExit(1s, deadline);
            if (!eligible()) return Trust::agentNotEnabled;
            return attemptRegistrationRepair ? repair() : Trust::repairFailed;
        }
        // Sleeps 100 ms or the time left, whichever is shorter, so a 2 s timeout gives about
        // twenty polls. A false return from sleepFor ends the wait.
        if (!clock.sleepFor(std::min<platform::Clock::Duration>(100ms, deadline - clock.now()))) {
            return Trust::launchTimedOut;
        }
        if (!eligible()) return Trust::agentNotEnabled;
        if (clock.now() >= deadline) return finalCheck();
    }
}

}  // namespace pelko
