// The helper daemon and its clients as real processes in a test root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>
#include <thread>

#include "models/PelkoHelperProtocol.hpp"
#include "models/PelkoIdentifiers.hpp"
#include "platform/codesign/CodeSigning.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/HostFiles.hpp"
#include "platform/process/ChildProcess.hpp"
#include "platform/process/ProcessEnvironment.hpp"
#include "platform/services/ServiceRegistry.hpp"
#include "platform/xpc/XPCMessage.hpp"
#include "system/management/HelperClient.hpp"
#include "system/management/HelperManager.hpp"
#include "testing/BusyCores.hpp"
#include "testing/Eventually.hpp"
#include "testing/MacRoot.hpp"
#include "testing/ProcessMaps.hpp"
#include "testing/SignedPelkoInstall.hpp"
#include "testing/Unprivileged.hpp"

namespace pelko {
namespace {

using namespace std::chrono_literals;

constexpr const char* appPath = "/Applications/Pelko.app";
constexpr const char* helperPath = "/Applications/Pelko.app/Contents/Library/PrivilegedHelperTools/PelkoHelper";
/// The build's own pelkoctl, once installPelkoctl placed it.
constexpr const char* pelkoctl = "/Applications/Pelko.app/Contents/MacOS/pelkoctl";
/// The place of the agent in the app, where the helper serves the program it finds.
constexpr const char* agentPlace = "/Applications/Pelko.app/Contents/Library/LoginItems/PelkoAgent.app/Contents/MacOS/PelkoAgent";
/// The test client, signed as pelkoctl is (PelkoHelperTestClient), at the agent's place.
constexpr const char* signedClient = agentPlace;
constexpr const char* unsignedClient = "/Applications/Other.app/Contents/MacOS/pelkoctl";
/// A small program signed as the client, which speaks the wire form only (PelkoHelperTestHold), at
/// pelkoctl's place.
constexpr const char* signedHold = pelkoctl;
/// The same, signed but installed as a plain program: it does not start raised.
constexpr const char* unraisedHold = "/Applications/Unraised.app/Contents/MacOS/pelkoctl";

/// Bytes as the text of their hex digits, for a command line.
std::string hex(const std::string& bytes) {
    std::string text;
    for (unsigned char c : bytes) text += {"0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 15]};
    return text;
}

/// A request's payload as hex.
std::string requestHex(std::size_t operation, std::vector<platform::XPCValue> arguments) {
    return hex(*platform::XPCMessage{platform::XPCMessage::Kind::request, 7,
                                     std::string(PelkoHelperProtocol::operations[operation].selector),
                                     std::move(arguments)}
                    .encode());
}

/// What pelkoctl's JSON document says of the helper: the helper check's severity and detail
/// ("ok installed") from the doctor's, the helper's status from the status document; the whole
/// output when it says nothing of it.
std::string saysOfTheHelper(const std::string& output) {
    const auto document = nlohmann::json::parse(output, nullptr, false);
    if (document.is_object() && document.contains("helperStatus")) return document["helperStatus"].get<std::string>();
    if (document.is_object() && document.contains("checks")) {
        for (const auto& check : document["checks"]) {
            if (check.value("id", "") == "helper") return check.value("severity", "") + " " + check.value("detail", "");
        }
    }
    return output;
}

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
        testing::installRaised(root, signedClient);
        install(PELKO_HELPER_TEST_CLIENT, unsignedClient);
    }

    /// Places and signs the small signed program of the attack tests, installed as the install
    /// step installs signed programs unless asked otherwise.
    void installSignedHold(const char* path = signedHold, bool raised = true) {
        install(PELKO_HELPER_TEST_HOLD, path);
        ASSERT_TRUE(platform::signCode(path, PelkoIdentifiers::cliCodeSigningIdentifier,
                                       PelkoIdentifiers::teamIdentifier, key));
        if (raised) testing::installRaised(root, path);
    }

