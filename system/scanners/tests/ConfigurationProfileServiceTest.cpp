/*
 * Checks how ConfigurationProfileService lists installed profiles by running /usr/bin/profiles
 * with -C for system scope and then -L for user scope, and reading identifier lines from each run.
 * Tests either install a fake tool under a MacRoot or inject a ScriptedRunner that replays canned
 * results in call order and records each call. They cover deduplication and ordering, the single
 * longer retry after a time-out, error text per scope, cancellation, the identifier and MDM
 * helpers, and ConfigurationProfile's id, title and JSON form.
 */
#include "system/scanners/ConfigurationProfileService.hpp"

#include "platform/json/Coding.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

namespace pelko {
namespace {

using Scope = ConfigurationProfile::Scope;

// A run that ended by itself; with exit code 0 and empty stdout the service reports no profiles
// and no error.
BoundedProcessResult finished(int exitCode, std::string stdout = {}) {
    BoundedProcessResult r;
    r.exitCode = exitCode;
    r.stdout = std::move(stdout);
    return r;
}

// didTimeOut is the flag the retry tests rely on.
BoundedProcessResult timedOut() {
    BoundedProcessResult r;
    r.exitCode = 15;
    r.didTimeOut = true;
    return r;
}

/// A runner that answers each call from a script of results and records the calls.
struct ScriptedRunner {
    // hasEnvironment records only whether an environment was passed, so tests can check the tool
    // runs without one.
    struct Call {
        std::string path;
        std::vector<std::string> arguments;
        bool hasEnvironment;
        double timeout;
    };
    // Taken from the front, one per call; once it is empty, every further call gets a failing exit
    // code 1.
    std::vector<BoundedProcessResult> answers;
    std::vector<Call> calls;

    // The function captures this, so the runner must outlive any service built from it; each call
    // is recorded before its answer is chosen.
    BoundedProcessRunFunction function() {
        return [this](const URL& url, const std::vector<std::string>& arguments,
                      const std::optional<std::map<std::string, std::string>>& environment, double timeout) {
            calls.push_back({url.path(), arguments, environment.has_value(), timeout});
            if (answers.empty()) return finished(1);
            auto next = answers.front();
            answers.erase(answers.begin());
            return next;
        };
    }
};

// The fake answers only -C, so -L exits 1. The repeated com.zeta.settings appears once, the word
// after an identifier is dropped, leading spaces before the label are allowed, and the header line
// adds nothing.
TEST(ConfigurationProfileServiceTest, FakeToolGivesDeduplicatedSortedProfilesAndTheUserError) {
    testing::MacRoot root;
    root.createTool("/usr/bin/profiles", R"(case "$1" in
-C) printf 'There are 3 profiles\nprofileIdentifier:   com.zeta.settings extra\n'
    printf '  profileIdentifier: com.Example.MDM.enroll\n'
    printf 'profileIdentifier: com.zeta.settings\n' ;;
*) exit 1 ;;
esac)");
    const auto result = ConfigurationProfileService().fetchInstalledProfiles();
    const std::vector<ConfigurationProfile> expected{
        {"com.Example.MDM.enroll", Scope::system, true},
        {"com.zeta.settings", Scope::system, false},
    };
    EXPECT_EQ(result.profiles, expected);
    // A failure in one scope still returns the other scope's profiles alongside the error.
    EXPECT_EQ(result.error, "Couldn’t read user profiles.");
}

TEST(ConfigurationProfileServiceTest, ListingsRunWithTheirArgumentsAndLimits) {
    ScriptedRunner runner;
    // The first answer goes to the -C call and the second to -L.
    runner.answers = {finished(0, "profileIdentifier: b.one\n"), finished(0, "profileIdentifier: a.two\n"
                                                                             "profileIdentifier: b.one\n")};
    const auto result = ConfigurationProfileService(runner.function()).fetchInstalledProfiles();
    ASSERT_EQ(runner.calls.size(), 2u);
    EXPECT_EQ(runner.calls[0].path, "/usr/bin/profiles");
    EXPECT_EQ(runner.calls[0].arguments, std::vector<std::string>{"-C"});
    EXPECT_EQ(runner.calls[1].arguments, std::vector<std::string>{"-L"});
    EXPECT_FALSE(runner.calls[0].hasEnvironment);
    // 8 seconds is the first-attempt limit; a retry gets 60.
    EXPECT_EQ(runner.calls[0].timeout, 8);
    // The same identifier in both scopes is kept twice; system profiles come first.
    const std::vector<ConfigurationProfile> expected{
        {"b.one", Scope::system, false}, {"a.two", Scope::user, false}, {"b.one", Scope::user, false}};
    EXPECT_EQ(result.profiles, expected);
    EXPECT_FALSE(result.error.has_value());
}

