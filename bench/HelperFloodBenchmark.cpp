// Whether a flood of connections holds up root and the administrators, and what it costs the
// helper: the build's staged app installed in a temporary root (pelkoctl installed raised, the
// helper registered and running as root), pelkoctl's doctor of root and of an administrator who is
// not root, 100 probes each, interleaved; the doctor asks the helper for its information within
// half a second, connecting included. Three rounds: while 16 processes of a user outside the
// administrators connect and close as fast as they can, while 16 busy loops give the processors
// the same load without a connection, and with neither. Counters: the probes of each that found
// the helper responding (goal under the flood: 100 of 100), the helper's share of a core while the
// probes ran (goal: at most 0.5), and the flood's connections per second. Needs root and the group
// pelko-signed.
#include "platform/codesign/CodeSigning.hpp"
#include "platform/codesign/SecureStart.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/HostFiles.hpp"
#include "platform/fs/Root.hpp"
#include "platform/process/ChildProcess.hpp"
#include "platform/services/ServiceRegistry.hpp"
#include "system/management/HelperManager.hpp"

#include "bench/support/GeneratedTree.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace pelko;
using bench::check;
using Clock = std::chrono::steady_clock;

constexpr uid_t administrator = 65534;  // nobody, of the group nogroup, named the administrators
constexpr gid_t administratorGroup = 65534;
constexpr uid_t flooder = 1;  // daemon: of no administrators group
constexpr const char* home = "/Users/bench";
constexpr int probes = 100;
constexpr int floodProcesses = 16;

/// The CPU time a process has spent so far, in seconds.
double cpuSecondsOf(pid_t pid) {
    const auto stat = fs::readHostFile("/proc/" + std::to_string(pid) + "/stat").valueOr("");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    const char* at = stat.c_str() + close + 1;
    unsigned long long user = 0, system = 0;
    // Fields 14 and 15 (utime, stime), counted after the name.
    for (int field = 3; field < 14; ++field) {
        while (*at == ' ') ++at;
        while (*at != ' ' && *at != '\0') ++at;
    }
    std::sscanf(at, " %llu %llu", &user, &system);
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

/// Runs a host program as that user (root keeps its own rights; another user is taken on through
/// setpriv, without supplementary groups) with exactly this environment and returns its standard
/// output; none when it could not run.
std::optional<std::string> outputAs(uid_t uid, gid_t gid, const std::string& program, const std::vector<std::string>& arguments,
                                    const std::map<std::string, std::string>& environment) {
    platform::LaunchOptions options;
    options.executable = program;
    options.arguments = arguments;
    if (uid != 0) {
        options.executable = "/usr/bin/setpriv";
        options.arguments = {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid), "--clear-groups", program};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    }
    options.environment = environment;
    options.standardOutput = platform::StandardOutput::pipe();
    auto launched = [&] {
        fs::ScopedRootOverride hostView("/");
        return platform::ChildProcess::launch(options);
    }();
    if (!launched) return std::nullopt;
    auto output = platform::ChildProcess::readAll(launched->standardOutputPipe());
    launched->wait();
    return output;
}

/// Whether the doctor's document says it found the helper responding.
bool doctorFoundTheHelper(const std::string& output) {
    const auto document = nlohmann::json::parse(output, nullptr, false);
    if (!document.is_object() || !document.contains("checks")) return false;
    for (const auto& entry : document["checks"]) {
        if (entry.value("id", "") == "helper") return entry.value("severity", "") == "ok" && entry.value("detail", "") == "installed";
    }
    return false;
}

/// Processes of the flood or of the load, each running `body` until it is ended.
class Processes {
public:
    Processes(int count, uid_t uid, const std::function<void()>& body) {
        for (int i = 0; i < count; ++i) {
            const pid_t child = ::fork();
            if (child == 0) {
                if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(1);
                body();
                ::_exit(0);
            }
            check(child > 0, "fork");
            children_.push_back(child);
        }
    }
    ~Processes() {
        for (pid_t child : children_) ::kill(child, SIGKILL);
        for (pid_t child : children_) ::waitpid(child, nullptr, 0);
    }
    Processes(const Processes&) = delete;
    Processes& operator=(const Processes&) = delete;

private:
    std::vector<pid_t> children_;
};

/// The staged app installed in a temporary root, with the helper running.
struct Installed {
    std::string host = fs::makeTemporaryDirectory("pelko-flood.").value();
    fs::ScopedRootOverride root{host};
    std::string pelkoctl = host + "/Applications/Pelko.app/Contents/MacOS/pelkoctl";
    std::string socket = host + "/var/run/pelko/io.munvo.pelko.helper.sock";
    std::map<std::string, std::string> environment{{"PELKO_ROOT", host},
                                                   {"HOME", home},
                                                   {"TMPDIR", "/tmp"},
                                                   {"PATH", "/usr/bin:/bin"},
                                                   {platform::CodeSigningAnchor::environmentVariable, PELKO_DEVELOPMENT_PUBLIC_KEY},
                                                   {"PELKO_ADMINISTRATORS_GROUP", "nogroup"}};
    std::optional<platform::ChildProcess> helper;

