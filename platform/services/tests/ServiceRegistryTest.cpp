/*
 * Checks ServiceRegistry against a simulated root. SetUp builds an app holding a daemon property
 * list, whose program is a helper script, and a login item app, both signed with a fresh key that
 * the fixture installs as the code-signing anchor. With the main bundle overridden to that app and
 * default options, the registry finds both services through the main bundle and keeps its state in
 * the home's defaults suite. The tests cover the register, status and unregister round trip, each
 * refusal with its code and status, the settings URL, and the scripted fake behind
 * ServiceManagement::shared().
 */
#include "platform/services/ServiceRegistry.hpp"

#include <gtest/gtest.h>

#include "platform/bundle/Bundle.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/workspace/Workspace.hpp"
#include "testing/AppBuilder.hpp"
#include "testing/MacRoot.hpp"

namespace pelko::platform {
namespace {

constexpr const char* app = "/Applications/Pelko.app";
constexpr const char* daemonPlist = "io.munvo.pelko.helper.plist";
constexpr const char* agentID = "io.munvo.pelko.agent";

class ServiceRegistryTest : public ::testing::Test {
protected:
    // Members initialize in declaration order, so the root, the anchor and the main-bundle
    // override all exist before SetUp runs.
    testing::MacRoot root;
    SigningKey key = SigningKey::generate();
    ScopedCodeSigningAnchor anchor{key.publicKey()};
    ScopedMainBundleOverride mainBundle{URL::folder(app)};
    ServiceRegistry registry;

    // Also called again by the refusal test to rebuild the files a previous case changed;
    // createFile writes over existing files in place.
    void SetUp() override {
        testing::makeApp(root, {.path = app, .bundleIdentifier = "io.munvo.pelko", .executable = "Pelko"});
        root.createFile(std::string(app) + "/Contents/Library/LaunchDaemons/" + daemonPlist,
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                        "<key>Label</key><string>io.munvo.pelko.helper</string>"
                        "<key>BundleProgram</key><string>Contents/Library/PrivilegedHelperTools/PelkoHelper</string>"
                        "</dict></plist>\n");
        helper = std::string(app) + "/Contents/Library/PrivilegedHelperTools/PelkoHelper";
        root.createFile(helper, "#!/bin/sh\n", 0755);
        // Signing with key is what lets the anchor check in registerService pass; any later change
        // to the helper's bytes breaks it.
        ASSERT_TRUE(signCode(helper, "io.munvo.pelko.helper", "P3LK0TEAM7", key));
        agent = testing::makeApp(root, {.path = std::string(app) + "/Contents/Library/LoginItems/PelkoAgent.app",
                                        .bundleIdentifier = agentID,
                                        .executable = "PelkoAgent"});
        ASSERT_TRUE(signCode(agent, agentID, "P3LK0TEAM7", key));
    }

    // The count is checked right after unregister returns, so this also asserts that the
    // completion runs synchronously and only once.
    std::optional<Error> unregister(AppService& service) {
        std::optional<Error> result;
        int calls = 0;
        service.unregister([&](std::optional<Error> e) {
            result = std::move(e);
            ++calls;
        });
        EXPECT_EQ(calls, 1);
        return result;
    }

