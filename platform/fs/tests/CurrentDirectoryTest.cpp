/*
 * Checks that currentDirectory turns the process's working directory, a host path, into a Mac path
 * below the test root. The root itself maps to "/" and a folder outside the root gives nullopt. A
 * scoped helper switches the working directory for each case and switches it back afterwards.
 */
#include "platform/fs/Root.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include "testing/MacRoot.hpp"

namespace pelko::fs {
namespace {

/// Changes the working directory for one test and restores it.
class ScopedWorkingDirectory {
public:
    // get_current_dir_name returns a malloc'd string, freed in the destructor; a null result
    // leaves nothing to restore.
    explicit ScopedWorkingDirectory(const std::string& hostPath) : previous_(::get_current_dir_name()) {
        EXPECT_EQ(::chdir(hostPath.c_str()), 0);
    }
    ~ScopedWorkingDirectory() {
        if (previous_) (void)::chdir(previous_);
        std::free(previous_);
    }

private:
    char* previous_;
};

TEST(CurrentDirectoryTest, MapsTheWorkingDirectoryBelowTheRoot) {
    testing::MacRoot root;
    root.createDirectory("/Users/tester/Projects");
    {
        ScopedWorkingDirectory cwd(root.hostPath("/Users/tester/Projects"));
        EXPECT_EQ(currentDirectory(), "/Users/tester/Projects");
    }
    {
        ScopedWorkingDirectory cwd(root.hostRoot());
        EXPECT_EQ(currentDirectory(), "/");
    }
    {
        ScopedWorkingDirectory cwd("/proc");  // outside the root
        EXPECT_EQ(currentDirectory(), std::nullopt);
    }
}

}  // namespace
}  // namespace pelko::fs