TEST(ConfigurationProfileServiceTest, TimeOutIsRetriedOnceWithALongerLimit) {
    struct Case {
        std::vector<BoundedProcessResult> answers;
        std::vector<double> timeouts;
        std::optional<std::string> error;
    };
    // Each case gives answers in call order and the timeouts the service should pass. A time-out
    // is retried once at 60 seconds, a plain non-zero exit is not: in the third case the system
    // run fails with exit 2 (8), the user run times out twice (8, 60), and both messages are
    // joined system first. The last case reports a system listing with a stray byte as unreadable,
    // while user output without identifier lines is no error.
    const Case cases[] = {
        {{timedOut(), finished(0, "profileIdentifier: x\n"), finished(0)}, {8, 60, 8}, std::nullopt},
        {{timedOut(), timedOut(), finished(0)}, {8, 60, 8}, "Couldn’t read system profiles."},
        {{finished(2), timedOut(), timedOut()}, {8, 8, 60},
         "Couldn’t read system profiles. Couldn’t read user profiles."},
        {{finished(0, "profileIdentifier: bad\xff\n"), finished(0, "nothing here")}, {8, 8},
         "Couldn’t read system profiles."},
    };
    for (const auto& c : cases) {
        ScriptedRunner runner;
        runner.answers = c.answers;
        const auto result = ConfigurationProfileService(runner.function()).fetchInstalledProfiles();
        std::vector<double> timeouts;
        for (const auto& call : runner.calls) timeouts.push_back(call.timeout);
        EXPECT_EQ(timeouts, c.timeouts);
        EXPECT_EQ(result.error, c.error);
    }
}

// Both scopes are still tried once each, but a cancelled task gets no 60-second retry, so both
// errors are reported.
TEST(ConfigurationProfileServiceTest, CancelledTaskGetsNoRetry) {
    ScriptedRunner runner;
    runner.answers = {timedOut(), timedOut()};
    auto token = platform::CancellationToken::make();
    token.cancel();
    platform::ScopedCurrentCancellation task(token);
    const auto result = ConfigurationProfileService(runner.function()).fetchInstalledProfiles();
    EXPECT_EQ(runner.calls.size(), 2u);
    EXPECT_EQ(result.error, "Couldn’t read system profiles. Couldn’t read user profiles.");
}

// The label is matched case-sensitively and may follow other text; the identifier starts after any
// spaces or tabs past the colon, ends at the next white space, and an empty one is skipped.
TEST(ConfigurationProfileServiceTest, IdentifiersFollowTheLabelUpToWhiteSpace) {
    EXPECT_EQ(ConfigurationProfileService::extractIdentifiers("profileIdentifier:\t  com.a.b\tmore\n"
                                                              "x profileIdentifier:com.c\n"
                                                              "ProfileIdentifier: com.upper\n"
                                                              "profileIdentifier: \n"),
              (std::vector<std::string>{"com.a.b", "com.c"}));
}

// MDM counts as a dot-separated component in any letter case or as the ending; inside a longer
// component, as in xmdmtool, it does not.
TEST(ConfigurationProfileServiceTest, DeviceManagementLooksAtDotsAndTheEnd) {
    struct Case {
        const char* identifier;
        bool isMDM;
    };
    for (const Case& c : {Case{"com.example.MDM.settings", true}, Case{"com.example.settingsMDM", true},
                          Case{"mdm.example", true}, Case{"com.example.xmdmtool", false},
                          Case{"com.example.settings", false}}) {
        EXPECT_EQ(ConfigurationProfileService::looksLikeMDM(c.identifier), c.isMDM) << c.identifier;
    }
}

TEST(ConfigurationProfileServiceTest, ProfileIdentityTitleAndJSON) {
    const ConfigurationProfile user{"com.Example.a", Scope::user, true};
    const ConfigurationProfile system{"com.Example.a", Scope::system, true};
    // id prefixes the scope name, so the same identifier in both scopes gives distinct ids.
    EXPECT_EQ(user.id(), "user:com.Example.a");
    EXPECT_NE(user.id(), system.id());
    EXPECT_EQ(user.scopeTitle(), "User");
    EXPECT_EQ(system.scopeTitle(), "System");

    const auto text = json::encode(user);
    // Keys are written in the order identifier, scope, isMDM, and scope uses its lowercase name.
    EXPECT_EQ(text, R"({"identifier":"com.Example.a","scope":"user","isMDM":true})");
    EXPECT_EQ(json::decode<ConfigurationProfile>(text), user);
    // Decoding rejects a scope in the wrong case or unknown, a missing isMDM, and a number where a
    // bool is expected.
    for (const char* bad : {R"({"identifier":"a","scope":"User","isMDM":true})",
                            R"({"identifier":"a","scope":"device","isMDM":true})",
                            R"({"identifier":"a","scope":"user"})", R"({"identifier":"a","scope":"user","isMDM":1})"}) {
        EXPECT_THROW(json::decode<ConfigurationProfile>(bad), json::DecodingError) << bad;
    }
}

}  // namespace
}  // namespace pelko
