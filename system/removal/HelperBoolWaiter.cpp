/*
 * Waits for the one answer a helper delivers through finish, with a floor of 0.1 s on the limit,
 * and turns no answer in time into a timed-out failure.
 */
#include "system/removal/HelperBoolWaiter.hpp"

#include "platform/text/Localized.hpp"

#include <algorithm>

namespace pelko {

HelperBoolWaiter::Outcome HelperBoolWaiter::wait(double timeoutSeconds) {
    // NaN compares false and lands on the floor.
    const double limit = timeoutSeconds > 0.1 ? timeoutSeconds : 0.1;
    // An empty result from the waiter means the limit passed; for example, wait(0.02) waits 0.1 s
    // and then takes the time-out branch.
    if (auto answer = waiter_.wait(platform::secondsToDuration(limit))) {
        return Outcome{.success = answer->success, .message = std::move(answer->message), .timedOut = false};
    }
    return Outcome{.success = false, .message = text::localized("PelkoHelper isn’t responding."), .timedOut = true};
}

}  // namespace pelko
