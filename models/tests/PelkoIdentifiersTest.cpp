/*
 * Pins the identifier texts that other processes rely on, and the code-signing requirement built
 * from them that a client must meet to reach the helper. It also pins the helper protocol's
 * operation table. The test admits three client identifiers and checks that each appears in the
 * requirement, while the helper's own identifier is not admitted. RequiredOnlyHelper implements
 * just the required operations, so the default behaviour of the one optional operation can be
 * observed.
 */
#include "models/PelkoHelperClientAuthorizationPolicy.hpp"
#include "models/PelkoHelperProtocol.hpp"
#include "models/PelkoIdentifiers.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace pelko {
namespace {

TEST(PelkoIdentifiersTest, AliasesShareTheirText) {
    // These pairs are aliases, so each must hold the same text as its partner.
    EXPECT_EQ(PelkoIdentifiers::helperMachService, PelkoIdentifiers::helperIdentifier);
    EXPECT_EQ(PelkoIdentifiers::logSubsystem, PelkoIdentifiers::bundleIdentifier);
    EXPECT_EQ(PelkoHelperClientAuthorizationPolicy::allowedTeamIdentifier(), PelkoIdentifiers::teamIdentifier);
    // PELKO_TEAM_IDENTIFIER expands to a string literal, as its concatenation below shows.
    EXPECT_EQ(PelkoIdentifiers::teamIdentifier, PELKO_TEAM_IDENTIFIER);
}

// Other processes (the main application, launchd, the signing setup) know these texts by heart.
TEST(PelkoIdentifiersTest, CrossProcessTextsAreExact) {
    const std::pair<std::string_view, const char*> cases[] = {
        {PelkoIdentifiers::bundleIdentifier, "io.munvo.pelko"},
        {PelkoIdentifiers::helperIdentifier, "io.munvo.pelko.helper"},
        {PelkoIdentifiers::agentIdentifier, "io.munvo.pelko.agent"},
        {PelkoIdentifiers::cliCodeSigningIdentifier, "pelkoctl"},
        {PelkoIdentifiers::mainWindowID, "PelkoMainWindow"},
        {PelkoIdentifiers::permissionsWindowID, "PelkoPermissionsWindow"},
        {PelkoIdentifiers::internalPrepareCompleteRemovalArgument, "--internal-prepare-complete-removal"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(value, text);
    // The team identifier must be exactly ten characters.
    EXPECT_EQ(PelkoIdentifiers::teamIdentifier.size(), 10u);
}

TEST(PelkoHelperClientAuthorizationPolicyTest, RequirementTextIsExact) {
    const std::string& requirement = PelkoHelperClientAuthorizationPolicy::codeRequirement();
    // The requirement is built from the team identifier and the three client identifiers inside
    // one parenthesised "or" group.
    EXPECT_EQ(requirement,
              "anchor apple generic and certificate leaf[subject.OU] = \"" PELKO_TEAM_IDENTIFIER
              "\" and (identifier \"io.munvo.pelko\" or identifier \"io.munvo.pelko.agent\" "
              "or identifier \"pelkoctl\")");
    // The length and the counts of quotes, parentheses and double spaces would catch a stray
    // character even if the text comparison were edited to match it.
    EXPECT_EQ(requirement.size(), 164u);
    EXPECT_EQ(std::count(requirement.begin(), requirement.end(), '"'), 8);
    EXPECT_EQ(std::count(requirement.begin(), requirement.end(), '('), 1);
    EXPECT_EQ(std::count(requirement.begin(), requirement.end(), ')'), 1);
    EXPECT_EQ(requirement.find("  "), std::string::npos);
    EXPECT_NE(requirement.back(), ' ');
    // A second call returns the same object, so callers may keep the reference.
    EXPECT_EQ(&requirement, &PelkoHelperClientAuthorizationPolicy::codeRequirement()) << "built once";
}

TEST(PelkoHelperClientAuthorizationPolicyTest, AdmitsTheThreeClientsButNotTheHelper) {
    const auto& allowed = PelkoHelperClientAuthorizationPolicy::allowedCodeIdentifiers();
    EXPECT_EQ(allowed, (std::set<std::string>{"io.munvo.pelko", "io.munvo.pelko.agent", "pelkoctl"}));
    EXPECT_EQ(allowed.count(std::string(PelkoIdentifiers::helperIdentifier)), 0u);
    // Each admitted identifier must also appear quoted in the requirement text, which keeps the
    // set and the text in step.
    for (const auto& id : allowed) {
        EXPECT_NE(PelkoHelperClientAuthorizationPolicy::codeRequirement().find("identifier \"" + id + "\""),
                  std::string::npos)
            << id;
    }
}

/// Implements only the required operations.
class RequiredOnlyHelper : public PelkoHelperProtocol {
public:
    // Each required operation replies at once with success and fixed values; this test calls none
    // of them.
    void bootoutLaunchdJob(const std::string&, const std::string&, StatusReply reply) override { reply(true, {}); }
    void removeItem(const std::string&, StatusReply reply) override { reply(true, {}); }
    void trashItem(const std::string&, std::int32_t, StatusReply reply) override { reply(true, {}); }
    void directorySize(const std::string&, DirectorySizeReply reply) override { reply(true, 1, 2, {}); }
    void directoryAllocatedSize(const std::string&, const std::vector<std::string>&, AllocatedSizeReply reply) override {
        reply(true, 1, {});
    }
};

TEST(PelkoHelperProtocolTest, OptionalInfoUnsupportedAnswersOnceWithAFailure) {
    RequiredOnlyHelper helper;
    // Without an override, supportsHelperInfo reports false.
    EXPECT_FALSE(helper.supportsHelperInfo());
    int replies = 0;
    helper.helperInfo([&](bool success, std::optional<std::string> version, std::optional<std::string> build,
                          std::optional<std::string> message) {
        ++replies;
        EXPECT_FALSE(success);
        EXPECT_FALSE(version || build);
        EXPECT_TRUE(message && !message->empty());
    });
    // The default helperInfo replies exactly once before returning, with a failure, no version or
    // build, and a non-empty message.
    EXPECT_EQ(replies, 1);

    const auto& ops = PelkoHelperProtocol::operations;
    // All operations except the last are required, and the last is optional.
    EXPECT_TRUE(std::all_of(ops.begin(), ops.end() - 1, [](const auto& op) { return op.required; }));
    EXPECT_FALSE(ops.back().required);
    std::vector<std::string_view> selectors;
    for (const auto& op : ops) selectors.push_back(op.selector);
    // The selectors are listed in table order, with helperInfoWithReply: last as the optional
    // operation.
    EXPECT_EQ(selectors, (std::vector<std::string_view>{
                             "bootoutLaunchdJobWithDomain:label:withReply:", "removeItemAtPath:withReply:",
                             "trashItemAtPath:userID:withReply:", "directorySizeAtPath:withReply:",
                             "directoryAllocatedSizeAtPath:excludingNames:withReply:", "helperInfoWithReply:"}));
}

}  // namespace
}  // namespace pelko
