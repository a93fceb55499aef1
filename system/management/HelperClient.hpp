// HelperClient: the one way a process reaches the privileged helper: a lazily made connection,
// every protocol operation in a completion form and in a waiting form with a time limit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/PelkoHelperProtocol.hpp"
#include "models/SizeInfo.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/xpc/XPCListener.hpp"
#include "platform/xpc/XPCPeer.hpp"

namespace pelko::platform {
class CodeSigning;
}

namespace pelko {

struct HelperClientOptions {
    /// Where the helper's socket lives (Mac path); tests point it at a temporary root's.
    std::string socketFolder = platform::defaultXPCSocketFolder;
    /// What the helper's process must be; none: helperRequirement() with production code signing.
    std::function<bool(const platform::XPCPeer&)> serviceRequirement = nullptr;
    /// The clock of every time limit.
    std::shared_ptr<platform::Clock> clock = platform::Clock::steady();
};

/// A successful helper has this process: root, running code signed as the helper by the anchor
/// and the maker's team.
bool isGenuineHelper(const platform::XPCPeer& peer, platform::CodeSigning& signing);

class HelperClient {
public:
    struct BoolResult {
        bool success = false;
        std::optional<std::string> message;
        bool operator==(const BoolResult&) const = default;
    };
    struct DirectorySizeResult {
        bool success = false;
        std::optional<SizeInfo> size;
        std::optional<std::string> message;
        bool operator==(const DirectorySizeResult&) const = default;
    };
    struct AllocatedSizeResult {
        bool success = false;
        std::optional<std::int64_t> allocatedBytes;
        std::optional<std::string> message;
        bool operator==(const AllocatedSizeResult&) const = default;
    };
    struct HelperInfoResult {
        bool success = false;
        std::optional<std::string> version;
        std::optional<std::string> build;
        std::optional<std::string> message;
        bool operator==(const HelperInfoResult&) const = default;
    };
    using BoolCompletion = std::function<void(bool, std::optional<std::string>)>;
    using DirectorySizeCompletion = std::function<void(bool, std::optional<SizeInfo>, std::optional<std::string>)>;
    using AllocatedSizeCompletion = std::function<void(bool, std::optional<std::int64_t>, std::optional<std::string>)>;
    using HelperInfoCompletion =
        std::function<void(bool, std::optional<std::string>, std::optional<std::string>, std::optional<std::string>)>;

    explicit HelperClient(HelperClientOptions options = {});
    /// Invalidates the connection (its pending requests then fail as transport errors, so every
    /// waiting form and helperInfo still pending is answered once) and stops its timers: nothing
    /// of the client runs on after it.
    ~HelperClient();
    HelperClient(const HelperClient&) = delete;
    HelperClient& operator=(const HelperClient&) = delete;

    /// Invalidates and forgets the cached connection, if any.
    void invalidateConnection();
    /// The remote proxy, or none when no connection could be made. Transport errors of requests
    /// sent through it are only logged: their replies never come.
    std::shared_ptr<PelkoHelperProtocol> helperProxy();

    // Completion forms: "Helper connection unavailable" runs on the caller's thread before the
    // call returns; replies arrive on the connection's thread. No time limit.
    void bootoutLaunchd(const std::string& domain, const std::string& label, BoolCompletion completion);
    void removeItem(const std::string& path, BoolCompletion completion);
    void trashItem(const std::string& path, std::int32_t userID, BoolCompletion completion);
    void directorySize(const std::string& path, DirectorySizeCompletion completion);
    /// Also answers a transport error, once.
    void directoryAllocatedSize(const std::string& path, const std::vector<std::string>& excludingNames,
                                AllocatedSizeCompletion completion);
    /// Called exactly once: the reply, the transport error, "Helper info timeout" after
    /// max(timeout, 0.1) s (the connection is kept), or "Helper connection unavailable".
    void helperInfo(double timeout, HelperInfoCompletion completion);
    void helperInfo(HelperInfoCompletion completion) { helperInfo(1.0, std::move(completion)); }

    // Waiting forms: each returns exactly one answer, at the latest after max(timeout, 0.1) s
    // ("PelkoHelper isn’t responding."). The size forms also end when the calling task is
    // cancelled ("Command cancelled."). A call that gives up (time-out, cancellation) drops the
    // connection it used: the helper never begins what it asked for after that, but finishes what
    // it has begun (a removal half done is worse), so such an answer does not mean nothing was done.
    // helperInfo answers as its completion form does, and keeps the connection.
    BoolResult bootoutLaunchd(const std::string& domain, const std::string& label, double timeout);
    BoolResult removeItem(const std::string& path, double timeout);
    BoolResult trashItem(const std::string& path, std::int32_t userID, double timeout);
    DirectorySizeResult directorySize(const std::string& path, double timeout);
    AllocatedSizeResult directoryAllocatedSize(const std::string& path, const std::vector<std::string>& excludingNames,
                                               double timeout);
    HelperInfoResult helperInfo(double timeout);
    HelperInfoResult helperInfo() { return helperInfo(1.0); }

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace pelko
