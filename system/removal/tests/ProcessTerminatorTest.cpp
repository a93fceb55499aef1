#include "system/removal/ProcessTerminator.hpp"

#include "platform/runtime/TestClock.hpp"

#include <gtest/gtest.h>

#include <set>

namespace pelko {
namespace {

/// Applications that quit (or not) when asked, without any real process.
class FakeApplications final : public RunningApplications {
public:
    mutable std::set<pid_t> running;
    std::set<pid_t> quitWhenAsked;
    std::set<pid_t> refuseRequest;
    mutable std::vector<std::string> log;

    std::vector<Application> runningApplications(const std::string& bundleID) const override {
        std::vector<Application> out;
        if (bundleID == "com.example.tool") {
            for (pid_t p : running) out.push_back({p});
        }
        return out;
    }
    bool terminate(const Application& app) const override {
        log.push_back("terminate " + std::to_string(app.processIdentifier));
        if (quitWhenAsked.contains(app.processIdentifier)) running.erase(app.processIdentifier);
        return !refuseRequest.contains(app.processIdentifier);
    }
    bool forceTerminate(const Application& app) const override {
        log.push_back("force " + std::to_string(app.processIdentifier));
        running.erase(app.processIdentifier);
        return true;
    }
};

TEST(ProcessTerminatorTest, AnswersWithoutWaitingWhenEverythingQuits) {
    struct Case {
        const char* name;
        std::set<pid_t> running, quit, refuse;
        bool expected;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"nothing running", {}, {}, {}, true, {}},
        {"both quit", {1, 2}, {1, 2}, {}, true, {"terminate 1", "terminate 2"}},
        {"one refused the request but quit anyway", {1, 2}, {1, 2}, {2}, false, {"terminate 1", "terminate 2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto apps = std::make_shared<FakeApplications>();
        apps->running = c.running;
        apps->quitWhenAsked = c.quit;
        apps->refuseRequest = c.refuse;
        auto clock = std::make_shared<platform::TestClock>();
        const auto start = clock->now();
        EXPECT_EQ(ProcessTerminator(apps, clock).terminate("com.example.tool"), c.expected);
        EXPECT_EQ(apps->log, c.log);
        EXPECT_EQ(clock->now(), start) << "no wait";
    }
}

}  // namespace
}  // namespace pelko
