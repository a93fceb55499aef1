/*
 * Checks folding under the case, diacritic and width options with a given locale, and locale-free
 * case mapping. It also checks case-insensitive equality, containment and prefix and suffix tests,
 * and NFC and NFD normalization.
 */
#include "platform/text/Folding.hpp"

#include <gtest/gtest.h>

#include "platform/text/Normalization.hpp"

namespace pelko::text {
namespace {

TEST(FoldingTest, FoldsAsAsked) {
    struct Case {
        const char* input;
        FoldingOptions options;
        const char* expected;
    };
    // The cases require decomposed and composed accents to fold alike, Ø to stay because it has no
    // decomposition, and width folding to map full-width Latin to ASCII and half-width katakana to
    // full-width.
    const Case cases[] = {
        {"Crème Brûlée", {.caseInsensitive = true, .diacriticInsensitive = true}, "creme brulee"},
        {"Crème Brûlée", {.caseInsensitive = true}, "crème brûlée"},
        {"Crème Brûlée", {.diacriticInsensitive = true}, "Creme Brulee"},
        {"Déjà Vu-Tool_X", {.caseInsensitive = true, .diacriticInsensitive = true}, "deja vu-tool_x"},
        {"Straße", {.caseInsensitive = true}, "strasse"},
        // Decomposed input folds like composed input.
        {"Cafe\u0301", {.caseInsensitive = true, .diacriticInsensitive = true}, "cafe"},
        // Letters without a decomposition keep their shape.
        {"Øre", {.caseInsensitive = true, .diacriticInsensitive = true}, "øre"},
        {"\uFF21\uFF42\uFF43", {.widthInsensitive = true}, "Abc"},
        {"\uFF76", {.widthInsensitive = true}, "\u30AB"},
        {"Fenêtre", {.caseInsensitive = true, .diacriticInsensitive = true, .widthInsensitive = true}, "fenetre"},
        {"plain", {}, "plain"},
        {"", {.caseInsensitive = true}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // The POSIX English locale keeps any language-specific case rule out of these results.
        EXPECT_EQ(folding(c.input, c.options, "en_US_POSIX"), c.expected);
    }
}

TEST(FoldingTest, TurkishLocaleFoldsDottedAndDotlessI) {
    EXPECT_EQ(folding("ISTANBUL", {.caseInsensitive = true}, "tr"), "ıstanbul");
    EXPECT_EQ(folding("ISTANBUL", {.caseInsensitive = true}, "en"), "istanbul");
}

TEST(FoldingTest, CaseMappingIsFullUnicodeAndLocaleFree) {
    // Σ at the end of a word lowers to ς, and ß stays in lowercasing but becomes "SS" in
    // uppercasing, so the mapping works on whole strings and not one scalar at a time.
    EXPECT_EQ(lowercased("ÀÉÎ Straße ΣΑΣ"), "àéî straße σας");
    EXPECT_EQ(uppercased("straße"), "STRASSE");
    EXPECT_EQ(lowercased("MixedCase.APP"), "mixedcase.app");
    EXPECT_EQ(foldedLowercase("My-App Uninstaller.app"), "my-app uninstaller.app");
}

TEST(FoldingTest, CaseInsensitiveTests) {
    EXPECT_TRUE(equalsCaseInsensitive("Résumé", "RE\u0301SUME\u0301"));
    // Case-insensitive equality still tells accents apart, yet treats composed and decomposed
    // forms of a letter as equal.
    EXPECT_FALSE(equalsCaseInsensitive("resume", "résumé"));
    EXPECT_TRUE(localizedCaseInsensitiveContains("Error: Operation NOT permitted", "operation not permitted"));
    // The localized search never finds an empty needle, while contains() finds one in any string.
    EXPECT_FALSE(localizedCaseInsensitiveContains("anything", ""));
    EXPECT_FALSE(localizedCaseInsensitiveContains("short", "longer text"));
    EXPECT_TRUE(hasPrefixCaseInsensitive("Com.Example.App", "com.example."));
    EXPECT_TRUE(hasSuffixCaseInsensitive("Foo.APP", ".app"));
    EXPECT_FALSE(hasSuffixCaseInsensitive("app", "Foo.app"));
    EXPECT_TRUE(hasPrefix("abc", ""));
    EXPECT_FALSE(hasSuffix("c", "abc"));
    EXPECT_TRUE(contains("abc", "b"));
    EXPECT_TRUE(contains("abc", ""));
    EXPECT_FALSE(contains("ab", "abc"));
}

TEST(FoldingTest, NormalizationFormsRoundTrip) {
    EXPECT_EQ(nfc("e\u0301"), "\u00e9");
    EXPECT_EQ(nfd("\u00e9"), "e\u0301");
    EXPECT_EQ(nfc(nfd("Crème Brûlée")), "Crème Brûlée");
    EXPECT_EQ(nfc("ascii only"), "ascii only");
}

}  // namespace
}  // namespace pelko::text
