/*
 * Checks plain, case-insensitive, localized case-insensitive and localized standard comparisons,
 * each returning a ComparisonResult. It also checks a less-than functor used for sorting and calls
 * to the collators from several threads at once.
 */
#include "platform/text/Comparison.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace pelko::text {
namespace {

using R = ComparisonResult;

TEST(ComparisonTest, LocalizedCaseInsensitiveSortIsStableAndIgnoresCase) {
    std::vector<std::string> names{"b", "A", "c"};
    std::stable_sort(names.begin(), names.end(), LocalizedCaseInsensitiveLess{});
    EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "c"}));

    // Names equal but for case compare as the same and keep their input order.
    std::vector<std::string> equal{"Zeta", "alpha", "ALPHA", "Alpha"};
    std::stable_sort(equal.begin(), equal.end(), LocalizedCaseInsensitiveLess{});
    // The three spellings of alpha compare as equal, so stable_sort keeps them in their input
    // order after "Zeta" is moved to the end.
    EXPECT_EQ(equal, (std::vector<std::string>{"alpha", "ALPHA", "Alpha", "Zeta"}));
}

TEST(ComparisonTest, ComparisonsAgreeWithTheirDefinitions) {
    struct Case {
        const char* a;
        const char* b;
        R plain;
        R caseInsensitive;
        R standard;
    };
    // The columns are plain order, localized case-insensitive order and localized standard order.
    // "Z" sorts before "a" only in plain code-point order, and standard order reads digit runs as
    // numbers, so "file2" precedes "file10".
    const Case cases[] = {
        {"Z", "a", R::orderedAscending, R::orderedDescending, R::orderedDescending},
        {"abc", "ABC", R::orderedDescending, R::orderedSame, R::orderedAscending},
        {"17A9", "17A10", R::orderedDescending, R::orderedDescending, R::orderedAscending},
        {"file2", "file10", R::orderedDescending, R::orderedDescending, R::orderedAscending},
        // Accents count in the case-insensitive comparison (secondary strength).
        {"resume", "résumé", R::orderedAscending, R::orderedAscending, R::orderedAscending},
        // Canonically equivalent texts are the same in every order.
        {"caf\u00e9", "cafe\u0301", R::orderedSame, R::orderedSame, R::orderedSame},
        {"", "a", R::orderedAscending, R::orderedAscending, R::orderedAscending},
        {"same", "same", R::orderedSame, R::orderedSame, R::orderedSame},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(compare(c.a, c.b), c.plain);
        EXPECT_EQ(localizedCaseInsensitiveCompare(c.a, c.b), c.caseInsensitive);
        EXPECT_EQ(localizedStandardCompare(c.a, c.b), c.standard);
    }
}

// A plain comparison uses code points. U+FF21 is the single UTF-16 unit 0xFF21, while U+10000
// begins with the surrogate 0xD800, so comparing by UTF-16 units would reverse the result.
TEST(ComparisonTest, CodePointOrderIsNotUTF16Order) {
    // U+FF21 (full-width A) is above U+10000 in UTF-16 units but below it in code points.
    EXPECT_EQ(compare("\uFF21", "\U00010000"), R::orderedAscending);
    // Case folding maps ß to "ss", so the two spellings compare the same.
    EXPECT_EQ(caseInsensitiveCompare("STRASSE", "straße"), R::orderedSame);
    EXPECT_EQ(caseInsensitiveCompare("a", "B"), R::orderedAscending);
}

TEST(ComparisonTest, CollatorsWorkFromManyThreads) {
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    // Eight threads each run 500 rounds; each thread counts its failures in its own slot, so no
    // two threads write the same counter.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 500; ++i) {
                if (localizedCaseInsensitiveCompare("apple", "Banana") != R::orderedAscending) ++failures[t];
                if (localizedStandardCompare("x9", "x10") != R::orderedAscending) ++failures[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace pelko::text
