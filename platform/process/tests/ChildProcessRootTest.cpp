/*
 * Tests three things: that launched tools resolve through symbolic links inside a test root, that
 * a released output pipe outlives its ChildProcess, and that processEnvironment mirrors setenv and
 * unsetenv. outputOf launches a tool, reads its pipe to the end, then waits.
 */
#include "platform/process/ChildProcess.hpp"

#include "platform/process/ProcessEnvironment.hpp"
#include "testing/MacRoot.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace pelko::platform {
namespace {

std::string outputOf(const std::string& executable) {
    LaunchOptions options;
    options.executable = executable;
    options.standardOutput = StandardOutput::pipe();
    auto launched = ChildProcess::launch(options);
    if (!launched) return "launch failed: " + launched.error().description;
    // Reads to the end of the file before waiting, so a child that fills the pipe cannot stall the
    // wait.
    auto out = ChildProcess::readAll(launched->standardOutputPipe());
    launched->wait();
    return out;
}

TEST(ChildProcessRootTest, LinkedToolsResolveInsideTheRoot) {
    testing::MacRoot root;
    root.createTool("/opt/homebrew/Library/brew", "echo linked brew");
    // An absolute link target means a Mac path, so it stays inside the root too.
    root.createSymlink("/opt/homebrew/bin/brew", "/opt/homebrew/Library/brew");
    // A relative target resolves against the link's folder: three levels up from /usr/local/bin
    // reach the root, then opt/homebrew/Library/brew.
    root.createSymlink("/usr/local/bin/brew", "../../../opt/homebrew/Library/brew");
    EXPECT_EQ(outputOf("/opt/homebrew/bin/brew"), "linked brew\n");
    EXPECT_EQ(outputOf("/usr/local/bin/brew"), "linked brew\n");
}

TEST(ChildProcessRootTest, ReleasedPipeStaysOpenAfterTheChildObjectIsGone) {
    int fd = -1;
    {
        LaunchOptions options;
        options.executable = "/bin/sh";
        options.arguments = {"-c", "echo kept"};
        options.standardOutput = StandardOutput::pipe();
        auto launched = ChildProcess::launch(options);
        ASSERT_TRUE(launched);
        // After the release the object reports -1, and the descriptor is still readable after the
        // scope ends; the test closes it.
        fd = launched->releaseStandardOutputPipe();
        EXPECT_EQ(launched->standardOutputPipe(), -1);
        launched->wait();
    }
    EXPECT_EQ(ChildProcess::readAll(fd), "kept\n");
    ::close(fd);
}

TEST(ProcessEnvironmentTest, MirrorsTheEnvironment) {
    ::setenv("PELKO_ENV_PROBE", "a=b", 1);
    const auto environment = processEnvironment();
    ::unsetenv("PELKO_ENV_PROBE");
    ASSERT_TRUE(environment.count("PELKO_ENV_PROBE"));
    EXPECT_EQ(environment.at("PELKO_ENV_PROBE"), "a=b");
    EXPECT_FALSE(processEnvironment().count("PELKO_ENV_PROBE"));
}

}  // namespace
}  // namespace pelko::platform
