/*
 * Checks how localized fills placeholders, how translations are looked up in per-language tables
 * of a test bundle, and how the preferred language is read from the locale environment variables.
 */
#include "platform/text/Localized.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/bundle/Bundle.hpp"
#include "testing/AppBuilder.hpp"
#include "testing/MacRoot.hpp"

namespace pelko::text {
namespace {

TEST(LocalizedTest, FillsPlaceholdersInOrder) {
    struct Case {
        std::string result;
        const char* expected;
    };
    // Only "%@" and "%ld" take arguments, in order, and "%%" gives a single "%". Arguments are
    // inserted literally, a missing argument leaves nothing, spare ones are dropped, and other
    // specifiers, a trailing lone "%" included, are copied through.
    const Case cases[] = {
        {localized("Couldn’t read %@.", {"/tmp/x"}), "Couldn’t read /tmp/x."},
        {localized("Restore failed: %@: %@", {"/a", "denied"}), "Restore failed: /a: denied"},
        {localized("Found dangerous artifacts (%ld): always review manually.", {3}),
         "Found dangerous artifacts (3): always review manually."},
        {localized("%ld items", {-2L}), "-2 items"},
        {localized("100%% done, %@", {"ok"}), "100% done, ok"},
        // An argument's own "%@" is written as it is, not read as format.
        {localized("%@ and %@", {"%@", "b"}), "%@ and b"},
        // Missing arguments leave nothing; spare ones are ignored; other specifiers stay.
        {localized("a %@ b %ld", {"x"}), "a x b "},
        {localized("plain", {"extra"}), "plain"},
        {localized("%d %s %", {}), "%d %s %"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, c.expected);
}

/// A main bundle with a German table for the default table and one for "Agent".
struct LocalizationTableTest : ::testing::Test {
    // Members are initialized in declaration order, and that order matters here: `app` is built
    // inside `root`, and `main` makes that app the main bundle for the fixture's lifetime.
    testing::MacRoot root;
    std::string app = testing::makeApp(root, {.path = "/Applications/Pelko.app"});
    platform::ScopedMainBundleOverride main{URL::folder(app)};

    void SetUp() override {
        // The German default table mixes strings with a number and with a value holding NUL,
        // escape and right-to-left override characters. The French table is a JSON array, not an
        // object.
        root.createFile(app + "/Contents/Resources/de.lproj/Localizable.json",
                        R"({"%ld items found": "%ld Objekte gefunden", "Close": "Schließen", "Number": 3,)"
                        R"( "Delete": "L\u00f6schen\u0000\u001b[2J\u202eX"})");
        root.createFile(app + "/Contents/Resources/de.lproj/Agent.json", R"({"Close": "Fenster schließen"})");
        root.createFile(app + "/Contents/Resources/fr.lproj/Localizable.json", R"(["not", "an", "object"])");
    }
};

TEST_F(LocalizationTableTest, UsesTheTableOfTheLanguageAndFallsBackToTheEnglishKey) {
    struct Case {
        const char* language;
        const char* key;
        const char* table;
        const char* expected;
    };
    // Every lookup that finds no usable string falls back to the key itself: a missing key, table
    // or language, a value that is not a string, or English.
    const Case cases[] = {
        {"de", "Close", "Localizable", "Schließen"},
        {"de", "Close", "Agent", "Fenster schließen"},
        {"de", "Scanning…", "Localizable", "Scanning…"},  // a key the table lacks
        {"de", "Number", "Localizable", "Number"},        // a value that is no string
        {"de", "Close", "Missing", "Close"},              // no such table
        {"fr", "Close", "Localizable", "Close"},          // a table that is no object
        {"en", "Close", "Localizable", "Close"},          // English needs no table
        {"es", "Close", "Localizable", "Close"},          // no table for the language
        // A translation is outside text: its controls and format characters show as "?".
        {"de", "Delete", "Localizable", "Löschen??[2J?X"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.key + " " + c.table);
        ScopedPreferredLanguage language(c.language);
        EXPECT_EQ(L(c.key, c.table), c.expected);
    }
    ScopedPreferredLanguage german("de");
    // The German table has an entry for this format, and the result shows that its "%ld" still
    // receives the argument.
    EXPECT_EQ(localized("%ld items found", {3}), "3 Objekte gefunden");
}

TEST(LocalizationLanguageTest, TheLanguageComesFromTheFirstLocaleVariableSet) {
    struct Case {
        const char* language;
        const char* all;
        const char* lang;
        const char* expected;
    };
    const Case cases[] = {
        {"de:fr", nullptr, "fr_FR.UTF-8", "de"},
        {nullptr, "C", "de_DE.UTF-8", "en"},
        {nullptr, nullptr, "pt_BR.UTF-8", "pt"},
        {nullptr, nullptr, "POSIX", "en"},
        {nullptr, nullptr, nullptr, "en"},
    };
    const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::optional<std::string>> saved;
    // All four variables are saved here and restored at the end, since setenv changes the
    // environment of the whole process for the tests that follow.
    for (const char* n : names) saved.push_back(std::getenv(n) ? std::optional<std::string>(std::getenv(n)) : std::nullopt);
    for (const auto& c : cases) {
        // LC_MESSAGES is unset in every case. The expected results show that LANGUAGE wins and
        // yields its first entry, that "C" or "POSIX" gives English, and that a locale such as
        // "pt_BR.UTF-8" gives its language part.
        const char* values[] = {c.language, c.all, nullptr, c.lang};
        for (int i = 0; i < 4; ++i) {
            if (values[i]) {
                ::setenv(names[i], values[i], 1);
            } else {
                ::unsetenv(names[i]);
            }
        }
        EXPECT_EQ(preferredLanguage(), c.expected);
    }
    for (int i = 0; i < 4; ++i) {
        if (saved[i]) {
            ::setenv(names[i], saved[i]->c_str(), 1);
        } else {
            ::unsetenv(names[i]);
        }
    }
}

}  // namespace
}  // namespace pelko::text
