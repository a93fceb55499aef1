// fs::rootSettingProblem: which PELKO_ROOT values a program refuses, as the user running it.
#include "platform/fs/Root.hpp"
#include "testing/MacRoot.hpp"
#include "testing/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace pelko::fs {
namespace {

TEST(RootSettingTest, ARootTheUserCannotEnterIsRefusedAsAMissingOneIs) {
    // The root is made traversable so the checks below reach each test folder and depend on that
    // folder's own mode.
    testing::MacRoot root({.traversable = true});
    root.createDirectory("/open");
    root.createDirectory("/closed");
    root.createDirectory("/listOnly");
    root.createFile("/file", "not a folder");
    root.setMode("/open", 0755);
    root.setMode("/closed", 0700);
    // 0744 gives other users read but not execute: listable but not enterable. It is refused with
    // the same "Permission denied" as 0700.
    root.setMode("/listOnly", 0744);
    // Every refusal message ends with this same rule.
    const std::string rule = " (it must be an absolute path to an existing folder).";
    struct Case {
        std::string value;
        std::optional<std::string> problem;
    };
    // The value is shown inside curly quotes after the variable's name.
    const auto named = [](const std::string& value) { return "PELKO_ROOT “" + value + "”"; };
    const Case cases[] = {
        {root.hostPath("/open"), std::nullopt},
        {root.hostPath("/closed"), named(root.hostPath("/closed")) + " cannot be used: Permission denied" + rule},
        {root.hostPath("/listOnly"), named(root.hostPath("/listOnly")) + " cannot be used: Permission denied" + rule},
        {root.hostPath("/missing"), named(root.hostPath("/missing")) + " cannot be used: No such file or directory" + rule},
        {root.hostPath("/file"), named(root.hostPath("/file")) + " is not a folder" + rule},
        {"relative", named("relative") + " is not an absolute path" + rule},
    };
    // Runs as an unprivileged user, since the superuser passes permission checks and the closed
    // folders would be accepted.
    testing::runUnprivileged([&] {
        for (const auto& c : cases) {
            ::setenv("PELKO_ROOT", c.value.c_str(), 1);
            EXPECT_EQ(rootSettingProblem(), c.problem) << c.value;
        }
    });
}

}  // namespace
}  // namespace pelko::fs
