/*
 * Checks that processArguments() returns a non-empty list led by the test binary's path, with no
 * NUL byte inside any argument.
 */
#include "platform/process/ProcessInfo.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace pelko::platform {
namespace {

TEST(ProcessInfoTest, ArgumentsStartWithTheProgramAsItWasStarted) {
    const auto arguments = processArguments();
    ASSERT_FALSE(arguments.empty());
    EXPECT_NE(arguments.front().find("PelkoPlatformTests"), std::string::npos) << arguments.front();
    for (const auto& argument : arguments) EXPECT_EQ(argument.find('\0'), std::string::npos);
}

}  // namespace
}  // namespace pelko::platform