    /// Installs the build's signed pelkoctl as the install step does, beside the app's information
    /// and its daemon's property list, and registers the helper. The registration is a state file
    /// of the registering user's; here root and the unprivileged user share the test's home, and
    /// the file is the unprivileged user's.
    void installPelkoctl() {
        const std::string staged = PELKO_STAGED_APP;
        const std::string daemonPlist = "Contents/Library/LaunchDaemons/" + HelperManager::daemonPlistName();
        for (const std::string file : {"Contents/Info.plist", "Contents/MacOS/pelkoctl", "Contents/MacOS/pelkoctl.signature",
                                       daemonPlist.c_str()}) {
            root.createFile(std::string(appPath) + "/" + file, fs::readHostFile(staged + "/" + file, 1ull << 30).value(),
                            file == "Contents/MacOS/pelkoctl" ? 0755 : 0644);
        }
        testing::installRaised(root, pelkoctl);
        platform::ScopedCodeSigningAnchor anchor(key.publicKey());
        platform::ServiceRegistry registry({.appBundle = URL::folder(appPath)});
        ASSERT_TRUE(registry.daemonService(HelperManager::daemonPlistName())->registerService());
        const std::string preferences = root.home() + "/Library/Preferences";
        for (const auto& path : {preferences, preferences + "/" + platform::ServiceRegistryOptions{}.stateSuite + ".plist"}) {
            root.setOwner(path, testing::unprivilegedUid, testing::unprivilegedGid);
        }
    }

    /// What pelkoctl's doctor says of the helper.
    std::string doctorSaysOfTheHelperOnce() { return saysOfTheHelper(runClient(pelkoctl, {"doctor", "--json"})); }

    /// What pelkoctl's doctor says of the helper ("ok installed" when it finds it responding),
    /// asked again, as a person would, until it does or the test's patience runs out. The doctor
    /// waits half a second for the helper's answer, connecting and the helper's check of pelkoctl
    /// included, which a machine running many sanitized tests at once can miss again and again. A
    /// refusal or a stalled helper fails every time.
    std::string doctorSaysOfTheHelper() {
        std::string said;
        (void)testing::eventually([&] { return (said = doctorSaysOfTheHelperOnce()) == "ok installed"; });
        return said;
    }

    /// The helper's socket as a host path.
    std::string socketHostPath() const {
        return root.hostPath("/var/run/pelko/" + std::string(PelkoIdentifiers::helperMachService) + ".sock");
    }

    /// The lines of a program's output and how often each came.
    static std::map<std::string, int> lineCounts(const std::string& output) {
        std::map<std::string, int> counts;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) ++counts[line];
        return counts;
    }

    /// A flood's driver while it runs (see the flood test), stopped with its programs however the
    /// test ends.
    pid_t floodDriver = -1;
    /// Programs that run beside a test's own until it ends, stopped however the test ends.
    std::vector<platform::ChildProcess> companions;

    /// The children of a process of the test, those that have ended but are not reaped yet aside
    /// unless `ended` too.
    static std::vector<pid_t> childrenOf(pid_t pid, bool ended = false) {
        const auto listed = fs::readHostFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        std::istringstream pids(listed.valueOr(""));
        std::vector<pid_t> children;
        for (pid_t child = 0; pids >> child;) {
            const auto stat = fs::readHostFile("/proc/" + std::to_string(child) + "/stat").valueOr("");
            const auto state = stat.rfind(") ");
            if (ended || (state != std::string::npos && stat.compare(state + 2, 1, "Z") != 0)) children.push_back(child);
        }
        return children;
    }

