#include "platform/codesign/SecureStart.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>

#include "platform/fs/HostFiles.hpp"
#include "testing/Eventually.hpp"
#include "testing/MacRoot.hpp"
#include "testing/ProcessMaps.hpp"
#include "testing/SignedPelkoInstall.hpp"

namespace pelko::platform {
namespace {

/// A child running a copy of sleep from the test root, until it goes.
class Sleeper {
public:
    Sleeper(const testing::MacRoot& root, const std::string& program, const std::function<void()>& beforeExec = [] {})
        : pid_(::fork()) {
        if (pid_ == 0) {
            beforeExec();
            const auto host = root.hostPath(program);
            ::execl(host.c_str(), host.c_str(), "30", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Checked once it runs the program.
        const auto host = root.hostPath(program);
        EXPECT_TRUE(testing::eventually([&] {
            const auto files = testing::executableFilesOf(pid_);
            return std::find(files.begin(), files.end(), host) != files.end();
        }));
    }
    ~Sleeper() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
};

TEST(SecureStartTest, OnlyAProgramInstalledRaisedStartsRaised) {
    testing::MacRoot root({.traversable = true});
    const std::string plain = "/Applications/Plain.app/Contents/MacOS/sleep";
    const std::string raised = "/Applications/Raised.app/Contents/MacOS/sleep";
    root.createFile(plain, fs::readHostFile("/bin/sleep").value(), 0755);
    root.createFile(raised, fs::readHostFile("/bin/sleep").value(), 0755);
    testing::installRaised(root, raised);

    Sleeper plainRun(root, plain);
    auto refused = checkRaisedStart(plainRun.pid());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, codeSigningSignatureFailed);
    EXPECT_TRUE(checkRaisedStart(Sleeper(root, raised).pid())) << "root's start of it is raised too";
    // A start with no_new_privs is neither raised nor marked for secure execution.
    EXPECT_FALSE(checkRaisedStart(Sleeper(root, raised, [] { ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0); }).pid()));
}

TEST(SecureStartTest, AProcessStoppedOrInNamespacesOfItsOwnIsNotLeftAlone) {
    testing::MacRoot root({.traversable = true});
    const std::string program = "/Applications/Plain.app/Contents/MacOS/sleep";
    root.createFile(program, fs::readHostFile("/bin/sleep").value(), 0755);

    Sleeper running(root, program);
    EXPECT_TRUE(checkLeftAlone(running.pid()));
    ASSERT_EQ(::kill(running.pid(), SIGSTOP), 0);
    ASSERT_TRUE(testing::eventually([&] { return !checkLeftAlone(running.pid()); }));
    EXPECT_NE(checkLeftAlone(running.pid()).error().description.find("stopped"), std::string::npos);
    ASSERT_EQ(::kill(running.pid(), SIGCONT), 0);

    Sleeper apart(root, program, [] {
        if (::unshare(CLONE_NEWUSER) != 0) ::_exit(126);
    });
    auto refused = checkLeftAlone(apart.pid());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().description.find("namespaces"), std::string::npos) << refused.error().description;

    EXPECT_FALSE(checkLeftAlone(999'999'999)) << "a process that is not there";
}

}  // namespace
}  // namespace pelko::platform
