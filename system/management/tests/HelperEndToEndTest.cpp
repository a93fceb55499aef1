// The helper daemon and its clients as real processes in a test root.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <vector>
#include <thread>

#include "models/PelkoIdentifiers.hpp"
#include "platform/codesign/CodeSigning.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/HostFiles.hpp"
#include "platform/process/ChildProcess.hpp"
#include "platform/process/ProcessEnvironment.hpp"
#include "system/management/HelperClient.hpp"
#include "testing/Eventually.hpp"
#include "testing/MacRoot.hpp"
#include "testing/ProcessMaps.hpp"
#include "testing/Unprivileged.hpp"

namespace pelko {
namespace {

using namespace std::chrono_literals;

constexpr const char* helperPath = "/Applications/Pelko.app/Contents/Library/PrivilegedHelperTools/PelkoHelper";
constexpr const char* signedClient = "/Applications/Pelko.app/Contents/MacOS/pelkoctl";
constexpr const char* unsignedClient = "/Applications/Other.app/Contents/MacOS/pelkoctl";

class HelperEndToEndTest : public ::testing::Test {
protected:
    testing::MacRoot root{{.traversable = true}};
    // The key the build signed the project's libraries with, so the signed programs run only code
    // their signer vouches for.
    platform::SigningKey key = platform::SigningKey::fromPEM(fs::readHostFile(PELKO_DEVELOPMENT_KEY).value()).value();
    std::optional<platform::ChildProcess> daemon;

    void SetUp() override {
        root.createFile("/anchor.pem", key.publicKey().pem(), 0644);
        install(PELKO_HELPER_PROGRAM, helperPath);
        ASSERT_TRUE(platform::signCode(helperPath, PelkoIdentifiers::helperIdentifier, PelkoIdentifiers::teamIdentifier, key));
        install(PELKO_HELPER_TEST_CLIENT, signedClient);
        ASSERT_TRUE(platform::signCode(signedClient, PelkoIdentifiers::cliCodeSigningIdentifier,
                                       PelkoIdentifiers::teamIdentifier, key));
        install(PELKO_HELPER_TEST_CLIENT, unsignedClient);
    }

    void TearDown() override {
        if (daemon) daemon->stop({{SIGTERM, 5s}, {SIGKILL, 5s}});
    }

    void install(const char* hostProgram, const std::string& macPath) {
        root.createFile(macPath, fs::readHostFile(hostProgram, 1ull << 30).value(), 0755);
    }

    /// The environment of every process of the test: the root, its home and the anchor setting.
    std::map<std::string, std::string> environment() const {
        auto env = platform::processEnvironment();
        env["PELKO_ROOT"] = root.hostRoot();
        env["HOME"] = root.home();
        env["TMPDIR"] = "/tmp";
        env[platform::CodeSigningAnchor::environmentVariable] = root.hostPath("/anchor.pem");
        return env;
    }

    void startDaemon() {
        platform::LaunchOptions o;
        o.executable = helperPath;
        o.environment = environment();
        o.standardError = platform::StandardOutput::inherit();
        auto launched = platform::ChildProcess::launch(o);
        ASSERT_TRUE(launched) << launched.error().description;
        daemon.emplace(std::move(*launched));
        const auto socket = std::string("/var/run/pelko/") + std::string(PelkoIdentifiers::helperMachService) + ".sock";
        ASSERT_TRUE(testing::eventually([&] { return fs::exists(socket, false) || !daemon->isRunning(); }));
        ASSERT_TRUE(fs::exists(socket, false)) << "the daemon ended before it listened";
    }

