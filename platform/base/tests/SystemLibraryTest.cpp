#include "platform/base/SystemLibrary.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace pelko::platform::systemLibraryTest {

/// The message of the runtime_error `work` throws; empty when it throws none.
template <class Work>
std::string failure(Work&& work) {
    try {
        work();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return {};
}

// A library or function that is missing is named in the error, instead of the program not starting.
TEST(SystemLibraryTest, WhatIsMissingIsNamed) {
    EXPECT_EQ(failure([] { SystemLibrary("libpelko-missing.so.1"); }), "Could not load libpelko-missing.so.1.");

    const SystemLibrary uuid("libuuid.so.1");
    void (*generate)(unsigned char*) = nullptr;
    EXPECT_EQ(failure([&] { uuid.bind(generate, "uuid_generate_random"); }), "");
    EXPECT_NE(generate, nullptr);
    EXPECT_EQ(failure([&] { uuid.bind(generate, "pelko_missing"); }), "libuuid.so.1 has no pelko_missing.");
}

}  // namespace pelko::platform::systemLibraryTest
