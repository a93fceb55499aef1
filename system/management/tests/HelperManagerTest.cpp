/*
 * Tests how HelperManager maps service status to helper status, installs, verifies, repairs and
 * uninstalls the privileged helper daemon, and the static rules for matching records, choosing a
 * repair and wording errors. Each fixture test builds a signed app tree in a fake root and scripts
 * a recording service registry. It answers helper queries from a list, in order, and logs when
 * each query was made, so verification and repair timing can be checked exactly. drive() runs the
 * call under test while moving the shared test clock forward, so every wait shows up as an exact
 * offset instead of a real sleep. Identity records live in standard user defaults and are checked
 * by key.
 */
#include "system/management/HelperManager.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/bundle/Bundle.hpp"
#include "platform/codesign/CodeSigning.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "platform/runtime/TestClock.hpp"
#include "platform/services/ServiceRegistry.hpp"
#include "testing/AppBuilder.hpp"
#include "testing/ClockDriver.hpp"
#include "testing/MacRoot.hpp"
#include "testing/SignedPelkoInstall.hpp"

namespace pelko {
namespace {

using namespace std::chrono_literals;
using platform::AppServiceError;
using platform::AppServiceStatus;
using Script = platform::RecordingServiceManagement::Script;

// The install location the manager accepts; tests that move the bundle or override the main bundle
// elsewhere show what happens when the app is not here.
constexpr const char* app = "/Applications/Pelko.app";
// Key under which the daemon is scripted and its registrations are counted in the recording
// registry.
constexpr const char* plistName = "io.munvo.pelko.helper.plist";
// The helper binary inside the app bundle, replaced and re-signed in the rebuild test to give it a
// new code identity.
const std::string helperProgram = std::string(app) + "/Contents/Library/PrivilegedHelperTools/PelkoHelper";

using testing::drive;

class HelperManagerTest : public ::testing::Test {
protected:
    testing::MacRoot root;
    testing::SignedPelkoInstall signedPelko{root};
    // Records every register and unregister call and lets each test script the daemon's status and
    // the results of those calls.
    platform::RecordingServiceManagement services;
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
    /// Answers of the helper, in order; the last one repeats.
    std::vector<HelperClient::HelperInfoResult> answers{{true, "1.0", "48", std::nullopt}};
    // Offsets are measured from `start`, which a test may reset to time a later install on its
    // own.
    std::vector<platform::Clock::Duration> askedAt;  ///< since the test began
    platform::Clock::TimePoint start = clock->now();
    // The callback stands in for querying the running helper: it checks the timeout, logs the time
    // and pops the next scripted answer.
    HelperManager manager{{.services = &services,
                           .clock = clock,
                           .askHelper = [this](double timeout) {
                               // Every verification query in these tests uses the same fixed 1.5 s
                               // limit, whatever step triggered it.
                               EXPECT_EQ(timeout, 1.5);
                               askedAt.push_back(clock->now() - start);
                               auto answer = answers.front();
                               // The last answer is never removed, so a list of one answer repeats
                               // forever, which is how the silent-helper test makes every query
                               // fail.
                               if (answers.size() > 1) answers.erase(answers.begin());
                               return answer;
                           }}};

    void SetUp() override {
        // The app is built as "48", the same build the default helper answer reports, so
        // verification passes unless a test changes the answers.
        signedPelko.makeApp("48");
        signedPelko.makeHelper();
    }