    /// Runs a client program and returns its one line of output.
    std::string runClient(const std::string& program, std::vector<std::string> arguments) {
        platform::LaunchOptions o;
        o.executable = program;
        o.arguments = std::move(arguments);
        o.environment = environment();
        o.standardOutput = platform::StandardOutput::pipe();
        o.standardError = platform::StandardOutput::inherit();
        auto launched = platform::ChildProcess::launch(o);
        EXPECT_TRUE(launched);
        if (!launched) return {};
        auto out = platform::ChildProcess::readAll(launched->standardOutputPipe());
        launched->wait();
        if (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
};

TEST_F(HelperEndToEndTest, SignedClientIsServedAndAnUnsignedOneChangesNothing) {
    startDaemon();
    // The daemon hashes the client's running image before it serves it; on a loaded machine that
    // may take a while, so the limit here is generous.
    EXPECT_EQ(runClient(signedClient, {"info", "10"}), "1|0.1.0|1|-");

    root.createFile("/Library/LaunchAgents/com.example.agent.plist", "x");
    auto refused = runClient(unsignedClient, {"remove", "/Library/LaunchAgents/com.example.agent.plist"});
    EXPECT_EQ(refused.substr(0, 2), "0|") << refused;
    EXPECT_TRUE(fs::exists("/Library/LaunchAgents/com.example.agent.plist"));

    EXPECT_EQ(runClient(signedClient, {"remove", "/Library/LaunchAgents/com.example.agent.plist"}), "1|-");
    EXPECT_FALSE(fs::exists("/Library/LaunchAgents/com.example.agent.plist"));
    EXPECT_EQ(runClient(signedClient, {"remove", "/Users/tester/Documents"}), "0|Path not allowed");
}

// A user who is not root may neither signal a process of root nor see its executable, only its
// start path: the client of such a user still reaches and knows the genuine helper.
TEST_F(HelperEndToEndTest, TheClientOfAUserWhoIsNotRootIsServed) {
    startDaemon();
    testing::runUnprivileged([&] { EXPECT_EQ(runClient(signedClient, {"info", "10"}), "1|0.1.0|1|-"); });
}

TEST_F(HelperEndToEndTest, ARequestWrittenBeforeOrBesideTheSignedProgramIsNeverServed) {
    startDaemon();
    const std::string planted = "/Library/LaunchAgents/com.example.planted.plist";
    root.createFile(planted, "x");
    // Each try writes a removal of the planted file, then runs the signed program in its place:
    // "attack-exec" writes it before the exec, "attack-fork" from a child after it.
    constexpr int tries = 100, together = 5;
    for (const char* attack : {"attack-exec", "attack-fork"}) {
        for (int done = 0; done < tries; done += together) {
            std::vector<platform::ChildProcess> running;
            for (int i = 0; i < together; ++i) {
                platform::LaunchOptions o;
                o.executable = unsignedClient;
                o.arguments = {attack, planted, signedClient};
                o.environment = environment();
                o.standardOutput = platform::StandardOutput::pipe();
                o.standardError = platform::StandardOutput::inherit();
                auto launched = platform::ChildProcess::launch(o);
                ASSERT_TRUE(launched) << launched.error().description;
                running.push_back(std::move(*launched));
            }
            for (auto& attacker : running) {
                (void)platform::ChildProcess::readAll(attacker.standardOutputPipe());
                attacker.wait();
            }
            ASSERT_TRUE(fs::exists(planted)) << attack << " had its removal served within " << done + together
                                             << " tries";
        }
    }
    // The signed program's own requests are still served.
    EXPECT_EQ(runClient(signedClient, {"info", "10"}), "1|0.1.0|1|-");
}

TEST_F(HelperEndToEndTest, TheSignedProgramRunningALibraryFromATemporaryFolderIsNeverServed) {
    startDaemon();
    const std::string planted = "/Library/LaunchAgents/com.example.planted.plist";
    root.createFile(planted, "x");
    // Any real library will do: what matters is where it was loaded from.
    const std::string system = testing::loadedFile("/libuuid.so");
    ASSERT_FALSE(system.empty()) << "this program loads libuuid";
    const std::string library = "/tmp/injected/libuuid.so.1";
    root.createFile(library, fs::readHostFile(system).value(), 0755);
    auto env = environment();
    env["LD_PRELOAD"] = root.hostPath(library);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's runtime (a system library) wants to come first; it checks that itself.
    env["ASAN_OPTIONS"] = env["ASAN_OPTIONS"] + (env["ASAN_OPTIONS"].empty() ? "" : ":") + "verify_asan_link_order=0";
#endif
    constexpr int tries = 100, together = 5;
    for (int done = 0; done < tries; done += together) {
        std::vector<platform::ChildProcess> running;
        for (int i = 0; i < together; ++i) {
            platform::LaunchOptions o;
            o.executable = signedClient;
            o.arguments = {"remove", planted};
            o.environment = env;
            o.standardOutput = platform::StandardOutput::pipe();
            o.standardError = platform::StandardOutput::inherit();
            auto launched = platform::ChildProcess::launch(o);
            ASSERT_TRUE(launched) << launched.error().description;
            running.push_back(std::move(*launched));
        }
        for (auto& client : running) {
            const auto said = platform::ChildProcess::readAll(client.standardOutputPipe());
            client.wait();
            EXPECT_EQ(said.substr(0, 2), "0|") << said;
        }
        ASSERT_TRUE(fs::exists(planted)) << "served within " << done + together << " tries";
    }
    // Without it, the same program is served.
    EXPECT_EQ(runClient(signedClient, {"remove", planted}), "1|-");
    EXPECT_FALSE(fs::exists(planted));
}

TEST_F(HelperEndToEndTest, ClientRefusesAHelperThatIsNotGenuine) {
    // The same program, signed under another identifier, is no helper to the client.
    ASSERT_TRUE(platform::signCode(helperPath, "io.example.impostor", PelkoIdentifiers::teamIdentifier, key));
    startDaemon();
    EXPECT_EQ(runClient(signedClient, {"info", "10"}), "0|-|-|Helper connection unavailable");
}

TEST_F(HelperEndToEndTest, WithoutADaemonTheClientAnswersAtOnce) {
    EXPECT_EQ(runClient(signedClient, {"info", "10"}), "0|-|-|Helper connection unavailable");
}

}  // namespace
}  // namespace pelko
