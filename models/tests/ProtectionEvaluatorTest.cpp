/*
 * Tests how ProtectionEvaluator decides which protection rule covers a file URL. The fixture
 * builds a fake disk with testing::MacRoot and installs four rules. The tests then call three
 * lookups. decision asks whether the path itself is protected. blockingDecision asks whether
 * removing the path would touch a protected item, including one inside it. blockingDecisions
 * answers the same for a batch. Matching runs on each rule's normalizedPath against an input that
 * is first standardized and then link-resolved, and a rule whose item is absent from disk matches
 * nothing. The static path helpers and the JSON form of ProtectedItemRule are checked separately.
 */
#include "models/ProtectionEvaluator.hpp"
#include "platform/json/Coding.hpp"
#include "testing/MacRoot.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace pelko {
namespace {

// Builds a rule with a fresh UUID and stores path unchanged as both originalPath and
// normalizedPath, so callers must pass a path that is already normalized or run it through
// ProtectionEvaluator::normalizedPath first. An empty name makes displayName fall back to the
// path.
ProtectedItemRule rule(ProtectedItemKind kind, const std::string& path, std::string name = {}) {
    return ProtectedItemRule{
        .id = platform::UUID(),
        .kind = kind,
        .displayName = name.empty() ? path : name,
        .originalPath = path,
        .normalizedPath = path,
        .createdAt = {},
    };
}

// Wraps the text as a file URL without standardizing it, so dots and links reach the evaluator
// exactly as written.
URL url(const std::string& path) { return URL::file(path); }

/// Folders /A and /A/B/C, file /A/f and the bundle /Applications/X.app, each protected.
class ProtectionEvaluatorTest : public ::testing::Test {
protected:
    // Each protected item is created on disk first, because a rule whose item is missing stays
    // inactive. The order of the rules matters: ruleAt indexes into it, so index 0 is /A, 1 is
    // /A/B/C, 2 is /A/f and 3 is the app bundle.
    void SetUp() override {
        root.createDirectory("/A/B/C");
        root.createFile("/A/f");
        root.createDirectory("/Applications/X.app/Contents");
        evaluator.rules = {
            rule(ProtectedItemKind::folder, "/A"),
            rule(ProtectedItemKind::folder, "/A/B/C"),
            rule(ProtectedItemKind::file, "/A/f"),
            rule(ProtectedItemKind::appBundle, "/Applications/X.app"),
        };
    }
    // Uses at so that a wrong index in a test table throws instead of reading past the vector.
    const ProtectedItemRule& ruleAt(std::size_t i) const { return evaluator.rules.at(i); }