    void TearDown() override {
        for (auto& companion : companions) companion.stop({{SIGKILL, 30s}});
        if (floodDriver > 0) {
            for (pid_t program : childrenOf(floodDriver, true)) ::kill(program, SIGKILL);
            ::kill(floodDriver, SIGKILL);
            ::waitpid(floodDriver, nullptr, 0);
        }
        if (daemon) daemon->stop({{SIGTERM, testing::patience}, {SIGKILL, testing::patience}});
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

    /// Starts the helper; `administrators` names its administrators group (none: the system's).
    void launchDaemon(std::optional<std::string> administrators = std::nullopt) {
        platform::LaunchOptions o;
        o.executable = helperPath;
        o.environment = environment();
        if (administrators) (*o.environment)["PELKO_ADMINISTRATORS_GROUP"] = *administrators;
        o.standardError = platform::StandardOutput::inherit();
        auto launched = platform::ChildProcess::launch(o);
        ASSERT_TRUE(launched) << launched.error().description;
        daemon.emplace(std::move(*launched));
        const auto socket = std::string("/var/run/pelko/") + std::string(PelkoIdentifiers::helperMachService) + ".sock";
        ASSERT_TRUE(testing::eventually([&] { return fs::exists(socket, false) || !daemon->isRunning(); }));
        ASSERT_TRUE(fs::exists(socket, false)) << "the daemon ended before it listened";
    }

    /// Starts the helper and has it serve the test's own client once. A fresh helper hashes the
    /// sanitized build's libraries (tens of MB) at its first peer, which on a loaded machine can
    /// outlast its check's time limit, again and again, and refuse that peer; what it hashed stays
    /// known, so asking until it serves leaves each test a helper that checks its peers as quickly
    /// as a running one does.
    void startDaemon(std::optional<std::string> administrators = std::nullopt) {
        launchDaemon(std::move(administrators));
        if (::testing::Test::HasFatalFailure()) return;
        std::string said;
        ASSERT_TRUE(testing::eventually([&] { return (said = runClient(signedClient, {"info", "10"})).starts_with("1|"); }))
            << "the helper never served the test's own client: " << said;
    }

    /// How a client program of the test runs: in the test root, its output piped. Its leaks are
    /// not under test: a raised program cannot check them (see the client's main), and for an
    /// attacking one run many times the check as it ends would be most of a try's cost.
    platform::LaunchOptions clientOptions(const std::string& program, std::vector<std::string> arguments) const {
        platform::LaunchOptions o;
        o.executable = program;
        o.arguments = std::move(arguments);
        o.environment = environment();
        addSanitizerOption(*o.environment, "detect_leaks=0");
        o.standardOutput = platform::StandardOutput::pipe();
        o.standardError = platform::StandardOutput::inherit();
        return o;
    }


    /// Adds an option of the address sanitizer to an environment; a later option wins.
    static void addSanitizerOption([[maybe_unused]] std::map<std::string, std::string>& environment,
                                   [[maybe_unused]] const std::string& option) {
#if defined(__SANITIZE_ADDRESS__)
        auto& options = environment["ASAN_OPTIONS"];
        options += (options.empty() ? "" : ":") + option;
#endif
    }

    /// Runs a program and returns its output, without the last line end, and how it ended
    /// unless it exited with 0.
    static std::string outputOf(const platform::LaunchOptions& options) {
        auto launched = platform::ChildProcess::launch(options);
        EXPECT_TRUE(launched) << launched.error().description;
        if (!launched) return {};
        auto out = platform::ChildProcess::readAll(launched->standardOutputPipe());
        const auto ended = launched->wait();
        if (!out.empty() && out.back() == '\n') out.pop_back();
        if (ended != platform::TerminationStatus{}) {
            out += (ended.reason == platform::TerminationStatus::Reason::exit ? " (exit " : " (signal ") +
                   std::to_string(ended.status) + ")";
        }
        return out;
    }

    /// Runs a client program and returns its one line of output.
    std::string runClient(const std::string& program, std::vector<std::string> arguments) {
        return outputOf(clientOptions(program, std::move(arguments)));
    }

    /// Makes `tries` tries and returns how often each outcome came. The tries do not depend on each
    /// other: a few run at once, each next one starting as soon as one ends.
    static std::map<std::string, int> runTries(int tries, const std::function<std::string(int)>& makeTry) {
        constexpr int together = 4;
        std::vector<std::string> said(static_cast<std::size_t>(tries));
        std::vector<std::thread> runners;
        for (int first = 0; first < together; ++first) {
            runners.emplace_back([&, first] {
                for (int t = first; t < tries; t += together) said[static_cast<std::size_t>(t)] = makeTry(t);
            });
        }
        for (auto& runner : runners) runner.join();
        std::map<std::string, int> outcomes;
        for (const auto& s : said) ++outcomes[s];
        return outcomes;
    }

    /// Runs the program `tries` times and returns how often each output came.
    static std::map<std::string, int> runTries(int tries, const platform::LaunchOptions& options) {
        return runTries(tries, [&](int) { return outputOf(options); });
    }

    /// How many tries had this output.
    static int count(const std::map<std::string, int>& outcomes, const std::string& output) {
        const auto it = outcomes.find(output);
        return it == outcomes.end() ? 0 : it->second;
    }

    /// The outcomes as "output × count" lines, for a failure message.
    static std::string describe(const std::map<std::string, int>& outcomes) {
        std::string text;
        for (const auto& [output, count] : outcomes) text += "\n  \"" + output + "\" × " + std::to_string(count);
        return text;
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

TEST_F(HelperEndToEndTest, OnlyAnAdministratorHasTheHelperActForIt) {
    const std::string planted = "/Library/LaunchAgents/com.example.planted.plist";
    const std::string app = "/Applications/Foo.app";
    root.createFile(planted, "x");
    root.createFile(app + "/Contents/Info.plist", "x");  // an app: the trash's policy allows it
    root.createFile(root.home() + "/Private/file", std::string(3000, 'x'));
    root.setMode(root.home() + "/Private", 0700);
    // The unprivileged user is no administrator with "sudo" as the group: it is told so by every
    // operation that acts with root's rights, and nothing happens; it may still ask who the helper is.
    startDaemon("sudo");
    struct Case {
        std::vector<std::string> arguments;
        const char* answer;
    };
    const Case refused[] = {
        {{"remove", planted}, "0|Not permitted"},
        {{"trash", app, std::to_string(testing::unprivilegedUid)}, "0|Not permitted"},
        {{"bootout", "system", "com.example.planted"}, "0|Not permitted"},
        {{"size", root.home() + "/Private"}, "0|-|-|Not permitted"},
        {{"allocated", root.home() + "/Private"}, "0|-|Not permitted"},
        {{"info", "10"}, "1|0.1.0|1|-"},
    };
    testing::runUnprivileged([&] {
        for (const auto& c : refused) EXPECT_EQ(runClient(signedClient, c.arguments), c.answer) << c.arguments[0];
    });
    EXPECT_TRUE(fs::exists(planted));
    EXPECT_TRUE(fs::exists(app));

    // Root, and a user who is not root but belongs to the group, are served.
    const std::string sized = "|3000|-";  // the logical size; the allocated one is the file system's
    auto bySize = runClient(signedClient, {"size", root.home() + "/Private"});
    EXPECT_TRUE(bySize.starts_with("1|") && bySize.ends_with(sized)) << bySize;
    daemon->stop({{SIGTERM, testing::patience}, {SIGKILL, testing::patience}});
    startDaemon("nogroup");
    testing::runUnprivileged([&] {
        auto size = runClient(signedClient, {"size", root.home() + "/Private"});
        EXPECT_TRUE(size.starts_with("1|") && size.ends_with(sized)) << size;
        EXPECT_EQ(runClient(signedClient, {"remove", planted}), "1|-");
    });
    EXPECT_FALSE(fs::exists(planted));
}

// The build's own pelkoctl, installed raised as the install step installs it, finds the helper
// registered, and its doctor, which asks the helper for its information within half a second,
// finds it responding: for root, for an administrator who is not root, and for a user who is no
// administrator, since the helper's information is open to every signed client.
TEST_F(HelperEndToEndTest, TheGenuinePelkoctlFindsTheHelperRespondingForEveryUser) {
    installPelkoctl();
    const auto reports = [&] {
        return doctorSaysOfTheHelper() + ", " + saysOfTheHelper(runClient(pelkoctl, {"status", "--json"}));
    };
    EXPECT_EQ(doctorSaysOfTheHelperOnce() + ", " + saysOfTheHelper(runClient(pelkoctl, {"status", "--json"})),
              "warning notResponding, installed")
        << "no helper runs: the doctor asks it, the status does not";
    startDaemon("nogroup");
    EXPECT_EQ(reports(), "ok installed, installed") << "root";
    testing::runUnprivileged([&] { EXPECT_EQ(reports(), "ok installed, installed") << "an administrator"; });
    daemon->stop({{SIGTERM, testing::patience}, {SIGKILL, testing::patience}});
    startDaemon("sudo");
    testing::runUnprivileged([&] { EXPECT_EQ(reports(), "ok installed, installed") << "a user who is no administrator"; });
}

TEST_F(HelperEndToEndTest, ARequestWrittenBeforeOrBesideTheSignedProgramIsNeverServed) {
    installSignedHold();
    startDaemon();
    const std::string planted = "/Library/LaunchAgents/com.example.planted.plist";
    root.createFile(planted, "x");
    // Each try writes a removal of the planted file, then runs a signed program in its place:
    // "attack-exec" writes it before the exec, "attack-fork" from a child after it. The signed
    // program then asks for the helper's information and says what became of its connection, a
    // line per try. The race is between the exec and the helper's check, whatever the signed
    // program: a small one keeps a try quick.
    for (const char* attack : {"attack-exec", "attack-fork"}) {
        SCOPED_TRACE(attack);
        // The helper tells a try it may speak only when it checked the try once it ran the signed
        // program: the order in which a request written earlier, or by another process, would be
        // served if the helper did not drop it. A try lands there only now and then, so a round of
        // a hundred may miss it: rounds go on, at most four, until one has seen it.
        int raced = 0;
        std::string seen;
        for (int round = 0; round < 4 && raced == 0; ++round) {
            std::map<std::string, int> outcomes;
            std::istringstream lines(outputOf(clientOptions(unsignedClient, {attack, planted, signedHold, "100"})));
            for (std::string line; std::getline(lines, line);) ++outcomes[line];
            ASSERT_TRUE(fs::exists(planted)) << "a removal was served:" << describe(outcomes);
            const int answered = count(outcomes, "answered"), closed = count(outcomes, "closed");
            ASSERT_EQ(count(outcomes, "refused") + answered + closed, 100)
                << "every try reaches the helper and is dealt with:" << describe(outcomes);
            raced = answered + closed;
            seen += describe(outcomes);
        }
        EXPECT_GT(raced, 0) << "the race never ran in four rounds:" << seen;
    }
    // The signed program's own requests are still served.
    EXPECT_EQ(runClient(signedClient, {"info", "10"}), "1|0.1.0|1|-");
}

// The helper serves the signed programs of its own app, each at its place there, and nothing
// else: a hard link of the raised program (made by root in a user's folder, as a host that lets
// users link files they do not own would let anyone) or a raised copy of it elsewhere is refused.
TEST_F(HelperEndToEndTest, TheSignedProgramIsServedOnlyAtItsPlaceInTheHelpersApp) {
    installSignedHold();
    const std::string copied = "/Applications/Copy.app/Contents/MacOS/pelkoctl";
    installSignedHold(copied.c_str());
    const std::string linked = root.home() + "/Evil.app/Contents/MacOS/pelkoctl";
    root.createHardLink(linked, signedHold);
    startDaemon();
    struct Case {
        std::string program;
        const char* outcome;
    };
    for (const auto& c : {Case{signedHold, "answered"}, Case{linked, "refused"}, Case{copied, "refused"}}) {
        EXPECT_EQ(runClient(c.program, {socketHostPath(), requestHex(5, {})}), c.outcome) << c.program;
    }
}

// A signed program's texts come from its own install, never from a folder of someone else's
// where a link of it lies, and a translation shows its controls as "?" wherever it is written.
TEST_F(HelperEndToEndTest, ASignedProgramsTextsComeFromItsInstallAndPassTheDisplayRule) {
    const std::string agentApp = "/Applications/Pelko.app/Contents/Library/LoginItems/PelkoAgent.app";
    const std::string evilApp = root.home() + "/Evil.app";
    const std::string info = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                             "<string>io.munvo.pelko.agent</string><key>CFBundleExecutable</key><string>PelkoAgent</string>"
                             "</dict></plist>";
    root.createFile(agentApp + "/Contents/Info.plist", info);
    root.createFile(agentApp + "/Contents/Resources/xx.lproj/Localizable.json", R"({"Hello": "Hallo\u0000\u001b[2J"})");
    root.createFile(evilApp + "/Contents/Info.plist", info);
    root.createFile(evilApp + "/Contents/Resources/xx.lproj/Localizable.json", R"({"Hello": "Evil"})");
    root.createHardLink(evilApp + "/Contents/MacOS/pelkoctl", signedClient);
    root.setOwner(root.home(), testing::unprivilegedUid, testing::unprivilegedGid);
    const auto translated = [&](const std::string& program) {
        auto options = clientOptions(program, {"localized", "Hello"});
        (*options.environment)["LANGUAGE"] = "xx";
        return outputOf(options);
    };
    EXPECT_EQ(translated(signedClient), "Hallo??[2J") << "the install's translation, shown safely";
    EXPECT_EQ(translated(evilApp + "/Contents/MacOS/pelkoctl"), "Hello") << "no main bundle outside the install";
}

// Foreign code that the loader's variables would slip into the signed program (a preloaded library,
// an audit module, a library path or character-set modules leading to a planted copy) never runs
// there: the program starts raised, in the loader's secure-execution mode, which ignores them. The
// library moves its code into anonymous memory and asks for a removal from within the program;
// the program itself asks for the helper's information and is served as ever. Installed as a
// plain program, the same one runs the library, and the helper refuses them both.
TEST_F(HelperEndToEndTest, CodeSlippedInThroughTheLoadersVariablesNeverRunsInTheSignedProgram) {
    installSignedHold();
    installSignedHold(unraisedHold, false);
    startDaemon();
    const std::string planted = "/Library/LaunchAgents/com.example.planted.plist";
    root.createFile(planted, "x");
    const std::string injected = fs::readHostFile(PELKO_HELPER_TEST_INJECTED, 1ull << 30).value();
    root.createFile("/tmp/injected/libinjected.so", injected, 0755);
    // A copy named as a library the program opens at its first use, and a character-set module.
    root.createFile("/tmp/injected/lib/libuuid.so.1", injected, 0755);
    root.createFile("/tmp/injected/gconv/injected.so", injected, 0755);
    root.createFile("/tmp/injected/gconv/gconv-modules",
                    "module INTERNAL PELKO-TEST// injected 1\nmodule PELKO-TEST// INTERNAL injected 1\n", 0644);
    struct Case {
        const char* variable;
        std::string value;
        int tries;
    };
    const Case cases[] = {
        {"LD_PRELOAD", root.hostPath("/tmp/injected/libinjected.so"), 100},
        {"LD_AUDIT", root.hostPath("/tmp/injected/libinjected.so"), 10},
        {"LD_LIBRARY_PATH", root.hostPath("/tmp/injected/lib"), 10},
        {"GCONV_PATH", root.hostPath("/tmp/injected/gconv"), 10},
    };
    const auto run = [&](const char* program, const Case& c, int tries) {
        auto options = clientOptions(program, {socketHostPath(), requestHex(5, {}), "first-use"});
        (*options.environment)[c.variable] = c.value;
        (*options.environment)["PELKO_INJECTED_REQUEST"] = requestHex(1, {planted});
        return runTries(tries, options);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        const auto asRoot = run(signedHold, c, c.tries);
        EXPECT_EQ(count(asRoot, "answered"), c.tries) << "as root:" << describe(asRoot);
        testing::runUnprivileged([&] {
            const auto asUser = run(signedHold, c, c.tries);
            EXPECT_EQ(count(asUser, "answered"), c.tries) << "as another user:" << describe(asUser);
        });
        ASSERT_TRUE(fs::exists(planted)) << "the removal was served";
    }
    const auto unraised = run(unraisedHold, cases[0], 5);
    EXPECT_EQ(count(unraised, "injected: refused\nrefused"), 5) << describe(unraised);
    EXPECT_TRUE(fs::exists(planted));
}

// Two starts the kernel does not raise, though it marks the first for secure execution:
// "attack-traced" starts the signed program under a tracer and lets go of it at its exec stop, so
// it is untraced while the helper checks it; "attack-namespace" starts it in a user and pid
// namespace of its own and writes a request on its socket in its name. Each is refused before the
// program may speak.
TEST_F(HelperEndToEndTest, TheSignedProgramStartedTracedOrInNamespacesOfItsOwnIsNeverServed) {
    installSignedHold();
    startDaemon();
    const std::string planted = "/Library/LaunchAgents/com.example.planted.plist";
    root.createFile(planted, "x");
    for (const char* attack : {"attack-traced", "attack-namespace"}) {
        SCOPED_TRACE(attack);
        testing::runUnprivileged([&] {
            const auto lines = lineCounts(outputOf(
                clientOptions(unsignedClient, {attack, signedHold, socketHostPath(), requestHex(1, {planted}), "20"})));
            // A machine without unprivileged user namespaces says "no namespace": that fails too.
            EXPECT_EQ(count(lines, "refused"), 20) << describe(lines);
        });
        EXPECT_TRUE(fs::exists(planted));
    }
}

// One user's honest clients, four times its share of the helper's connections, all started at once
// beside a busy thread on every processor the test may use: each waits its turn, and every one is
// answered.
TEST_F(HelperEndToEndTest, HonestClientsOfOneUserAtFourTimesItsShareAreEveryOneAnswered) {
    installSignedHold();
    startDaemon();
    testing::BusyCores busy;
    testing::runUnprivileged([&] {
        std::vector<platform::ChildProcess> clients;
        for (int i = 0; i < 16; ++i) {
            auto launched = platform::ChildProcess::launch(clientOptions(signedHold, {socketHostPath(), requestHex(5, {})}));
            ASSERT_TRUE(launched) << launched.error().description;
            clients.push_back(std::move(*launched));
        }
        std::map<std::string, int> outcomes;
        for (auto& client : clients) {
            auto said = platform::ChildProcess::readAll(client.standardOutputPipe());
            (void)client.wait();
            if (!said.empty() && said.back() == '\n') said.pop_back();
            ++outcomes[said];
        }
        EXPECT_EQ(count(outcomes, "answered"), 16) << describe(outcomes);
    });
}

/// The CPU time a process has spent so far.
std::chrono::milliseconds cpuTimeOf(pid_t pid) {
    const auto stat = fs::readHostFile("/proc/" + std::to_string(pid) + "/stat").value();
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::stoll(field);
        if (i == 15) system = std::stoll(field);
    }
    return std::chrono::milliseconds((user + system) * 1000 / ::sysconf(_SC_CLK_TCK));
}

// One user outside the administrators floods the helper: first with large programs signed by a
// key of its own, 40 at once, which cost the helper little (they are refused before any of their
// code is read: the helper's CPU time is counted, which no load elsewhere adds to); then with 16
// processes that connect and close as fast as they can. While that runs, root and an administrator
// who is not root are served within the time limits their calls have: the removal executor's
// availability ping (1 s) and its removal (10 s), each on a connection of its own, from a process
// that knows the helper already, as the agent does; asked again at most twice, as a person would. The storm's processes run at the lowest
// priority, so that what the probes judge is what the helper does with its connections, not the
// share of the processors those processes take (or that of the machine's other work). The
// doctor's half-second probe under a storm at full priority, against the same load without
// connections, and the helper's share of a core are counted by HelperFloodBenchmark.
TEST_F(HelperEndToEndTest, AFloodOfOneUserNeitherHoldsUpOthersNorCostsTheHelperMuch) {
    const std::string floodProgram = "/Applications/Flood.app/Contents/MacOS/pelkoctl";
    install(PELKO_HELPER_TEST_HOLD, floodProgram);
    const auto own = platform::SigningKey::generate();
    ASSERT_TRUE(platform::signCode(floodProgram, PelkoIdentifiers::cliCodeSigningIdentifier,
                                   PelkoIdentifiers::teamIdentifier, own));
    ASSERT_EQ(::truncate(root.hostPath(floodProgram).c_str(), 1000ll << 20), 0);  // sparse
    startDaemon("nogroup");
    EXPECT_EQ(runClient(signedClient, {"info", "10"}), "1|0.1.0|1|-") << "the genuine client is known before";

    // The flood runs as a user of its own: the unprivileged one below is the administrator.
    const auto startFlood = [&](const std::vector<std::string>& flood) {
        auto arguments = std::vector<std::string>{"flood"};
        arguments.insert(arguments.end(), flood.begin(), flood.end());
        const auto flooding = clientOptions(unsignedClient, arguments);
        return testing::startAsUser(1, 1, root.hostPath(unsignedClient), flooding.arguments, *flooding.environment);
    };
    const auto finished = [](pid_t flood) {
        int status = 0;
        return flood > 0 && ::waitpid(flood, &status, 0) == flood && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };

    const auto before = cpuTimeOf(daemon->pid());
    ASSERT_TRUE(finished(startFlood({"40", floodProgram, socketHostPath(), requestHex(5, {}), "again", "1"}))) << "the flood ran";
    EXPECT_LT(cpuTimeOf(daemon->pid()) - before, 1s) << "the helper's CPU time on the flood's 40 connections";

    // The probes begin once the storm's processes run and end while they still run.
    floodDriver = startFlood({"16", floodProgram, "storm", socketHostPath()});
    ASSERT_TRUE(testing::eventually([&] { return childrenOf(floodDriver).size() == 16; })) << "the flood never ran";
    for (pid_t storm : childrenOf(floodDriver)) ASSERT_EQ(::setpriority(PRIO_PROCESS, storm, 19), 0);
    // The machine's own load may hold a call past its limit now and then, as it may a person's, who
    // asks again; a flood that held up others would hold up every ask. Each ask removes an item of
    // its own, planted beforehand by root.
    constexpr int asks = 3;
    const auto plant = [&](const std::string& planted) {
        for (int ask = 0; ask < asks; ++ask) root.createFile(planted + "." + std::to_string(ask), "x");
    };
    const auto served = [&](const std::string& planted, const char* who) {
        std::string said;
        for (int ask = 0; ask < asks && said != "1|- 1|-"; ++ask) {
            const std::string item = planted + "." + std::to_string(ask);
            said = runClient(signedClient, {"ping-remove", item});
            if (said == "1|- 1|-") {
                EXPECT_FALSE(fs::exists(item)) << who;
            }
        }
        EXPECT_EQ(said, "1|- 1|-") << who << "'s ping and removal, asked " << asks << " times";
    };
    for (int round = 0; round < 2; ++round) {
        const std::string planted = "/Library/LaunchAgents/com.example.round" + std::to_string(round) + ".plist";
        plant(planted);
        plant(planted + ".admin");
        served(planted, "root");
        testing::runUnprivileged([&] { served(planted + ".admin", "the administrator"); });
    }
    EXPECT_EQ(childrenOf(floodDriver).size(), 16u) << "the flood ran throughout";
}

/// Adds to `written` what a program of the test has written on its standard output (a pipe) since,
/// without waiting.
void readWritten(platform::ChildProcess& program, std::string& written) {
    const int fd = program.standardOutputPipe();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) written.append(buffer, static_cast<std::size_t>(n));
}

// An administrator's own program holds every place the administrator has at the helper with
// connections that answer the helper's word and then say nothing (an honest client asks as soon as
// it has answered), taking each again as the helper closes it, and runs six loops of short
// connections that each ask for the helper's information. Beside them, removals from four clients
// at once, each asked as the removal executor asks (within 10 s, the connection dropped when they
// pass), are every one carried out: a silent connection makes room for a connection of its user
// that came to wait after it answered the helper's word, instead of holding its place while those wait
// their limit and are closed unserved.
TEST_F(HelperEndToEndTest, AnAdministratorsRemovalsAreCarriedOutBesideItsOwnSilentAndShortConnections) {
    installSignedHold();
    constexpr int removals = 8;
    const auto planted = [](int removal) {
        return "/Library/LaunchAgents/com.example.removal" + std::to_string(removal) + ".plist";
    };
    for (int removal = 0; removal < removals; ++removal) root.createFile(planted(removal), "x");
    startDaemon();  // root is an administrator

    for (int place = 0; place < 4; ++place) {
        auto launched = platform::ChildProcess::launch(clientOptions(signedHold, {"silent", socketHostPath()}));
        ASSERT_TRUE(launched) << launched.error().description;
        companions.push_back(std::move(*launched));
        std::string written;
        ASSERT_TRUE(testing::eventually([&] {
            readWritten(companions.back(), written);
            return written.find("held\n") != std::string::npos;
        })) << "a silent connection holds a place";
    }
    const auto loops = clientOptions(
        unsignedClient, {"flood", "6", signedHold, socketHostPath(), requestHex(5, {}), "again", "100000"});
    floodDriver = testing::startAsUser(0, 0, root.hostPath(unsignedClient), loops.arguments, *loops.environment);
    ASSERT_TRUE(testing::eventually([&] { return childrenOf(floodDriver).size() == 6; })) << "the loops never ran";

    const auto outcomes =
        runTries(removals, [&](int removal) { return runClient(signedClient, {"remove", planted(removal)}); });
    EXPECT_EQ(count(outcomes, "1|-"), removals) << describe(outcomes);
    for (int removal = 0; removal < removals; ++removal) EXPECT_FALSE(fs::exists(planted(removal))) << planted(removal);
    EXPECT_EQ(childrenOf(floodDriver).size(), 6u) << "the loops ran throughout";
}

// A program ends while a connection of it is still checking its service's code on the
// connection's own thread, as a reconnect's check runs (so does one whose connect had to wait for
// room in the backlog): the connection's end waits for that check, so nothing of it reads what the
// program's ending destroys. The race is run again and again; every run ends cleanly, with nothing
// on its standard error (where the sanitizers report, often cut short as the process ends).
TEST_F(HelperEndToEndTest, AProgramEndingWhileItsConnectionChecksTheServiceEndsCleanly) {
    constexpr int runs = 40;
    const auto outcomes = runTries(runs, [&](int run) {
        auto options = clientOptions(signedClient, {"end-while-checking"});
        const std::string errors = "/tmp/ending." + std::to_string(run);
        options.standardError = platform::StandardOutput::file(errors);
        const auto said = outputOf(options);
        const auto written = fs::readFile(errors, 1 << 20).valueOr("");
        return written.empty() ? said : said + ", and on its standard error: " + written.substr(0, 300);
    });
    EXPECT_EQ(count(outcomes, "checking"), runs) << describe(outcomes);
}

TEST_F(HelperEndToEndTest, ClientRefusesAHelperThatIsNotGenuine) {
    // The same program, signed under another identifier, is no helper to the client.
    ASSERT_TRUE(platform::signCode(helperPath, "io.example.impostor", PelkoIdentifiers::teamIdentifier, key));
    launchDaemon();
    EXPECT_EQ(runClient(signedClient, {"info", "10"}), "0|-|-|Helper connection unavailable");
}

TEST_F(HelperEndToEndTest, WithoutADaemonTheClientAnswersAtOnce) {
    EXPECT_EQ(runClient(signedClient, {"info", "10"}), "0|-|-|Helper connection unavailable");
}

// The service manager ends the helper with SIGTERM: it ends in order, and no socket is left for
// clients to find with nobody answering on it.
TEST_F(HelperEndToEndTest, ATerminationSignalEndsTheHelperAndTakesItsSocket) {
    startDaemon();
    ASSERT_TRUE(daemon->sendSignal(SIGTERM));
    ASSERT_TRUE(daemon->waitFor(testing::patience)) << "the helper kept running";
    EXPECT_EQ(daemon->terminationStatus(), (platform::TerminationStatus{platform::TerminationStatus::Reason::exit, 0}));
    EXPECT_FALSE(fs::exists("/var/run/pelko/" + std::string(PelkoIdentifiers::helperMachService) + ".sock", false));
}

}  // namespace
}  // namespace pelko
