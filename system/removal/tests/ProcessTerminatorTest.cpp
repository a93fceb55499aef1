/*
 * Drives ProcessTerminator against fake applications on a test clock, so quitting, refusing and
 * forcing can be timed without real processes. FakeApplications holds which pids run, how long
 * each takes to quit after a polite request, and which requests it refuses; its log records the
 * order of terminate and force calls. The table test sets these per case, terminates one bundle
 * ID, then checks the result, the call log and how much test-clock time passed.
 */
#include "system/removal/ProcessTerminator.hpp"

#include "platform/runtime/TestClock.hpp"
#include "platform/workspace/RunningApplication.hpp"
#include "testing/ClockDriver.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>

namespace pelko {
namespace {

using namespace std::chrono_literals;

/// Applications that quit (or not) when asked, some time later on the test clock, without any
/// real process.
class FakeApplications final : public platform::ApplicationProcesses {
public:
    explicit FakeApplications(std::shared_ptr<platform::TestClock> clock) : clock_(std::move(clock)) {}

    std::set<pid_t> running;
    std::map<pid_t, platform::Clock::Duration> quitAfterRequest;  ///< absent: ignores the request
    std::set<pid_t> refuseRequest;
    std::vector<std::string> log;

    // A pid is listed only while its scheduled quit time, if it has one, is still ahead of the
    // clock. Any other bundle ID gets an empty list, so only one ID ever matches.
    std::vector<platform::RunningApplication> runningApplications(std::string_view bundleID) override {
        std::lock_guard lock(mutex_);
        std::vector<platform::RunningApplication> out;
        if (bundleID != "com.example.tool") return out;
        for (pid_t p : running) {
            auto quits = quitAt_.find(p);
            if (quits != quitAt_.end() && clock_->now() >= quits->second) continue;
            out.push_back({.processIdentifier = p});
        }
        return out;
    }
    bool terminate(const platform::RunningApplication& app) override {
        std::lock_guard lock(mutex_);
        log.push_back("terminate " + std::to_string(app.processIdentifier));
        if (auto q = quitAfterRequest.find(app.processIdentifier); q != quitAfterRequest.end()) {
            quitAt_[app.processIdentifier] = clock_->now() + q->second;
        }
        // The quit is scheduled before the refusal is checked, so a refused pid can still quit, as
        // the third case relies on.
        return !refuseRequest.contains(app.processIdentifier);
    }
    bool forceTerminate(const platform::RunningApplication& app) override {
        std::lock_guard lock(mutex_);
        log.push_back("force " + std::to_string(app.processIdentifier));
        running.erase(app.processIdentifier);
        return true;
    }
    // Consults only `running`, so a pid whose requested quit time has passed still counts here;
    // only forceTerminate takes a pid out of that set.
    bool isRunning(const platform::RunningApplication& app) override {
        std::lock_guard lock(mutex_);
        return running.contains(app.processIdentifier);
    }
    fs::Result<pid_t> openApplication(const URL&, const std::vector<std::string>&) override { return pid_t{-1}; }

private:
    std::mutex mutex_;
    std::shared_ptr<platform::TestClock> clock_;
    std::map<pid_t, platform::Clock::TimePoint> quitAt_;
};

TEST(ProcessTerminatorTest, WaitsUpToTheGracePeriodThenForcesWhatIsLeft) {
    struct Case {
        const char* name;
        std::set<pid_t> running;
        std::map<pid_t, platform::Clock::Duration> quitAfter;
        std::set<pid_t> refuse;
        bool expected;
        std::vector<std::string> log;
        // Test-clock time from start to return. The expected waits put forcing at 5 s, and a 900
        // ms quit is seen only after 1 s.
        platform::Clock::Duration waited;
    };
    const Case cases[] = {
        {"nothing running", {}, {}, {}, true, {}, 0s},
        {"both quit at once", {1, 2}, {{1, 0s}, {2, 0s}}, {}, true, {"terminate 1", "terminate 2"}, 0s},
        {"one refused the request but quit anyway", {1, 2}, {{1, 0s}, {2, 0s}}, {2}, false,
         {"terminate 1", "terminate 2"}, 0s},
        {"quits within a second", {1}, {{1, 900ms}}, {}, true, {"terminate 1"}, 1s},
        {"quits after the last look before the deadline", {1}, {{1, 4900ms}}, {}, true, {"terminate 1"}, 5s},
        {"one ignores the request", {1, 2}, {{1, 0s}}, {}, false, {"terminate 1", "terminate 2", "force 1", "force 2"}, 5s},
    };
    // Each case builds its own clock and fake, so quit times and the log never carry over from one
    // case to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto clock = std::make_shared<platform::TestClock>();
        FakeApplications apps(clock);
        apps.running = c.running;
        apps.quitAfterRequest = c.quitAfter;
        apps.refuseRequest = c.refuse;
        const auto start = clock->now();
        EXPECT_EQ(testing::drive(*clock, [&] { return ProcessTerminator(&apps, clock).terminate("com.example.tool"); }),
                  c.expected);
        EXPECT_EQ(apps.log, c.log);
        EXPECT_EQ(clock->now() - start, c.waited);
    }
}

}  // namespace
}  // namespace pelko
