#include "platform/base/Everlasting.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <type_traits>

#include "testing/ThreadsAtExit.hpp"

namespace pelko::platform {
namespace {

// A static holder registers nothing to run at exit only when its own destructor is trivial.
static_assert(std::is_trivially_destructible_v<Everlasting<std::string>>);
static_assert(std::is_trivially_destructible_v<Everlasting<std::map<int, std::string>>>);

/// Counts how often it is made and destroyed; neither copied nor moved, so it is made in place.
struct Counted {
    static inline int made = 0;
    static inline int destroyed = 0;
    int first;
    std::string second;
    Counted(int f, std::string s) : first(f), second(std::move(s)) { ++made; }
    ~Counted() { ++destroyed; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
};

TEST(EverlastingTest, MakesItsObjectInPlaceFromItsArgumentsAndNeverDestroysIt) {
    {
        Everlasting<Counted> held(7, "seven");
        EXPECT_EQ(held->first, 7);
        EXPECT_EQ((*held).second, "seven");
        const auto& constant = held;
        EXPECT_EQ(&constant.get(), &held.get());
        EXPECT_EQ(Counted::made, 1);
    }
    EXPECT_EQ(Counted::destroyed, 0) << "the holder went, the object stays";
}

const std::map<int, std::string>& numberNames() {
    static const Everlasting<std::map<int, std::string>> names(std::map<int, std::string>{{1, "one"}, {2, "two"}});
    return *names;
}

TEST(EverlastingDeathTest, ThreadsStillReachTheObjectWhileTheProgramEnds) {
    GTEST_FLAG_SET(death_test_style, "fast");
    ASSERT_EQ(numberNames().at(2), "two");
    EXPECT_EXIT(testing::exitWhileThreadsRun(2,
                                             [] {
                                                 if (numberNames().at(1) != "one") std::abort();
                                             }),
                ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pelko::platform
