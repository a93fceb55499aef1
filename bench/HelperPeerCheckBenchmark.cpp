// What the helper's peer check costs per connection, as its listener makes it for each one: 1,000
// checks of one running signed peer (its executable is hashed once and then known by its file's
// identity; its mapped libraries are looked at each time), 1,000 checks of one running unsigned
// 100 MB executable (no signature record, so nothing is read), and, for scale, the one read and
// hash of a signed 100 MB executable the first time it connects. The counter "reads" is how many
// files were read and hashed in all.
#include "platform/codesign/CodeSigning.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/HostFiles.hpp"
#include "platform/fs/Root.hpp"
#include "platform/process/ChildProcess.hpp"

#include "bench/support/GeneratedTree.hpp"

#include <benchmark/benchmark.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace pelko;
using bench::check;

constexpr const char* peerBundle = "/Applications/Peer.app";
constexpr std::uint64_t largeSize = 100ull * 1024 * 1024;

/// A temporary root with a signing key that is the trusted anchor while it lives.
struct SigningRoot {
    std::string host = fs::makeTemporaryDirectory("pelko-bench.").value();
    fs::ScopedRootOverride root{host};
    platform::SigningKey key = platform::SigningKey::generate();
    platform::ScopedCodeSigningAnchor anchor{key.publicKey()};

    ~SigningRoot() { (void)fs::removeAll("/"); }

    /// A copy of a real program (a script would run as its interpreter), padded to `size` bytes
    /// and signed when asked; its Mac path.
    std::string program(const std::string& name, std::uint64_t size, bool sign) {
        const std::string path = std::string(peerBundle) + "/Contents/MacOS/" + name;
        std::string image = fs::readHostFile("/bin/sleep").value();
        if (image.size() < size) image.resize(size, '\0');
        check(fs::createDirectory(std::string(peerBundle) + "/Contents/MacOS", {.withIntermediateDirectories = true}).ok(),
              "bundle");
        check(fs::writeFile(path, image, {.atomic = false, .mode = 0755}).ok(), "write " + path);
        if (sign) check(platform::signCode(path, "pelkoctl", "P3LK0TEAM7", key).ok(), "sign " + path);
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

void checks(benchmark::State& state, std::uint64_t size, bool sign, bool expectSigned) {
    SigningRoot root;
    auto peer = root.run(root.program("pelkoctl", size, sign));
    auto& signing = platform::CodeSigning::production();
    const auto before = platform::OnDiskCodeSigning::executableReads();
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            auto code = signing.guestCode(peer->pid());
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

// The first connection of a new signed 100 MB executable: the one read it costs.
void BM_Signed100MBPeerFirstConnection(benchmark::State& state) {
    SigningRoot root;
    auto& signing = platform::CodeSigning::production();
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto peer = root.run(root.program("pelkoctl" + std::to_string(n++), largeSize, true));
        state.ResumeTiming();
        check(signing.guestCode(peer->pid()).ok(), "the signed peer");
        state.PauseTiming();
        peer.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Signed100MBPeerFirstConnection)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