    Installed() {
        check(::chmod(host.c_str(), 0755) == 0, "root mode");
        check(fs::createDirectory("/Applications", {.withIntermediateDirectories = true}).ok(), "/Applications");
        check(outputAs(0, 0, "/bin/cp", {"-a", PELKO_STAGED_APP, host + "/Applications/Pelko.app"}, {}).has_value() &&
                  fs::exists("/Applications/Pelko.app/Contents/MacOS/pelkoctl"),
              "install the staged app");
        const auto group = platform::signedProgramsGroup();
        check(group && ::chown(pelkoctl.c_str(), 0, *group) == 0 && ::chmod(pelkoctl.c_str(), 02755) == 0,
              "install pelkoctl raised");
        // The registration is a state file of the registering user's; both probing users share the
        // home, whose file is the administrator's.
        check(fs::createDirectory(home, {.withIntermediateDirectories = true}).ok(), "home");
        {
            ::setenv("HOME", home, 1);
            platform::ScopedCodeSigningAnchor anchor(
                platform::PublicKey::fromPEM(fs::readHostFile(PELKO_DEVELOPMENT_PUBLIC_KEY).value()));
            platform::ServiceRegistry registry({.appBundle = URL::folder("/Applications/Pelko.app")});
            check(registry.daemonService(HelperManager::daemonPlistName())->registerService().ok(), "register the helper");
        }
        check(outputAs(0, 0, "/bin/chown", {"-R", "65534:65534", host + home}, {}).has_value(), "the home's owner");
        platform::LaunchOptions options;
        options.executable = "/Applications/Pelko.app/Contents/Library/PrivilegedHelperTools/PelkoHelper";
        options.environment = environment;
        auto launched = platform::ChildProcess::launch(options);
        check(launched.ok(), "start the helper");
        helper.emplace(std::move(*launched));
        for (int wait = 0; wait < 500 && !fs::exists("/var/run/pelko/io.munvo.pelko.helper.sock", false); ++wait) ::usleep(10'000);
        check(fs::exists("/var/run/pelko/io.munvo.pelko.helper.sock", false), "the helper listens");
        // The helper reads the programs' code once; the probes then find it known.
        for (int ask = 0; ask < 5 && !doctor(0, 0); ++ask) {
        }
    }
    ~Installed() {
        if (helper) helper->stop({{SIGTERM, std::chrono::seconds(5)}, {SIGKILL, std::chrono::seconds(5)}});
        (void)fs::removeAll("/");
    }

    bool doctor(uid_t uid, gid_t gid) const {
        const auto output = outputAs(uid, gid, pelkoctl, {"doctor", "--json"}, environment);
        return output && doctorFoundTheHelper(*output);
    }
};

/// Connects to the socket and closes at once, again and again.
[[noreturn]] void connectAndClose(const std::string& path, std::atomic<std::uint64_t>* connections) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    for (;;) {
        const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (sock >= 0 && ::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            connections->fetch_add(1, std::memory_order_relaxed);
        }
        if (sock >= 0) ::close(sock);
    }
}

enum class Round { flood, load, quiet };

void probesDuring(benchmark::State& state, Round round) {
    if (::geteuid() != 0 || !platform::signedProgramsGroup()) return state.SkipWithError("needs root and the group pelko-signed");
    Installed installed;
    // A counter the flood's processes share with this one.
    auto* connections = static_cast<std::atomic<std::uint64_t>*>(
        ::mmap(nullptr, sizeof(std::atomic<std::uint64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    check(connections != MAP_FAILED, "shared counter");
    new (connections) std::atomic<std::uint64_t>(0);
    std::optional<Processes> others;
    if (round == Round::flood) {
        others.emplace(floodProcesses, flooder, [&] { connectAndClose(installed.socket, connections); });
    } else if (round == Round::load) {
        others.emplace(floodProcesses, flooder, [] {
            for (std::uint64_t spin = 0;; ++spin) benchmark::DoNotOptimize(spin);
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the flood at full strength
    int rootServed = 0, administratorServed = 0;
    double helperCores = 0, floodRate = 0;
    for (auto _ : state) {
        const auto startConnections = connections->load();
        const auto startCPU = cpuSecondsOf(installed.helper->pid());
        const auto start = Clock::now();
        for (int i = 0; i < probes; ++i) {
            rootServed += installed.doctor(0, 0) ? 1 : 0;
            administratorServed += installed.doctor(administrator, administratorGroup) ? 1 : 0;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        helperCores = (cpuSecondsOf(installed.helper->pid()) - startCPU) / seconds;
        floodRate = static_cast<double>(connections->load() - startConnections) / seconds;
    }
    others.reset();
    ::munmap(connections, sizeof(std::atomic<std::uint64_t>));
    state.counters["rootServed"] = rootServed;
    state.counters["adminServed"] = administratorServed;
    state.counters["helperCores"] = helperCores;
    state.counters["floodPerSecond"] = floodRate;
}

void BM_DoctorProbesUnderAConnectionFlood(benchmark::State& state) { probesDuring(state, Round::flood); }
BENCHMARK(BM_DoctorProbesUnderAConnectionFlood)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_DoctorProbesUnderTheSameLoadWithoutConnections(benchmark::State& state) { probesDuring(state, Round::load); }
BENCHMARK(BM_DoctorProbesUnderTheSameLoadWithoutConnections)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_DoctorProbesQuiet(benchmark::State& state) { probesDuring(state, Round::quiet); }
BENCHMARK(BM_DoctorProbesQuiet)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
