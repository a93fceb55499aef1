// What the helper's peer check costs per connection, as its listener makes it for each one (the
// client requirement asked before any content is read, within the check's deadline): 1,000
// checks of one running signed peer (its executable is hashed once and then known by its file's
// identity; its mapped libraries are looked at each time), 1,000 checks of one running unsigned
// 100 MB executable (no signature record, so nothing is read), 1,000 checks of a flood's peer (a
// 1000 MB executable signed by a key of its own, refused before any of it is read), and, for
// scale, the one read and hash of a signed 100 MB executable the first time it connects; and the
// whole check of a signed peer installed raised (also its start, tracer, state and namespaces),
// which needs root and the group pelko-signed. The counter "reads" is how many files were read and
// hashed in all.
#include "platform/codesign/CodeSigning.hpp"
#include "platform/codesign/Requirement.hpp"
#include "platform/codesign/SecureStart.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/HostFiles.hpp"
#include "platform/fs/Root.hpp"
#include "platform/process/ChildProcess.hpp"

#include "bench/support/GeneratedTree.hpp"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace pelko;
using bench::check;

constexpr const char* peerBundle = "/Applications/Peer.app";
constexpr std::uint64_t largeSize = 100ull * 1024 * 1024;
constexpr std::uint64_t floodSize = 1000ull * 1024 * 1024;

/// The helper's client requirement.
const platform::Requirement& clientRequirement() {
    static const auto requirement = platform::Requirement::parse(
        "anchor apple generic and certificate leaf[subject.OU] = \"P3LK0TEAM7\" and (identifier \"io.munvo.pelko\" or "
        "identifier \"io.munvo.pelko.agent\" or identifier \"pelkoctl\")").value();
    return requirement;
}

/// The check the helper makes of a connecting peer.
fs::Result<platform::SigningInformation> peerCheck(pid_t pid) {
    const auto& requirement = clientRequirement();
    return platform::CodeSigning::production().checkGuestCode(
        pid, -1,
        {.admits = [&](const platform::SigningInformation& code) { return requirement.isSatisfiedBy(code); },
         .deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500)});
}

/// A temporary root with a signing key that is the trusted anchor while it lives.
struct SigningRoot {
    std::string host = fs::makeTemporaryDirectory("pelko-bench.").value();
    fs::ScopedRootOverride root{host};
    platform::SigningKey key = platform::SigningKey::generate();
    platform::ScopedCodeSigningAnchor anchor{key.publicKey()};

    ~SigningRoot() { (void)fs::removeAll("/"); }

    /// A copy of a real program (a script would run as its interpreter), padded sparsely to `size`
    /// bytes and signed when asked (by `signer`, else the anchor's key); its Mac path.
    std::string program(const std::string& name, std::uint64_t size, bool sign,
                        const platform::SigningKey* signer = nullptr) {
        const std::string path = std::string(peerBundle) + "/Contents/MacOS/" + name;
        const std::string image = fs::readHostFile("/bin/sleep").value();
        check(fs::createDirectory(std::string(peerBundle) + "/Contents/MacOS", {.withIntermediateDirectories = true}).ok(),
              "bundle");
        check(fs::writeFile(path, image, {.atomic = false, .mode = 0755}).ok(), "write " + path);
        if (image.size() < size) check(::truncate(fs::hostPath(path).c_str(), static_cast<off_t>(size)) == 0, "pad " + path);
        if (sign) check(platform::signCode(path, "pelkoctl", "P3LK0TEAM7", signer ? *signer : key).ok(), "sign " + path);
        return path;
    }

    /// The program running (it sleeps), until the result goes.
    std::shared_ptr<platform::ChildProcess> run(const std::string& path) {
        platform::LaunchOptions options;
        options.executable = path;
        options.arguments = {"600"};
        auto launched = platform::ChildProcess::launch(options);
        check(launched.ok(), "launch " + path);
        auto child = std::shared_ptr<platform::ChildProcess>(new platform::ChildProcess(std::move(*launched)),
                                                             [](platform::ChildProcess* c) {
                                                                 c->stop({{SIGKILL, std::chrono::seconds(5)}});
                                                                 delete c;
                                                             });
        // posix_spawn returns once the child runs the program: it is the peer from here on.
        return child;
    }
};

void checks(benchmark::State& state, std::uint64_t size, bool sign, bool expectSigned, bool ownKey = false) {
    SigningRoot root;
    const auto own = platform::SigningKey::generate();
    auto peer = root.run(root.program("pelkoctl", size, sign, ownKey ? &own : nullptr));
    const auto before = platform::OnDiskCodeSigning::executableReads();
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            auto code = peerCheck(peer->pid());
            check(code.ok() == expectSigned, "the peer's signature");
            benchmark::DoNotOptimize(code);
        }
    }
    state.counters["reads"] = static_cast<double>(platform::OnDiskCodeSigning::executableReads() - before);
}

void BM_SignedPeer1000Connections(benchmark::State& state) { checks(state, 0, true, true); }
BENCHMARK(BM_SignedPeer1000Connections)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Unsigned100MBPeer1000Connections(benchmark::State& state) { checks(state, largeSize, false, false); }
BENCHMARK(BM_Unsigned100MBPeer1000Connections)->Unit(benchmark::kMillisecond)->UseRealTime();

// A peer of the hashing flood: 1000 MB signed by a key of its own.
void BM_Flood1000MBOwnKeyPeer1000Connections(benchmark::State& state) { checks(state, floodSize, true, false, true); }
BENCHMARK(BM_Flood1000MBOwnKeyPeer1000Connections)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole check of a signed peer installed set-group-ID to the signed programs' group.
void BM_RaisedSignedPeer1000WholeChecks(benchmark::State& state) {
    const auto group = platform::signedProgramsGroup();
    if (!group || ::geteuid() != 0) return state.SkipWithError("needs root and the group pelko-signed");
    SigningRoot root;
    const auto path = root.program("pelkoctl", 0, true);
    const auto host = fs::hostPath(path);
    check(::chown(host.c_str(), 0, *group) == 0 && ::chmod(host.c_str(), 02755) == 0, "raise " + path);
    auto peer = root.run(path);
    // posix_spawn may return while the kernel still completes the exec (its auxiliary vector).
    for (int wait = 0; wait < 500 && !platform::checkRaisedStart(peer->pid()); ++wait) ::usleep(10'000);
    const auto before = platform::OnDiskCodeSigning::executableReads();
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            auto alone = platform::checkLeftAlone(peer->pid());
            auto raised = platform::checkRaisedStart(peer->pid());
            auto code = peerCheck(peer->pid());
            check(alone.ok() && raised.ok() && code.ok(),
                  "the raised peer: " + (!alone ? alone.error().description
                                         : !raised ? raised.error().description
                                         : !code ? code.error().description
                                                 : std::string()));
        }
    }
    state.counters["reads"] = static_cast<double>(platform::OnDiskCodeSigning::executableReads() - before);
}
BENCHMARK(BM_RaisedSignedPeer1000WholeChecks)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first connection of a new signed 100 MB executable: the one read it costs.
void BM_Signed100MBPeerFirstConnection(benchmark::State& state) {
    SigningRoot root;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto peer = root.run(root.program("pelkoctl" + std::to_string(n++), largeSize, true));
        state.ResumeTiming();
        check(peerCheck(peer->pid()).ok(), "the signed peer");
        state.PauseTiming();
        peer.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Signed100MBPeerFirstConnection)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