    testing::MacRoot root;
    ProtectionEvaluator evaluator;
};

// The longest matching rule wins. For example, /A/B/C/d lies under both /A (2 characters) and
// /A/B/C (6 characters), so rule 1 decides.
TEST_F(ProtectionEvaluatorTest, DeepestMatchingRuleDecides) {
    struct Case {
        const char* path;
        std::optional<std::size_t> rule;  ///< index of the matching rule
        // Expected scope; it is never checked when rule is nullopt.
        ProtectionMatchScope scope;
    };
    using S = ProtectionMatchScope;
    // /A/./B/../B/C/d standardizes to /A/B/C/d. /AB and /Applications/X.application share a text
    // prefix with a rule but have no slash after it, so nothing matches. /a/B/C shows that
    // matching is case-sensitive.
    const Case cases[] = {
        {"/A/B/C/d", 1, S::folderDescendant},
        {"/A/B/C", 1, S::folderDescendant},
        {"/A/B/x", 0, S::folderDescendant},
        {"/A", 0, S::folderDescendant},
        {"/A/./B/../B/C/d", 1, S::folderDescendant},
        {"/A/f", 2, S::exactFile},
        // Below a file rule nothing matches the file, but the folder /A still holds it.
        {"/A/f/x", 0, S::folderDescendant},
        {"/Applications/X.app/Contents", 3, S::appBundle},
        {"/Applications/X.app", 3, S::appBundle},
        {"/Applications/X.application", std::nullopt, S::appBundle},
        {"/AB", std::nullopt, S::appBundle},
        {"/a/B/C", std::nullopt, S::appBundle},
        {"/", std::nullopt, S::appBundle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto decision = evaluator.decision(url(c.path));
        ASSERT_EQ(decision.has_value(), c.rule.has_value());
        // With no decision there is no rule to compare, and the ASSERT above has already checked
        // that none was expected.
        if (!decision) continue;
        const auto& r = ruleAt(*c.rule);
        // The whole decision is compared: rule id, kind, scope, displayName, and a matched root
        // that equals the rule's normalizedPath.
        EXPECT_EQ(*decision, (ProtectionDecision{r.id, r.kind, c.scope, r.displayName, r.normalizedPath}));
    }
}

TEST_F(ProtectionEvaluatorTest, RemovingAFolderIsBlockedByTheInnermostProtectedItemInside) {
    // After this erase the indices shift: 0 is /A/B/C, 1 is /A/f and 2 is the bundle. /A itself is
    // no longer protected, so only the items inside it can block its removal.
    evaluator.rules.erase(evaluator.rules.begin());  // without the rule on /A itself
    const auto blocked = evaluator.blockingDecision(url("/A"));
    ASSERT_TRUE(blocked);
    EXPECT_EQ(blocked->scope, ProtectionMatchScope::containsProtectedItem);
    // Both /A/B/C (6 characters) and /A/f (4 characters) lie inside /A, so the longer one is
    // reported.
    EXPECT_EQ(blocked->ruleID, ruleAt(0).id) << "/A/B/C is longer than /A/f";
    EXPECT_EQ(blocked->kind, ProtectedItemKind::folder);
    EXPECT_EQ(blocked->matchedRootPath, "/A/B/C");

    // With only the file rule left, /A still contains /A/f and is blocked. /A/B contains nothing
    // protected and is not blocked. decision on /A stays empty because containing a protected item
    // differs from being covered by it.
    evaluator.rules = {rule(ProtectedItemKind::file, "/A/f")};
    EXPECT_EQ(evaluator.blockingDecision(url("/A"))->matchedRootPath, "/A/f");
    EXPECT_EQ(evaluator.blockingDecision(url("/A"))->kind, ProtectedItemKind::file);
    EXPECT_FALSE(evaluator.blockingDecision(url("/A/B")));
    EXPECT_FALSE(evaluator.decision(url("/A"))) << "containing is not being protected";
}

// /A/B/C/1, /A/B/C/2 and /A/B/C all resolve to rule 1 and collapse into one entry. /elsewhere
// matches nothing. Rule 0 on /A never appears because the deeper /A/B/C wins for every path under
// it. That leaves two results: rule 1, then rule 3.
TEST_F(ProtectionEvaluatorTest, BlockingDecisionsReportEachRuleOnce) {
    const auto decisions = evaluator.blockingDecisions(
        {url("/A/B/C/1"), url("/A/B/C/2"), url("/Applications/X.app"), url("/A/B/C"), url("/elsewhere")});
    ASSERT_EQ(decisions.size(), 2u);
    EXPECT_EQ(decisions[0].ruleID, ruleAt(1).id);
    EXPECT_EQ(decisions[1].ruleID, ruleAt(3).id);
}

// The link is followed before matching, so /Users/tester/shortcut/d is judged as /A/B/C/d.
TEST_F(ProtectionEvaluatorTest, LinksAreResolvedBeforeMatching) {
    root.createSymlink("/Users/tester/shortcut", "/A/B/C");
    const auto viaLink = evaluator.decision(url("/Users/tester/shortcut/d"));
    ASSERT_TRUE(viaLink);
    EXPECT_EQ(viaLink->matchedRootPath, "/A/B/C");
    // A rule stored with a link path matches the link's target.
    root.createDirectory("/Real");
    root.createSymlink("/Alias", "/Real");
    // normalizedPath resolves /Alias to its target, so the stored rule path is /Real. Incoming
    // paths are resolved the same way, so both /Real/x and /Alias/x match.
    evaluator.rules = {rule(ProtectedItemKind::folder, ProtectionEvaluator::normalizedPath(url("/Alias")))};
    EXPECT_EQ(evaluator.rules[0].normalizedPath, "/Real");
    EXPECT_TRUE(evaluator.decision(url("/Real/x")));
    EXPECT_TRUE(evaluator.decision(url("/Alias/x")));
}

// The evaluator standardizes before it resolves links, so a ".." after a link folds away the
// link's own name instead of climbing out of the link's target.
TEST_F(ProtectionEvaluatorTest, StandardizesBeforeResolvingLinks) {
    // Two links: deep points to /A/B/C and inA points to /A.
    root.createSymlink("/Users/tester/deep", "/A/B/C");
    root.createSymlink("/Users/tester/inA", "/A");
    struct Case {
        const char* path;
        const char* normalized;
        std::optional<std::size_t> rule;  ///< index of the matching rule
    };
    // deep/../x folds lexically to /Users/tester/x, so no link remains and nothing matches.
    // x/../deep/d folds to deep/d even though x does not exist, and then resolves to /A/B/C/d.
    // inA/B/C/../f becomes inA/B/f and then /A/B/f; that file is not on disk, yet the /A folder
    // rule covers it.
    const Case cases[] = {
        {"/Users/tester/deep/../x", "/Users/tester/x", std::nullopt},
        {"/Users/tester/deep/./d", "/A/B/C/d", 1},
        {"/Users/tester/x/../deep/d", "/A/B/C/d", 1},
        {"/Users/tester/inA/B/C/../f", "/A/B/f", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ProtectionEvaluator::normalizedPath(url(c.path)), c.normalized);
        const auto decision = evaluator.decision(url(c.path));
        ASSERT_EQ(decision.has_value(), c.rule.has_value());
        if (decision) {
            EXPECT_EQ(decision->ruleID, ruleAt(*c.rule).id);
        }
    }
}

// The first rule names /Gone, which is not on disk. The second has an empty normalizedPath, and
// its originalPath of /A is not used as a fallback. As a result nothing is blocked, not even / or
// /A.
TEST_F(ProtectionEvaluatorTest, RulesWhoseItemIsMissingAreInactiveUntilItReturns) {
    evaluator.rules = {rule(ProtectedItemKind::folder, "/Gone"), rule(ProtectedItemKind::folder, "")};
    evaluator.rules[1].originalPath = "/A";
    for (const char* path : {"/Gone", "/Gone/x", "/", "/A"}) {
        EXPECT_FALSE(evaluator.blockingDecision(url(path))) << path;
    }
    EXPECT_TRUE(evaluator.blockingDecisions({url("/Gone/x"), url("/")}).empty());

    // Creating /Gone after the rules are set makes rule 0 match without reassigning them, so the
    // evaluator checks whether the item exists at each evaluation.
    root.createDirectory("/Gone");
    EXPECT_TRUE(evaluator.decision(url("/Gone/x")));
    EXPECT_EQ(evaluator.blockingDecision(url("/"))->scope, ProtectionMatchScope::containsProtectedItem);
}

// Both rules have the same normalizedPath and so the same length. The one stored first wins, and
// swapping them swaps the answer.
TEST_F(ProtectionEvaluatorTest, RulesOfEqualLengthKeepTheirStoredOrder) {
    evaluator.rules = {rule(ProtectedItemKind::appBundle, "/Applications/X.app", "first"),
                       rule(ProtectedItemKind::folder, "/Applications/X.app", "second")};
    EXPECT_EQ(evaluator.decision(url("/Applications/X.app/Contents"))->displayName, "first");
    std::swap(evaluator.rules[0], evaluator.rules[1]);
    EXPECT_EQ(evaluator.decision(url("/Applications/X.app/Contents"))->displayName, "second");
}

TEST_F(ProtectionEvaluatorTest, LengthCountsCharactersNotBytes) {
    // Two protected folders inside /P: "/P/éééé" has 7 characters in 11 bytes, "/P/abcdefg" 10 in 10.
    root.createDirectory("/P/éééé");
    root.createDirectory("/P/abcdefg");
    evaluator.rules = {rule(ProtectedItemKind::folder, "/P/éééé", "accented"),
                       rule(ProtectedItemKind::folder, "/P/abcdefg", "plain")};
    // Measured in bytes, the accented path (11) would beat the plain one (10). Measured in
    // characters it is 7 against 10, so "plain" is the innermost match.
    EXPECT_EQ(evaluator.blockingDecision(url("/P"))->displayName, "plain");
}

// A rule on / covers every path, including / itself, and always with folderDescendant scope.
TEST_F(ProtectionEvaluatorTest, RuleOnTheRootCoversEveryPath) {
    evaluator.rules = {rule(ProtectedItemKind::folder, "/", "everything")};
    for (const char* path : {"/", "/A", "/A/B/C/d", "/nowhere"}) {
        const auto decision = evaluator.decision(url(path));
        ASSERT_TRUE(decision) << path;
        EXPECT_EQ(decision->scope, ProtectionMatchScope::folderDescendant);
    }
}

// pathIsSameOrDescendantOf accepts equality or a path that continues past root at a slash
// boundary; pathIsDescendantOf excludes equality. "/" is handled so that /x counts as its
// descendant while / itself is only the same path.
TEST(ProtectionPathTest, PrefixTestsNeedASlashBoundary) {
    struct Case {
        const char* path;
        const char* root;
        bool sameOrDescendant;
        bool descendant;
    };
    const Case cases[] = {
        {"/A", "/A", true, false},
        {"/A/b", "/A", true, true},
        {"/AB", "/A", false, false},
        {"/A", "/A/b", false, false},
        {"/a/b", "/A", false, false},
        {"/x", "/", true, true},
        {"/", "/", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " in " + c.root);
        EXPECT_EQ(ProtectionEvaluator::pathIsSameOrDescendantOf(c.path, c.root), c.sameOrDescendant);
        EXPECT_EQ(ProtectionEvaluator::pathIsDescendantOf(c.path, c.root), c.descendant);
    }
}

// Encoding writes the keys in declaration order, and decoding requires every one of the six keys.
TEST(ProtectedItemRuleTest, JsonRoundTripAndStrictKeys) {
    // This time point is 978307200 + 10 seconds after the system clock epoch. The expected text
    // writes createdAt as 10, so the default date form counts seconds from a reference point
    // 978307200 seconds after that epoch.
    const ProtectedItemRule original{
        .id = *platform::UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"),
        .kind = ProtectedItemKind::appBundle,
        .displayName = "X",
        .originalPath = "/Applications/X.app",
        .normalizedPath = "/Applications/X.app",
        .createdAt = std::chrono::system_clock::time_point{} + std::chrono::seconds(978307200 + 10),
    };
    const std::string text = json::encode(original);
    EXPECT_EQ(text,
              R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","kind":"appBundle","displayName":"X",)"
              R"("originalPath":"/Applications/X.app","normalizedPath":"/Applications/X.app","createdAt":10})");
    EXPECT_EQ(json::decode<ProtectedItemRule>(text), original);

    const auto full = json::Document::parse(text).json();
    // Removing any single key must make the decode throw.
    for (const char* key : {"id", "kind", "displayName", "originalPath", "normalizedPath", "createdAt"}) {
        auto missing = full;
        missing.erase(key);
        EXPECT_THROW(json::decode<ProtectedItemRule>(missing.dump()), json::DecodingError) << key;
    }
    // Kind names are case-sensitive ("Folder" is rejected), and id must parse as a UUID.
    for (const char* bad : {R"("kind":"Folder")", R"("id":"not-a-uuid")"}) {
        std::string broken = text;
        // Takes the quoted key, such as "kind", up to the colon. It then replaces everything from
        // that key to the next comma in the encoded text, for example turning "kind":"appBundle"
        // into "kind":"Folder". Both keys edited here sit before a comma.
        const std::string key = std::string(bad).substr(0, std::string(bad).find(':'));
        const auto at = broken.find(key);
        broken.replace(at, broken.find(',', at) - at, bad);
        EXPECT_THROW(json::decode<ProtectedItemRule>(broken), json::DecodingError) << broken;
    }
}

}  // namespace
}  // namespace pelko