    // Runs the install through drive() so its verification and repair delays elapse on the test
    // clock.
    HelperManager::Result install(bool force = false) {
        return drive(*clock, [&] { return manager.installHelper(force); });
    }
    int registrations() const { return services.registrationCount("daemon", plistName); }
    // True only when all three identity records exist; any missing key counts as not stored.
    bool recordsStored() const {
        auto defaults = platform::UserDefaults::standard();
        return defaults.contains(HelperManager::registeredCodeHashKey) &&
               defaults.contains(HelperManager::registeredAppCodeHashKey) &&
               defaults.contains(HelperManager::registeredAppBundleIdentityKey);
    }
};

TEST_F(HelperManagerTest, StatusMapsTheRegistration) {
    // An unlisted raw status value must fall through to `error`; notRegistered and notFound both
    // read as not installed.
    const std::pair<AppServiceStatus, HelperStatus> cases[] = {
        {AppServiceStatus::notRegistered, HelperStatus::notInstalled},
        {AppServiceStatus::enabled, HelperStatus::installed},
        {AppServiceStatus::requiresApproval, HelperStatus::needsApproval},
        {AppServiceStatus::notFound, HelperStatus::notInstalled},
        {static_cast<AppServiceStatus>(4), HelperStatus::error},
    };
    for (auto [service, expected] : cases) {
        // The same daemon is rescripted for each case, and status() reads the registry afresh each
        // time.
        services.scriptDaemon(plistName, {.status = service});
        EXPECT_EQ(manager.status(), expected) << static_cast<int>(service);
    }
}

// responsiveStatus() queries the helper only when the registration is enabled; any other status is
// returned as mapped and nothing is queried.
TEST_F(HelperManagerTest, ResponsiveStatusAsksOnlyAnEnabledHelper) {
    services.scriptDaemon(plistName, {.status = AppServiceStatus::requiresApproval});
    EXPECT_EQ(manager.responsiveStatus(0.5), HelperStatus::needsApproval);
    EXPECT_TRUE(askedAt.empty());
    services.scriptDaemon(plistName, {.status = AppServiceStatus::enabled});
    // A second manager whose helper never answers, used to show that an enabled but silent helper
    // reads as notResponding.
    HelperManager silent({.services = &services, .clock = clock, .askHelper = [](double timeout) {
                              EXPECT_EQ(timeout, 0.5) << "the caller's time limit, unchanged";
                              return HelperClient::HelperInfoResult{false, std::nullopt, std::nullopt, "Helper info timeout"};
                          }});
    EXPECT_EQ(silent.responsiveStatus(0.5), HelperStatus::notResponding);
}

TEST_F(HelperManagerTest, InstallOutsideApplicationsChangesNothing) {
    // Points the main bundle at a home-folder copy, so the install must refuse before touching the
    // service registry.
    platform::ScopedMainBundleOverride elsewhere{URL::fileURLWithPath("/Users/tester/Pelko.app", true)};
    testing::makeApp(root, {.path = "/Users/tester/Pelko.app", .bundleIdentifier = "io.munvo.pelko", .executable = "Pelko"});
    auto result = manager.installHelper(false);
    EXPECT_EQ(result, (HelperManager::Result{false, "Pelko must be installed in /Applications to register the helper."}));
    // The refusal happens before any register, unregister or status call.
    EXPECT_TRUE(services.calls().empty());
}

TEST_F(HelperManagerTest, InstallRegistersVerifiesAndRecordsTheIdentity) {
    auto result = install();
    EXPECT_EQ(result, (HelperManager::Result{true, std::nullopt}));
    EXPECT_EQ(registrations(), 1);
    // One verification query, 100 ms after registering, the first of the verification delays.
    EXPECT_EQ(askedAt, std::vector<platform::Clock::Duration>{100ms});
    EXPECT_TRUE(recordsStored());
    EXPECT_TRUE(manager.isBundledHelperRegistrationCurrent());

    // An enabled helper is left alone; forcing it repairs it (unregister, 2 s, register).
    EXPECT_EQ(install(), (HelperManager::Result{true, std::nullopt}));
    // A second, unforced install sees the enabled helper and does not register again.
    EXPECT_EQ(registrations(), 1);
    // Resets the time base so the forced install's timing is measured from here.
    start = clock->now();
    askedAt.clear();
    EXPECT_EQ(install(true), (HelperManager::Result{true, std::nullopt}));
    EXPECT_EQ(registrations(), 2);
    // 2100 ms is the 2 s pause after unregistering, plus the 100 ms first verification delay after
    // registering again.
    EXPECT_EQ(askedAt, std::vector<platform::Clock::Duration>{2100ms});
}

TEST_F(HelperManagerTest, TwoConcurrentInstallsMakeOneRegistration) {
    std::promise<HelperManager::Result> second;
    std::thread secondCaller;
    // The hook fires inside the first registration; it starts the second caller and spins until
    // that caller is counted as waiting, so the two installs surely overlap.
    services.scriptDaemon(plistName, {.duringRegistration = [&] {
                                          // The second install arrives while the first registers.
                                          secondCaller = std::thread([&] { second.set_value(manager.installHelper(false)); });
                                          while (HelperManager::installWaiterCount() == 0) std::this_thread::yield();
                                      }});
    auto first = install();
    // The second thread must be joined before the promise is read, so it does not outlive the
    // test.
    secondCaller.join();
    EXPECT_EQ(first, (HelperManager::Result{true, std::nullopt}));
    // The waiting caller receives the first run's result and makes no registration of its own.
    EXPECT_EQ(second.get_future().get(), first);
    EXPECT_EQ(registrations(), 1);
}

TEST_F(HelperManagerTest, SilentHelperIsRepairedAtMostTwice) {
    // A single failing answer that repeats, so every verification query fails.
    answers = {{false, std::nullopt, std::nullopt, "Helper info timeout"}};
    auto result = install();
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message,
              "PelkoHelper could not be repaired automatically. Restart your Mac, then install Pelko again from the "
              "signed package in /Applications. If this keeps happening, uninstall Pelko and install the latest package.");
    // One install and two repairs give three registrations; after the second repair fails, the
    // install gives up.
    EXPECT_EQ(registrations(), 3) << "the install and two repairs";
    // Each verification asks after 0.1, 0.3 and 0.7 s; each repair waits 2 s before registering.
    const std::vector<platform::Clock::Duration> expected{100ms,  400ms,  1100ms, 3200ms, 3500ms,
                                                          4200ms, 6300ms, 6600ms, 7300ms};
    // Traced: 100, 400 and 1100 ms for the first verification; the 2 s pause puts the next
    // registration at 3100 ms, giving 3200, 3500 and 4200 ms; another 2 s gives 6300, 6600 and
    // 7300 ms.
    EXPECT_EQ(askedAt, expected);
    // A failed install stores none of the identity records.
    EXPECT_FALSE(recordsStored());
}

TEST_F(HelperManagerTest, BuildMismatchFailsVerification) {
    // Two answers report build 47, then " 48\n"; once its whitespace is trimmed it matches the
    // app's build 48.
    answers = {{true, "1.0", "47", std::nullopt}, {true, "1.0", "47", std::nullopt}, {true, "1.0", " 48\n", std::nullopt}};
    EXPECT_EQ(install(), (HelperManager::Result{true, std::nullopt}));
    EXPECT_EQ(askedAt.size(), 3u) << "the third answer carries the expected build";
}

// Each case scripts one error for the first register call; retried cases register a second time
// and succeed, reported ones stop after one.
TEST_F(HelperManagerTest, RegistrationErrorsRetryOrReport) {
    struct Case {
        const char* name;
        platform::Error error;
        std::optional<AppServiceStatus> statusAfterError;
        HelperManager::Result result;
        int registrations;
        bool stored;
    };
    const Case cases[] = {
        {"already registered is retried", AppServiceError::make(12, "x"), std::nullopt,
         {true, std::nullopt}, 2, true},
        {"internal failure is retried", AppServiceError::make(2, "x"), std::nullopt,
         {true, std::nullopt}, 2, true},
        {"unavailable is retried", AppServiceError::make(7, "x"), std::nullopt, {true, std::nullopt}, 2, true},
        {"invalid signature is reported", AppServiceError::make(3, "x"), std::nullopt,
         {false, "Invalid signature. The helper needs a valid Developer ID signature and a notarized app bundle."}, 1,
         false},
        {"denied while awaiting approval is approval", AppServiceError::make(11, "x"), AppServiceStatus::requiresApproval,
         {true, std::nullopt}, 1, true},
        {"denied otherwise is reported", AppServiceError::make(11, "x"), std::nullopt,
         {false, "The helper was denied in System Settings. Allow it and try again."}, 1, false},
    };
    for (const auto& c : cases) {
        // A new registry for each case, so the registration counts do not add up across cases; the
        // clock is shared.
        platform::RecordingServiceManagement fresh;
        fresh.scriptDaemon(plistName, {.registerResults = {c.error}, .statusAfterFailure = c.statusAfterError});
        // Clears the code-hash record so `stored` reflects only this case's install.
        EXPECT_TRUE(platform::UserDefaults::standard().remove(HelperManager::registeredCodeHashKey));
        // This helper always answers build 48, so only the scripted registration error decides the
        // outcome.
        HelperManager m({.services = &fresh, .clock = clock, .askHelper = [](double) {
                             return HelperClient::HelperInfoResult{true, "1.0", "48", std::nullopt};
                         }});
        auto result = drive(*clock, [&] { return m.installHelper(false); });
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(fresh.registrationCount("daemon", plistName), c.registrations) << c.name;
        EXPECT_EQ(platform::UserDefaults::standard().contains(HelperManager::registeredCodeHashKey), c.stored) << c.name;
    }
}

TEST_F(HelperManagerTest, UninstallOfNoJobSucceedsAndClearsTheRecords) {
    ASSERT_EQ(install(), (HelperManager::Result{true, std::nullopt}));
    ASSERT_TRUE(recordsStored());
    // A "no such job" failure while nothing is registered counts as already uninstalled: the call
    // succeeds and the records are cleared.
    services.scriptDaemon(plistName, {.status = AppServiceStatus::notRegistered,
                                      .unregisterResults = {AppServiceError::make(6, "no such job")}});
    EXPECT_EQ(manager.uninstallHelper(), (HelperManager::Result{true, std::nullopt}));
    EXPECT_FALSE(recordsStored());
    // Any other unregister error is reported, worded as in the registration message table.
    services.scriptDaemon(plistName, {.unregisterResults = {AppServiceError::make(4, "x")}});
    EXPECT_EQ(manager.uninstallHelper(),
              (HelperManager::Result{false, "Admin rights required. Please confirm as an admin and try again."}));
}

TEST_F(HelperManagerTest, RegistrationIsNoLongerCurrentForAChangedOrCopiedApp) {
    ASSERT_EQ(install(), (HelperManager::Result{true, std::nullopt}));
    ASSERT_TRUE(manager.isBundledHelperRegistrationCurrent());
    auto records = platform::UserDefaults::standard();
    auto stored = records.string(HelperManager::registeredCodeHashKey);
    ASSERT_TRUE(stored);
    // The code hash is stored as lowercase or uppercase hex, 40 characters for 20 bytes.
    EXPECT_EQ(stored->size(), 40u) << "20 bytes as hexadecimal";

    // A rebuilt helper (validly signed) is another identity.
    root.createFile(helperProgram, "#!/bin/sh\necho rebuilt\n", 0755);
    // Valid signature but new content, so the helper's code hash no longer matches the stored
    // record.
    signedPelko.sign(helperProgram, "io.munvo.pelko.helper");
    EXPECT_FALSE(manager.isBundledHelperRegistrationCurrent());
    // A forced install stores the new identity, making the registration current again.
    ASSERT_EQ(install(true), (HelperManager::Result{true, std::nullopt}));
    EXPECT_TRUE(manager.isBundledHelperRegistrationCurrent());

    // A copy moved into place has the same code hashes but another file identity.
    ASSERT_TRUE(fs::move(app, "/Applications/Pelko-old.app"));
    testing::makeApp(root, {.path = app, .bundleIdentifier = "io.munvo.pelko", .executable = "Pelko"});
    root.createFile(std::string(app) + "/Contents/MacOS/Pelko", root.readFile("/Applications/Pelko-old.app/Contents/MacOS/Pelko"), 0755);
    root.createFile(std::string(app) + "/Contents/MacOS/Pelko.signature",
                    root.readFile("/Applications/Pelko-old.app/Contents/MacOS/Pelko.signature"));
    root.createFile(helperProgram, root.readFile("/Applications/Pelko-old.app/Contents/Library/PrivilegedHelperTools/PelkoHelper"), 0755);
    root.createFile(helperProgram + ".signature",
                    root.readFile("/Applications/Pelko-old.app/Contents/Library/PrivilegedHelperTools/PelkoHelper.signature"));
    // Equal hashes are not enough; the recorded bundle identity must also match.
    EXPECT_FALSE(manager.isBundledHelperRegistrationCurrent());

    // An unsigned app has no code hash: storing writes nothing and clears the records.
    ASSERT_TRUE(fs::remove(std::string(app) + "/Contents/MacOS/Pelko.signature"));
    EXPECT_EQ(install(true), (HelperManager::Result{true, std::nullopt}));
    EXPECT_FALSE(recordsStored());
}

// Matching trims surrounding whitespace and ignores letter case; a missing or empty value never
// matches, even against an identical one.
TEST(HelperManagerRulesTest, RegistrationMatchesNormalizesAndNeedsAValue) {
    EXPECT_TRUE(HelperManager::registrationMatches("ABCDEF\n", "abcdef"));
    EXPECT_TRUE(HelperManager::registrationMatches(" 12:34 ", "12:34"));
    EXPECT_FALSE(HelperManager::registrationMatches(std::nullopt, std::nullopt));
    EXPECT_FALSE(HelperManager::registrationMatches("", ""));
    EXPECT_FALSE(HelperManager::registrationMatches("abc", std::nullopt));
    EXPECT_FALSE(HelperManager::registrationMatches("abc", "abd"));
}

TEST(HelperManagerRulesTest, RepairReasonAndBuildCheck) {
    const std::optional<std::string> padded48 = " 48 \n";
    // Only an installed helper is considered for repair; other statuses give no reason whatever
    // the other arguments are.
    EXPECT_FALSE(HelperManager::repairReason(HelperStatus::notResponding, false, false, "48", "47"));
    // The third argument true with the second false gives registrationChanged; the reverse gives
    // notResponding.
    EXPECT_EQ(HelperManager::repairReason(HelperStatus::installed, false, true, "48", "48"), "registrationChanged");
    EXPECT_EQ(HelperManager::repairReason(HelperStatus::installed, true, false, "48", "48"), "notResponding");
    // The fourth argument, trimmed, is compared with the fifth; a missing fifth counts as a
    // mismatch.
    EXPECT_EQ(HelperManager::repairReason(HelperStatus::installed, true, true, padded48, "47"), "buildMismatch");
    EXPECT_EQ(HelperManager::repairReason(HelperStatus::installed, true, true, padded48, std::nullopt), "buildMismatch");
    EXPECT_FALSE(HelperManager::repairReason(HelperStatus::installed, true, true, padded48, "48"));
    // With an empty or missing fourth argument no build comparison is made, so nothing needs
    // repair.
    EXPECT_FALSE(HelperManager::repairReason(HelperStatus::installed, true, true, "", "47"));
    EXPECT_FALSE(HelperManager::repairReason(HelperStatus::installed, true, true, std::nullopt, "47"));

    // A successful response with no expected build matches; a failed response never matches, even
    // with equal builds; builds are compared after trimming and must be equal, not just share a
    // prefix.
    EXPECT_TRUE(HelperManager::helperResponseMatchesExpectedBuild(true, std::nullopt, std::nullopt));
    EXPECT_FALSE(HelperManager::helperResponseMatchesExpectedBuild(false, std::nullopt, std::nullopt));
    EXPECT_FALSE(HelperManager::helperResponseMatchesExpectedBuild(false, "48", "48"));
    EXPECT_TRUE(HelperManager::helperResponseMatchesExpectedBuild(true, padded48, "48"));
    EXPECT_FALSE(HelperManager::helperResponseMatchesExpectedBuild(true, "48", "48b"));
}

// Known service error codes get fixed texts; other service codes pass their description through
// unchanged, even when it reads "operation not permitted".
TEST(HelperManagerRulesTest, MessageTable) {
    struct Case {
        platform::Error error;
        const char* message;
    };
    const Case cases[] = {
        {AppServiceError::make(2, "x"), "Internal error while registering the helper."},
        {AppServiceError::make(4, "x"), "Admin rights required. Please confirm as an admin and try again."},
        {AppServiceError::make(5, "x"), "Helper binary is missing or invalid."},
        {AppServiceError::make(7, "x"), "ServiceManagement is currently unavailable."},
        {AppServiceError::make(8, "x"), "LaunchDaemon plist not found. Please rebuild the app."},
        {AppServiceError::make(10, "x"), "LaunchDaemon plist is invalid."},
        {AppServiceError::make(12, "x"), "The helper is already registered."},
        {AppServiceError::make(6, "No such job"), "No such job"},
        {AppServiceError::make(1, "operation not permitted"), "operation not permitted"},
        {platform::Error::posix(EPERM, "nope"),
         "Operation not permitted. Make sure Pelko is installed from the signed package in /Applications, then allow "
         "PelkoHelper in System Settings \u2192 General \u2192 Login Items & Extensions."},
        {platform::Error{"OtherDomain", 99, "The Operation Not PERMITTED here", nullptr},
         "Operation not permitted. Make sure Pelko is installed from the signed package in /Applications, then allow "
         "PelkoHelper in System Settings \u2192 General \u2192 Login Items & Extensions."},
        {platform::Error{"OtherDomain", 99, "Something else", nullptr}, "Something else"},
    };
    for (const auto& c : cases) EXPECT_EQ(HelperManager::registrationErrorMessage(c.error), c.message) << c.error.description;
}

TEST(HelperManagerRulesTest, SystemArtifactPathsAndStatusNames) {
    // Exactly three system paths in a fixed order: the launch daemon plist, then two entries under
    // PrivilegedHelperTools.
    auto paths = HelperManager::systemArtifactPaths();
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[0].path(), "/Library/LaunchDaemons/io.munvo.pelko.helper.plist");
    EXPECT_EQ(paths[1].path(), "/Library/PrivilegedHelperTools/PelkoHelper");
    EXPECT_EQ(paths[2].path(), "/Library/PrivilegedHelperTools/io.munvo.pelko.helper");
    for (auto s : {HelperStatus::installed, HelperStatus::notResponding, HelperStatus::notInstalled,
                   HelperStatus::needsApproval, HelperStatus::error}) {
        // Each status name converts back to the same status.
        EXPECT_EQ(fromString<HelperStatus>(toString(s)), s);
    }
    // A capitalised spelling is not accepted as a status name.
    EXPECT_FALSE(fromString<HelperStatus>("Installed"));
}

}  // namespace
}  // namespace pelko
