/*
 * Checks XcodeComponentInventory and its parts: decoding fills defaults for missing or null keys
 * yet rejects present values of the wrong type or form, encoding writes non-optional fields even
 * at their defaults and leaves out absent optionals, and round trips keep equality and hash. It
 * also pins the derived queries: removalSupport on each component, hasUsableComponentFamily, and
 * shouldPresentGlobalDiscoveryWarning, whose answer combines installation status, per-family
 * discovery states, discovery issues and the caller's substantial-failure flag.
 */
#include "models/XcodeComponentInventory.hpp"
#include "platform/json/Coding.hpp"

#include <gtest/gtest.h>

namespace pelko {
namespace {

using Status = XcodeComponentInstallationStatus;
using State = XcodeComponentDiscoveryState;
using Reason = XcodeComponentDiscoveryFailureReason;
using Support = XcodeComponentRemovalSupport;

TEST(XcodeComponentInventoryTest, EmptyObjectGivesTheDefaultInventoryAndItsDocument) {
    // An empty object is a complete document, since every key has a default.
    const auto inventory = json::decode<XcodeComponentInventory>("{}");
    EXPECT_EQ(inventory, XcodeComponentInventory{});
    EXPECT_EQ(inventory.schemaVersion, 1);
    EXPECT_EQ(inventory.predictiveCodeCompletionModel, (XcodePredictiveCodeCompletionModel{Status::unknown, {}, {}}));
    EXPECT_FALSE(inventory.hasUsableComponentFamily());
    EXPECT_FALSE(inventory.shouldPresentGlobalDiscoveryWarning(false));
    // The default encoding omits xcodeApplicationURL and metalToolchain, which are absent, and
    // writes the predictive model with only its status.
    EXPECT_EQ(json::encode(inventory),
              R"({"schemaVersion":1,"xcodeInstallationStatus":"unknown","simulatorRuntimes":[],)"
              R"("simulatorRuntimeDiscoveryState":"notAttempted","additionalMetalToolchains":[],)"
              R"("metalToolchainDiscoveryState":"notAttempted","predictiveCodeCompletionModel":{"status":"unknown"},)"
              R"("predictiveCodeCompletionModelDiscoveryState":"notAttempted","discoveryIssues":[]})");
    // Nulls read like missing keys; another schema version is kept as found.
    const auto nulls = json::decode<XcodeComponentInventory>(
        R"({"schemaVersion":7,"xcodeInstallationStatus":null,"simulatorRuntimes":null,"metalToolchain":null,)"
        R"("predictiveCodeCompletionModel":null,"discoveryIssues":null,"unknownKey":[1]})");
    // A null status falls back to unknown, a null metalToolchain stays absent, and unknownKey is
    // skipped without error.
    EXPECT_EQ(nulls.schemaVersion, 7);
    EXPECT_EQ(nulls.xcodeInstallationStatus, Status::unknown);
    EXPECT_FALSE(nulls.metalToolchain);
}

TEST(XcodeComponentInventoryTest, DefaultsNeverCoverWrongValues) {
    struct Case {
        const char* json;
        const char* path;
    };
    // Each case pins where decoding stops: a miscased status, the second runtime lacking an
    // identifier, a toolchain object missing a required key, a string where a bool or number
    // belongs, an incomplete discovery issue, and a non-file URL.
    const Case cases[] = {
        {R"({"xcodeInstallationStatus":"Installed"})", "xcodeInstallationStatus"},
        {R"({"simulatorRuntimes":[{"identifier":"a"},{"version":"17"}]})", "simulatorRuntimes[1]"},
        {R"({"metalToolchain":{}})", "metalToolchain"},
        {R"({"simulatorRuntimes":[{"identifier":"a","isDeletable":"yes"}]})", "simulatorRuntimes[0].isDeletable"},
        {R"({"schemaVersion":"3"})", "schemaVersion"},
        {R"({"discoveryIssues":[{"source":"xcode"}]})", "discoveryIssues[0]"},
        {R"({"xcodeApplicationURL":"https://example.com/Xcode.app"})", "xcodeApplicationURL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            json::decode<XcodeComponentInventory>(c.json);
            ADD_FAILURE() << "decoded";
        } catch (const json::DecodingError& e) {
            EXPECT_EQ(e.codingPath(), c.path) << e.what();
        }
    }
}

TEST(XcodeComponentInventoryTest, ComponentsRoundTripWithOnlyTheirPresentKeys) {
    // isDeletable null reads as false, and id() returns the identifier.
    const auto bare = json::decode<XcodeSimulatorRuntime>(R"({"identifier":"R1","isDeletable":null})");
    EXPECT_EQ(bare, XcodeSimulatorRuntime{.identifier = "R1"});
    EXPECT_EQ(bare.id(), "R1");
    // Non-optional fields are written at their defaults, so false and empty arrays appear while
    // absent strings and dates do not.
    EXPECT_EQ(json::encode(bare),
              R"({"identifier":"R1","isDeletable":false,"supportedArchitectures":[],"hasTrustedLocation":false})");

    XcodeSimulatorRuntime full{
        .identifier = "R2",
        .runtimeIdentifier = "com.apple.CoreSimulator.SimRuntime.iOS-17-0",
        .platformIdentifier = "com.apple.platform.iphonesimulator",
        .version = "17.0",
        .build = "21A328",
        .sizeBytes = 7'000'000'000,
        .state = "Ready",
        .isDeletable = true,
        .lastUsedAt = std::chrono::system_clock::time_point{} + std::chrono::seconds(1'700'000'000),
        .runtimeBundleURL = URL::folder("/Library/Developer/CoreSimulator/Volumes/iOS_21A328/Runtime.simruntime"),
        .supportedArchitectures = {"arm64", "x86_64"},
        .hasTrustedLocation = true,
    };
    // Both date strategies must round-trip the same value when encode and decode use the same
    // options.
    for (auto dates : {json::DateStrategy::secondsSinceReferenceDate, json::DateStrategy::iso8601}) {
        const json::Options options{dates};
        EXPECT_EQ(json::decode<XcodeSimulatorRuntime>(json::encode(full, options), options), full);
    }

    XcodeMetalToolchain toolchain{.status = Status::installed,
                                  .toolchainIdentifier = "com.apple.metal.17",
                                  .assetURL = URL::folder("/System/Library/AssetsV2/x/y.asset"),
                                  .hasTrustedLocation = true};
    XcodeComponentInventory inventory{
        .schemaVersion = XcodeComponentInventory::currentSchemaVersion,
        .xcodeInstallationStatus = Status::installed,
        .xcodeApplicationURL = URL::folder("/Applications/Xcode.app"),
        .simulatorRuntimes = {full, bare},
        .simulatorRuntimeDiscoveryState = State::available,
        .metalToolchain = toolchain,
        .additionalMetalToolchains = {XcodeMetalToolchain{.status = Status::notInstalled, .rawStatus = "absent"}},
        .metalToolchainDiscoveryState = State::available,
        .predictiveCodeCompletionModel = {Status::installed, "1.0", 12},
        .predictiveCodeCompletionModelDiscoveryState = State::available,
        .discoveryIssues = {{XcodeComponentDiscoverySource::simulatorRuntimes, Reason::unsafeLocation, "/tmp/R"}},
    };
    // A folder URL encodes with a trailing slash.
    const auto text = json::encode(inventory);
    EXPECT_NE(text.find(R"("xcodeApplicationURL":"file:///Applications/Xcode.app/")"), std::string::npos) << text;
    const auto decoded = json::decode<XcodeComponentInventory>(text);
    // Decoded and original compare equal and hash alike, covering the optional toolchain, the
    // issue list and both runtimes.
    EXPECT_EQ(decoded, inventory);
    EXPECT_EQ(std::hash<XcodeComponentInventory>{}(decoded), std::hash<XcodeComponentInventory>{}(inventory));
}

TEST(XcodeComponentInventoryTest, RemovalSupportNeedsATrustedLocation) {
    struct RuntimeCase {
        bool deletable, trusted;
        Support support;
    };
    // A runtime can be deleted only when it is both deletable and in a trusted location; lacking
    // either gives readOnly.
    for (const auto& c : {RuntimeCase{true, false, Support::readOnly}, RuntimeCase{true, true, Support::simulatorRuntimeDelete},
                          RuntimeCase{false, true, Support::readOnly}}) {
        EXPECT_EQ((XcodeSimulatorRuntime{.identifier = "r", .isDeletable = c.deletable, .hasTrustedLocation = c.trusted})
                      .removalSupport(),
                  c.support);
    }
    // hasTrustedLocation alone does not make a toolchain; status is required.
    EXPECT_THROW(json::decode<XcodeMetalToolchain>(R"({"hasTrustedLocation":true})"), json::DecodingError);
    struct ToolchainCase {
        const char* json;
        Support support;
    };
    // A toolchain needs status installed and a trusted location for xcodebuildDeleteComponent; an
    // untrusted installed one or a trusted unknown one stays readOnly.
    for (const auto& c : {ToolchainCase{R"({"status":"installed"})", Support::readOnly},
                          ToolchainCase{R"({"status":"installed","hasTrustedLocation":true})",
                                        Support::xcodebuildDeleteComponent},
                          ToolchainCase{R"({"status":"unknown","hasTrustedLocation":true})", Support::readOnly}}) {
        EXPECT_EQ(json::decode<XcodeMetalToolchain>(c.json).removalSupport(), c.support) << c.json;
    }
    // Toolchains with different status share the id MetalToolchain, yet equality still compares
    // status.
    XcodeMetalToolchain a{.status = Status::installed}, b{.status = Status::notInstalled};
    EXPECT_EQ(a.id(), "MetalToolchain");
    EXPECT_EQ(a.id(), b.id());
    EXPECT_NE(a, b);
    // The predictive model stays readOnly even when installed.
    EXPECT_EQ((XcodePredictiveCodeCompletionModel{Status::installed, {}, {}}).removalSupport(), Support::readOnly);
}

TEST(XcodeComponentInventoryTest, UsableFamilyAndGlobalWarning) {
    // Baseline with nothing usable: no runtimes, and every toolchain and the model not installed.
    XcodeComponentInventory none{};
    none.metalToolchain = XcodeMetalToolchain{.status = Status::notInstalled};
    none.additionalMetalToolchains = {XcodeMetalToolchain{.status = Status::notInstalled}};
    none.predictiveCodeCompletionModel.status = Status::notInstalled;
    EXPECT_FALSE(none.hasUsableComponentFamily());
    auto runtimeOnly = none;
    // One runtime with only an identifier counts, as does one installed additional toolchain or an
    // installed model.
    runtimeOnly.simulatorRuntimes = {XcodeSimulatorRuntime{.identifier = "r"}};
    EXPECT_TRUE(runtimeOnly.hasUsableComponentFamily());
    auto additionalOnly = none;
    additionalOnly.additionalMetalToolchains.push_back(XcodeMetalToolchain{.status = Status::installed});
    EXPECT_TRUE(additionalOnly.hasUsableComponentFamily());
    auto modelOnly = none;
    modelOnly.predictiveCodeCompletionModel.status = Status::installed;
    EXPECT_TRUE(modelOnly.hasUsableComponentFamily());

    // Builds an installed inventory with runtime and toolchain discovery available;
    // Reason::unknown stands for no issue, and any other reason adds one issue from the xcode
    // source.
    const auto installed = [](Reason issue, State modelState) {
        XcodeComponentInventory i{.xcodeInstallationStatus = Status::installed,
                                  .simulatorRuntimeDiscoveryState = State::available,
                                  .metalToolchainDiscoveryState = State::available,
                                  .predictiveCodeCompletionModelDiscoveryState = modelState};
        if (issue != Reason::unknown) i.discoveryIssues = {{XcodeComponentDiscoverySource::xcode, issue, std::nullopt}};
        return i;
    };
    XcodeComponentInventory notInstalled{.xcodeInstallationStatus = Status::notInstalled};
    XcodeComponentInventory unavailable{.xcodeInstallationStatus = Status::unavailable};
    struct Case {
        const char* label;
        XcodeComponentInventory inventory;
        bool substantialFailure;
        bool warn;
    };
    // Traced: not installed suppresses the warning even with a substantial failure, while unknown
    // status warns with one; unavailable warns on its own; an unsafe-location issue alone stays
    // quiet but a timeout warns; a failed or unavailable model discovery warns; the default
    // inventory with no failure stays quiet.
    const Case cases[] = {
        {"not installed, substantial failure", notInstalled, true, false},
        {"unknown, substantial failure", XcodeComponentInventory{}, true, true},
        {"unavailable", unavailable, false, true},
        {"unsafe location only", installed(Reason::unsafeLocation, State::available), false, false},
        {"timed out", installed(Reason::timedOut, State::available), false, true},
        {"model discovery failed", installed(Reason::unknown, State::failed), false, true},
        {"model discovery unavailable", installed(Reason::unknown, State::unavailable), false, true},
        {"nothing attempted", XcodeComponentInventory{}, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.inventory.shouldPresentGlobalDiscoveryWarning(c.substantialFailure), c.warn) << c.label;
    }
}

}  // namespace
}  // namespace pelko