    std::string helper, agent;
};

TEST_F(ServiceRegistryTest, RegisterStatusUnregisterRoundTripThroughTheStateFile) {
    // The same sequence runs for the daemon and then the login item; the second starts after the
    // first has been unregistered again.
    for (auto service : {registry.daemonService(daemonPlist), registry.loginItemService(agentID)}) {
        EXPECT_EQ(service->status(), AppServiceStatus::notRegistered);
        ASSERT_TRUE(service->registerService());
        EXPECT_EQ(service->status(), AppServiceStatus::enabled);

        // Another process of the user (a fresh registry) sees the same state.
        ServiceRegistry other;
        // A fresh registry with the same default suite reads the same state file, so its answer
        // matches.
        EXPECT_EQ(other.daemonService(daemonPlist)->status(), registry.daemonService(daemonPlist)->status());

        // A repeated registration is refused before the location or signature checks run.
        auto again = service->registerService();
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().domain, appServiceErrorDomain);
        EXPECT_EQ(again.error().code, AppServiceError::alreadyRegistered);

        EXPECT_FALSE(unregister(*service));
        EXPECT_EQ(service->status(), AppServiceStatus::notRegistered);
        // The entry was removed above, so this unregistration finds no key and reports
        // jobNotFound.
        auto missing = unregister(*service);
        ASSERT_TRUE(missing);
        EXPECT_EQ(missing->code, AppServiceError::jobNotFound);
    }
    // The suite name plus ".plist" under the home's Library/Preferences is where the state was
    // written.
    EXPECT_TRUE(fs::exists(root.home() + "/Library/Preferences/io.munvo.pelko.service-registrations.plist"));
}

TEST_F(ServiceRegistryTest, RegistrationRefusesWhatTheAppDoesNotHoldOrDidNotSign) {
    struct Case {
        const char* name;
        std::function<void()> change;
        std::function<std::shared_ptr<AppService>()> service;
        long code;
        AppServiceStatus status;
    };
    // Each case changes one thing, then expects an error code and the status that follows.
    // notFound marks failures in locate(); notRegistered marks failures that only the signature
    // check catches.
    const Case cases[] = {
        {"no such daemon", [] {}, [&] { return registry.daemonService("io.example.other.plist"); },
         AppServiceError::jobPlistNotFound, AppServiceStatus::notFound},
        {"no such login item", [] {}, [&] { return registry.loginItemService("io.example.other"); },
         AppServiceError::jobPlistNotFound, AppServiceStatus::notFound},
        {"a name that is a path", [] {}, [&] { return registry.daemonService("../x.plist"); },
         AppServiceError::jobPlistNotFound, AppServiceStatus::notFound},
        {"a property list without a program",
         [&] {
             root.createFile(std::string(app) + "/Contents/Library/LaunchDaemons/" + daemonPlist,
                             "<plist version=\"1.0\"><dict><key>Label</key><string>x</string></dict></plist>");
         },
         [&] { return registry.daemonService(daemonPlist); }, AppServiceError::invalidPlist,
         AppServiceStatus::notFound},
        {"a program outside the app",
         [&] {
             root.createFile(std::string(app) + "/Contents/Library/LaunchDaemons/" + daemonPlist,
                             "<plist version=\"1.0\"><dict><key>Label</key><string>x</string>"
                             "<key>BundleProgram</key><string>../../bin/sh</string></dict></plist>");
         },
         [&] { return registry.daemonService(daemonPlist); }, AppServiceError::invalidPlist,
         AppServiceStatus::notFound},
        {"a missing program", [&] { ASSERT_TRUE(fs::remove(helper)); },
         [&] { return registry.daemonService(daemonPlist); }, AppServiceError::toolNotValid,
         AppServiceStatus::notFound},
        {"a program changed after signing", [&] { root.createFile(helper, "#!/bin/sh\nid\n", 0755); },
         [&] { return registry.daemonService(daemonPlist); }, AppServiceError::invalidSignature,
         AppServiceStatus::notRegistered},
        {"a login item signed by another key",
         [&] { ASSERT_TRUE(signCode(agent, agentID, "P3LK0TEAM7", SigningKey::generate())); },
         [&] { return registry.loginItemService(agentID); }, AppServiceError::invalidSignature,
         AppServiceStatus::notRegistered},
    };
    for (const auto& c : cases) {
        // Rebuilds the app before each case so one case's change does not carry into the next;
        // since no case registers, the state file stays empty.
        SetUp();
        c.change();
        auto service = c.service();
        auto result = service->registerService();
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().domain, appServiceErrorDomain) << c.name;
        EXPECT_EQ(result.error().code, c.code) << c.name;
        // Status is read after the failed registration, which shows that a refused registration
        // writes no state.
        EXPECT_EQ(service->status(), c.status) << c.name;
        // A service that cannot be found says why, as its registration does.
        const auto lookup = service->lookupError();
        // lookupError is set for exactly those cases that locate() rejects.
        EXPECT_EQ(lookup.has_value(), c.status == AppServiceStatus::notFound) << c.name;
        if (lookup) {
            EXPECT_EQ(lookup->description, result.error().description) << c.name;
        }
    }
}

TEST_F(ServiceRegistryTest, LoginItemsSettingsGoThroughTheWorkspaceOpener) {
    std::vector<std::string> opened;
    // Replaces the opener with one that records the URL and reports success; it is reset to
    // nullptr right after the call.
    Workspace::shared().setURLOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    registry.openSystemSettingsLoginItems();
    Workspace::shared().setURLOpener(nullptr);
    EXPECT_EQ(opened, std::vector<std::string>{"x-apple.systempreferences:com.apple.LoginItems-Settings.extension"});
}

TEST(RecordingServiceManagementTest, ScriptedAnswersAndStatusFollowTheCalls) {
    RecordingServiceManagement fake;
    fake.scriptDaemon(daemonPlist, {.registerResults = {AppServiceError::make(AppServiceError::serviceUnavailable, "busy"),
                                                        fs::Result<void>()},
                                    .statusAfterRegistration = AppServiceStatus::requiresApproval});
    fake.scriptLoginItem(agentID, {.status = AppServiceStatus::enabled,
                                   .unregisterResults = {AppServiceError::make(AppServiceError::jobNotFound, "none")}});
    ScopedServiceManagement scoped(fake);
    auto& shared = ServiceManagement::shared();
    auto daemon = shared.daemonService(daemonPlist);
    // The first registration pops the scripted serviceUnavailable and, with no statusAfterFailure,
    // the status stays notRegistered; the second pops success and moves the status to
    // requiresApproval.
    auto first = daemon->registerService();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().code, AppServiceError::serviceUnavailable);
    EXPECT_EQ(daemon->status(), AppServiceStatus::notRegistered);
    EXPECT_TRUE(daemon->registerService());
    EXPECT_EQ(daemon->status(), AppServiceStatus::requiresApproval);

    std::optional<Error> error;
    // The scripted jobNotFound arrives through the completion and, being an error, leaves the
    // login item enabled.
    shared.loginItemService(agentID)->unregister([&](std::optional<Error> e) { error = e; });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, AppServiceError::jobNotFound);
    EXPECT_EQ(fake.currentStatus("loginItem", agentID), AppServiceStatus::enabled);
    EXPECT_EQ(fake.registrationCount("daemon", daemonPlist), 2);
    // Every status, register and unregister call is logged in order as "<verb> <kind> <name>";
    // currentStatus and registrationCount leave no entry.
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{
                                "register daemon io.munvo.pelko.helper.plist", "status daemon io.munvo.pelko.helper.plist",
                                "register daemon io.munvo.pelko.helper.plist", "status daemon io.munvo.pelko.helper.plist",
                                "unregister loginItem io.munvo.pelko.agent"}));
}

}  // namespace
}  // namespace pelko::platform
