// Every program of the staged Pelko.app, started with a PELKO_ROOT that names no folder.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Root.hpp"
#include "platform/process/ChildProcess.hpp"
#include "testing/MacRoot.hpp"
#include "testing/Patience.hpp"

namespace pelko {
namespace {

using namespace std::chrono_literals;

// Every staged program, started with each unusable PELKO_ROOT, must stop with exit code 64 and
// report the problem with its own prefix.
TEST(PelkoProgramsRootSettingTest, EveryProgramRefusesARootThatIsNotAnAbsolutePathToAFolder) {
    testing::MacRoot root;
    root.createFile("/file", "not a folder");
    // Each message ends with this shared sentence that states the rule.
    const std::string rule = " (it must be an absolute path to an existing folder).";
    const struct Setting {
        std::string value;
        std::string says;
    } settings[] = {
        {root.hostPath("/missing"), "PELKO_ROOT “" + root.hostPath("/missing") + "” cannot be used: No such file or directory" + rule},
        // Named by the display rule: a setting cannot drive the terminal.
        {"mac\x1b[2J", "PELKO_ROOT “mac?[2J” is not an absolute path" + rule},
        {root.hostPath("/file"), "PELKO_ROOT “" + root.hostPath("/file") + "” is not a folder" + rule},
    };
    // Each program's arguments are the ones it needs to reach the point where it checks
    // PELKO_ROOT.
    const struct Program {
        const char* place;  ///< below the staged Pelko.app
        std::vector<std::string> arguments;
        const char* prefix;
    } programs[] = {
        {"Contents/MacOS/pelkoctl", {"quarantine"}, ""},
        {"Contents/Library/LoginItems/PelkoAgent.app/Contents/MacOS/PelkoAgent", {}, "PelkoAgent: "},
        {"Contents/Library/PrivilegedHelperTools/PelkoHelper", {}, "PelkoHelper: "},
        {"Contents/PlugIns/PelkoFinderSync.appex/Contents/MacOS/PelkoFinderSync", {"/Applications/Foo.app"},
         "pelko-finder-open: "},
    };
    for (const auto& program : programs) {
        for (const auto& setting : settings) {
            SCOPED_TRACE(std::string(program.place) + " with " + setting.value);
            // The program's standard error goes to a file inside the test root, so the test can
            // read what the program said.
            const std::string errors = root.hostPath("/errors.txt");
            auto launched = [&] {
                // The launch takes place under the "/" root override, so the staged executable's
                // path is resolved on the host.
                fs::ScopedRootOverride hostView("/");
                return platform::ChildProcess::launch(
                    {.executable = std::string(PELKO_STAGED_APP) + "/" + program.place,
                     .arguments = program.arguments,
                     .environment = std::map<std::string, std::string>{{"PELKO_ROOT", setting.value},
                                                                       {"HOME", "/Users/ann"},
                                                                       {"PATH", "/usr/bin:/bin"}},
                     .standardError = platform::StandardOutput::file(errors)});
            }();
            ASSERT_TRUE(launched) << launched.error().description;
            // If the program is still running after testing::patience, it has accepted the root.
            // It is killed and reaped so that it does not outlive the test, and the loop moves on
            // to the next setting.
            if (!launched->waitFor(testing::patience)) {
                launched->sendSignal(SIGKILL);
                launched->wait();
                ADD_FAILURE() << "the program ran with that root";
                continue;
            }
            EXPECT_EQ(launched->terminationStatus(),
                      (platform::TerminationStatus{platform::TerminationStatus::Reason::exit, 64}));
            // Looked for in what the program said, whatever else a sanitizer adds.
            const std::string said = root.readFile("/errors.txt");
            // The program's expected line is searched for rather than compared whole, so extra
            // output on standard error does not cause a failure.
            EXPECT_NE(said.find(program.prefix + setting.says + "\n"), std::string::npos) << said;
        }
    }
}

}  // namespace
}  // namespace pelko
