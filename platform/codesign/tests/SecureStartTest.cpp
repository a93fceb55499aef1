#include "platform/codesign/SecureStart.hpp"

#include <gtest/gtest.h>

#include <linux/prctl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs/HostFiles.hpp"
#include "testing/Eventually.hpp"
#include "testing/MacRoot.hpp"
#include "testing/ProcessMaps.hpp"
#include "testing/SignedPelkoInstall.hpp"
#include "testing/Unprivileged.hpp"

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

// A program runs at its place only as the very file there: a hard link or a copy of it elsewhere
// is another path, and a program replaced since the process started is another file.
TEST(SecureStartTest, OnlyTheProgramAtItsPlaceRunsThere) {
    testing::MacRoot root({.traversable = true});
    const std::string place = "/Applications/Pelko.app/Contents/MacOS/pelkoctl";
    root.createFile(place, fs::readHostFile("/bin/sleep").value(), 0755);
    const std::vector<std::string> places{root.hostPath("/Applications/Other.app/Contents/MacOS/other"), root.hostPath(place)};
    struct Case {
        const char* name;
        std::string program;
        std::function<void()> afterStart;
        bool atItsPlace;
    };
    const std::string linked = "/Users/tester/Evil.app/Contents/MacOS/pelkoctl";
    const std::string copied = "/Applications/Copy.app/Contents/MacOS/pelkoctl";
    root.createHardLink(linked, place);
    root.createFile(copied, fs::readHostFile("/bin/sleep").value(), 0755);
    const Case cases[] = {
        {"the program at its place", place, [] {}, true},
        {"a hard link of it elsewhere", linked, [] {}, false},
        {"a copy of it elsewhere", copied, [] {}, false},
        {"the program replaced at its place since it started", place,
         [&] {
             root.createFile(place + ".new", fs::readHostFile("/bin/sleep").value(), 0755);
             ASSERT_TRUE(fs::move(place + ".new", place, {.replaceExisting = true}));
         },
         false},
    };
    for (const auto& c : cases) {
        Sleeper running(root, c.program);
        c.afterStart();
        EXPECT_EQ(checkRunsProgramAt(running.pid(), -1, places).ok(), c.atItsPlace) << c.name;
    }
    EXPECT_FALSE(checkRunsProgramAt(999'999'999, -1, places)) << "a process that is not there";
}

constexpr unsigned long secureEntry = 23;  // AT_SECURE

/// The value of AT_SECURE in a process's auxiliary vector, as root reads it; none when absent.
std::optional<unsigned long> secureModeOf(pid_t pid) {
    const auto vector = fs::readHostFile("/proc/" + std::to_string(pid) + "/auxv");
    if (!vector) return std::nullopt;
    for (std::size_t at = 0; at + 2 * sizeof(unsigned long) <= vector->size(); at += 2 * sizeof(unsigned long)) {
        unsigned long entry[2];
        std::memcpy(entry, vector->data() + at, sizeof entry);
        if (entry[0] == secureEntry) return entry[1];
        if (entry[0] == 0) break;
    }
    return std::nullopt;
}

/// Rewrites this process's auxiliary vector with AT_SECURE set, as any process may, once `drop`
/// has given up root's privileges (its own files are read before, while it may still read them):
/// the memory layout handed back is the one it has. False when the kernel refused.
bool forgeSecureMode(const std::function<bool()>& drop) {
    auto vector = fs::readHostFile("/proc/self/auxv").valueOr("");
    if (vector.empty()) return false;
    std::vector<std::uint64_t> entries(vector.size() / sizeof(std::uint64_t));
    std::memcpy(entries.data(), vector.data(), entries.size() * sizeof(std::uint64_t));
    for (std::size_t i = 0; i + 1 < entries.size(); i += 2) {
        if (entries[i] == secureEntry) entries[i + 1] = 1;
    }
    // The layout from the fields of /proc/self/stat (1-based): start and end of code 26, 27, start
    // of the stack 28, then data, heap, arguments and environment 45 to 51.
    const auto stat = fs::readHostFile("/proc/self/stat").valueOr("");
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::vector<std::uint64_t> field(52);
    std::string token;
    for (std::size_t i = 3; i < field.size() && rest >> token; ++i) field[i] = std::strtoull(token.c_str(), nullptr, 10);
    prctl_mm_map map{};
    map.start_code = field[26];
    map.end_code = field[27];
    map.start_stack = field[28];
    map.start_data = field[45];
    map.end_data = field[46];
    map.start_brk = field[47];
    map.brk = static_cast<std::uint64_t>(::syscall(SYS_brk, 0));
    map.arg_start = field[48];
    map.arg_end = field[49];
    map.env_start = field[50];
    map.env_end = field[51];
    map.auxv = reinterpret_cast<__u64*>(entries.data());
    map.auxv_size = static_cast<__u32>(entries.size() * sizeof(std::uint64_t));
    map.exe_fd = static_cast<__u32>(-1);
    return drop() && ::prctl(PR_SET_MM, PR_SET_MM_MAP, &map, sizeof map, 0) == 0;
}

// Any process may set AT_SECURE in its own auxiliary vector, no privilege needed: the saved group
// is what proves a raised start, and a process that forged secure mode is still refused.
TEST(SecureStartTest, AForgedSecureModeIsNoRaisedStart) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t forger = ::fork();
    ASSERT_GE(forger, 0);
    if (forger == 0) {
        ::close(ready[0]);
        const char forged = forgeSecureMode([] {
                                return ::getuid() != 0 ||
                                       (::setgid(testing::unprivilegedGid) == 0 && ::setuid(testing::unprivilegedUid) == 0);
                            })
                                ? 'y'
                                : 'n';
        (void)!::write(ready[1], &forged, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char forged = 0;
    ASSERT_EQ(::read(ready[0], &forged, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(forged, 'y') << "the kernel refused the rewrite";
    EXPECT_EQ(secureModeOf(forger), 1ul) << "secure mode reads as set";
    const auto refused = checkRaisedStart(forger);
    EXPECT_FALSE(refused);
    if (!refused) {
        EXPECT_NE(refused.error().description.find("did not start as an installed signed program"), std::string::npos)
            << refused.error().description;
    }
    ::kill(forger, SIGKILL);
    ::waitpid(forger, nullptr, 0);
}

}  // namespace
}  // namespace pelko::platform
