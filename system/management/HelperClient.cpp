#include "system/management/HelperClient.hpp"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "models/PelkoIdentifiers.hpp"
#include "platform/codesign/CodeSigning.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "platform/runtime/Waiter.hpp"
#include "platform/text/Localized.hpp"
#include "platform/xpc/XPCConnection.hpp"

namespace pelko {

using platform::Error;
using platform::XPCMessage;
using platform::XPCValue;

namespace {

constexpr const char* connectionUnavailable = "Helper connection unavailable";
constexpr const char* infoTimeout = "Helper info timeout";

std::string notResponding() { return text::localized("PelkoHelper isn\u2019t responding."); }
std::string commandCancelled() { return text::localized("Command cancelled."); }

/// Every time limit is at least 0.1 s; one that is not a number counts as 0.1 s.
platform::Clock::Duration limit(double seconds) {
    return platform::secondsToDuration(std::isnan(seconds) ? 0.1 : std::max(seconds, 0.1));
}

void logHelperError(const Error& error) { std::fprintf(stderr, "PelkoHelper error: %s\n", error.description.c_str()); }

Error invalidReply() {
    Error e;
    e.domain = Error::cocoaDomain;
    e.code = platform::xpcConnectionInvalid;
    e.description = "The helper sent a reply that does not match the request.";
    return e;
}

std::optional<std::string> textAt(const XPCMessage& m, std::size_t i) { return m.stringAt(i); }
bool textOrNullAt(const XPCMessage& m, std::size_t i) { return m.stringAt(i) || m.isNullAt(i); }

/// Sends the protocol's operations through one connection; transport errors go to `onError`.
class HelperProxy final : public PelkoHelperProtocol {
public:
    HelperProxy(std::shared_ptr<platform::XPCConnection> connection, std::function<void(const Error&)> onError)
        : connection_(std::move(connection)), onError_(std::move(onError)) {}

    void bootoutLaunchdJob(const std::string& domain, const std::string& label, StatusReply reply) override {
        sendStatus(operations[0].selector, {domain, label}, std::move(reply));
    }
    void removeItem(const std::string& path, StatusReply reply) override {
        sendStatus(operations[1].selector, {path}, std::move(reply));
    }
    void trashItem(const std::string& path, std::int32_t userID, StatusReply reply) override {
        sendStatus(operations[2].selector, {path, std::int64_t{userID}}, std::move(reply));
    }
    void directorySize(const std::string& path, DirectorySizeReply reply) override {
        send(operations[3].selector, {path}, [reply = std::move(reply)](const XPCMessage& m) {
            auto ok = m.boolAt(0);
            auto allocated = m.integerAt(1);
            auto logical = m.integerAt(2);
            if (!ok || !allocated || !logical || !textOrNullAt(m, 3) || m.values.size() != 4) return false;
            reply(*ok, *allocated, *logical, textAt(m, 3));
            return true;
        });
    }
    void directoryAllocatedSize(const std::string& path, const std::vector<std::string>& excludingNames,
                                AllocatedSizeReply reply) override {
        send(operations[4].selector, {path, excludingNames}, [reply = std::move(reply)](const XPCMessage& m) {
            auto ok = m.boolAt(0);
            auto allocated = m.integerAt(1);
            if (!ok || !allocated || !textOrNullAt(m, 2) || m.values.size() != 3) return false;
            reply(*ok, *allocated, textAt(m, 2));
            return true;
        });
    }
    bool supportsHelperInfo() const override { return true; }
    void helperInfo(HelperInfoReply reply) override {
        send(operations[5].selector, {}, [reply = std::move(reply)](const XPCMessage& m) {
            auto ok = m.boolAt(0);
            if (!ok || !textOrNullAt(m, 1) || !textOrNullAt(m, 2) || !textOrNullAt(m, 3) || m.values.size() != 4) {
                return false;
            }
            reply(*ok, textAt(m, 1), textAt(m, 2), textAt(m, 3));
            return true;
        });
    }

private:
    void sendStatus(std::string_view selector, std::vector<XPCValue> arguments, StatusReply reply) {
        send(selector, std::move(arguments), [reply = std::move(reply)](const XPCMessage& m) {
            auto ok = m.boolAt(0);
            if (!ok || !textOrNullAt(m, 1) || m.values.size() != 2) return false;
            reply(*ok, textAt(m, 1));
            return true;
        });
    }
    /// `decode` hands the reply on and says whether it had the protocol's shape.
    void send(std::string_view selector, std::vector<XPCValue> arguments, std::function<bool(const XPCMessage&)> decode) {
        auto onError = onError_;
        connection_->send(
            std::string(selector), std::move(arguments),
            [decode = std::move(decode), onError](const XPCMessage& m) {
                if (m.selector.empty() || !decode(m)) onError(invalidReply());
            },
            onError);
    }

    std::shared_ptr<platform::XPCConnection> connection_;
    std::function<void(const Error&)> onError_;
};

/// The first finish calls the completion, under the lock; later ones do nothing. Says whether it
/// was the first.
template <class... Args>
class Responder {
public:
    explicit Responder(std::function<void(Args...)> completion) : completion_(std::move(completion)) {}
    bool finish(Args... args) {
        std::lock_guard lock(mutex_);
        if (didFinish_) return false;
        didFinish_ = true;
        completion_(std::move(args)...);
        completion_ = nullptr;
        return true;
    }

private:
    std::mutex mutex_;
    bool didFinish_ = false;
    std::function<void(Args...)> completion_;
};

}  // namespace

struct HelperClient::State {
    HelperClientOptions options;
    std::mutex mutex;
    std::shared_ptr<platform::XPCConnection> connection;
    std::unique_ptr<platform::SerialQueue> timers;

    /// The cached connection, made when there is none; none when no connection could be made.
    /// No lock is held while connecting: a cancel or another caller never waits for it.
    std::shared_ptr<platform::XPCConnection> ensureConnection() {
        {
            std::lock_guard lock(mutex);
            if (connection) return connection;
        }
        platform::XPCConnectionOptions o;
        o.serviceName = std::string(PelkoIdentifiers::helperMachService);
        o.socketFolder = options.socketFolder;
        o.serviceRequirement = options.serviceRequirement;
        if (!o.serviceRequirement) {
            o.serviceRequirement = [](const platform::XPCPeer& peer) {
                return isGenuineHelper(peer, platform::CodeSigning::production());
            };
        }
        auto made = platform::XPCConnection::connect(std::move(o));
        if (!made) return nullptr;
        std::shared_ptr<platform::XPCConnection> spare;
        std::shared_ptr<platform::XPCConnection> kept;
        {
            std::lock_guard lock(mutex);
            // Another caller may have connected meanwhile: one connection is kept.
            if (!connection) connection = *made;
            else spare = *made;
            kept = connection;
        }
        if (spare) spare->invalidate();
        return kept;
    }

    void invalidate() {
        std::shared_ptr<platform::XPCConnection> dropped;
        {
            std::lock_guard lock(mutex);
            dropped.swap(connection);
        }
        if (dropped) dropped->invalidate();
    }

    /// A call gave up on `used` (its time limit passed, or its caller was cancelled): the
    /// connection is dropped, so the helper begins nothing the call sent after that (it looks for
    /// its client as it reads a request and again just before it removes, trashes or boots out
    /// anything), though it finishes what it has begun; the next call connects anew. Every waiting
    /// form but helperInfo's gives up here: the information asks for nothing to be done.
    void giveUp(const std::shared_ptr<platform::XPCConnection>& used) {
        {
            std::lock_guard lock(mutex);
            if (connection == used) connection.reset();
        }
        used->invalidate();
    }

    platform::SerialQueue& timerQueue() {
        std::lock_guard lock(mutex);
        if (!timers) timers = std::make_unique<platform::SerialQueue>("io.munvo.pelko.helper-client.timeouts", options.clock);
        return *timers;
    }

    /// The client's end: its connection is invalidated, so every request still pending fails
    /// (each waiting form's and helperInfo's answered once), and its timers are stopped and waited
    /// for: nothing of the client runs on after it.
    void close() {
        invalidate();
        std::unique_ptr<platform::SerialQueue> stopped;
        {
            std::lock_guard lock(mutex);
            stopped.swap(timers);
        }
    }
};

bool isGenuineHelper(const platform::XPCPeer& peer, platform::CodeSigning& signing) {
    if (peer.uid != 0) return false;
    auto code = signing.guestCodeOfTrustedUser(peer.pid, peer.pidfdValue());
    return code && code->identifier == PelkoIdentifiers::helperIdentifier && code->anchorTrusted &&
           code->teamIdentifier == PelkoIdentifiers::teamIdentifier;
}

HelperClient::HelperClient(HelperClientOptions options) : state_(std::make_shared<State>()) {
    state_->options = std::move(options);
    if (!state_->options.clock) state_->options.clock = platform::Clock::steady();
}

HelperClient::~HelperClient() { state_->close(); }

void HelperClient::invalidateConnection() { state_->invalidate(); }

std::shared_ptr<PelkoHelperProtocol> HelperClient::helperProxy() {
    auto connection = state_->ensureConnection();
    if (!connection) return nullptr;
    return std::make_shared<HelperProxy>(std::move(connection), logHelperError);
}

void HelperClient::bootoutLaunchd(const std::string& domain, const std::string& label, BoolCompletion completion) {
    auto proxy = helperProxy();
    if (!proxy) return completion(false, std::string(connectionUnavailable));
    proxy->bootoutLaunchdJob(domain, label, std::move(completion));
}

void HelperClient::removeItem(const std::string& path, BoolCompletion completion) {
    auto proxy = helperProxy();
    if (!proxy) return completion(false, std::string(connectionUnavailable));
    proxy->removeItem(path, std::move(completion));
}

void HelperClient::trashItem(const std::string& path, std::int32_t userID, BoolCompletion completion) {
    auto proxy = helperProxy();
    if (!proxy) return completion(false, std::string(connectionUnavailable));
    proxy->trashItem(path, userID, std::move(completion));
}

namespace {

/// Asks for the size on `connection`; transport errors are only logged.
void askDirectorySize(const std::shared_ptr<platform::XPCConnection>& connection, const std::string& path,
                      HelperClient::DirectorySizeCompletion completion) {
    HelperProxy(connection, logHelperError)
        .directorySize(path, [completion = std::move(completion)](bool ok, std::int64_t allocated, std::int64_t logical,
                                                                  std::optional<std::string> message) {
            // A failed reply's zeros are no size.
            completion(ok, ok ? std::optional<SizeInfo>(SizeInfo{allocated, logical}) : std::nullopt,
                       std::move(message));
        });
}

/// Asks for the allocated size on `connection`; the completion runs once, with the reply or the
/// transport error.
void askAllocatedSize(const std::shared_ptr<platform::XPCConnection>& connection, const std::string& path,
                      const std::vector<std::string>& excludingNames, HelperClient::AllocatedSizeCompletion completion) {
    auto responder = std::make_shared<Responder<bool, std::optional<std::int64_t>, std::optional<std::string>>>(
        std::move(completion));
    HelperProxy proxy(connection, [responder](const Error& e) { responder->finish(false, std::nullopt, e.description); });
    proxy.directoryAllocatedSize(path, excludingNames,
                                 [responder](bool ok, std::int64_t allocated, std::optional<std::string> message) {
                                     responder->finish(ok, ok ? std::optional<std::int64_t>(allocated) : std::nullopt,
                                                       std::move(message));
                                 });
}

}  // namespace

void HelperClient::directorySize(const std::string& path, DirectorySizeCompletion completion) {
    auto connection = state_->ensureConnection();
    if (!connection) return completion(false, std::nullopt, std::string(connectionUnavailable));
    askDirectorySize(connection, path, std::move(completion));
}

void HelperClient::directoryAllocatedSize(const std::string& path, const std::vector<std::string>& excludingNames,
                                          AllocatedSizeCompletion completion) {
    auto connection = state_->ensureConnection();
    if (!connection) return completion(false, std::nullopt, std::string(connectionUnavailable));
    askAllocatedSize(connection, path, excludingNames, std::move(completion));
}

void HelperClient::helperInfo(double timeout, HelperInfoCompletion completion) {
    // The time limit covers connecting too.
    const auto started = state_->options.clock->now();
    auto connection = state_->ensureConnection();
    if (!connection) return completion(false, std::nullopt, std::nullopt, std::string(connectionUnavailable));
    auto responder = std::make_shared<
        Responder<bool, std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>>(
        std::move(completion));
    // The time-out holds neither the client nor its connection: the client's end fails the
    // request, which answers it, and stops the timer. It keeps the connection: the information
    // asks for nothing to be done, so a late answer does no harm, and the caller decides whether
    // to drop it.
    const auto spent = state_->options.clock->now() - started;
    state_->timerQueue().asyncAfter(std::max(limit(timeout) - spent, platform::Clock::Duration::zero()), [responder] {
        responder->finish(false, std::nullopt, std::nullopt, std::string(infoTimeout));
    });
    HelperProxy proxy(connection,
                      [responder](const Error& e) { responder->finish(false, std::nullopt, std::nullopt, e.description); });
    proxy.helperInfo([responder](bool ok, std::optional<std::string> version, std::optional<std::string> build,
                                 std::optional<std::string> message) {
        responder->finish(ok, std::move(version), std::move(build), std::move(message));
    });
}

namespace {

/// An answer of a waiting form and whether the call gave up (time-out, cancellation).
template <class R>
struct Waited {
    R result;
    bool gaveUp = false;
};

/// A waiting form's failed answer, saying why.
template <class R>
R failed(std::string message) {
    R result;
    result.message = std::move(message);
    return result;
}

/// Sends through `start` on the client's connection and waits for the answer, the time limit
/// ("PelkoHelper isn’t responding.") or, when `cancellable`, the caller's cancellation ("Command
/// cancelled."); a call that gives up drops the connection it used.
template <class R, class Start>
R waitForAnswer(HelperClient::State& state, double timeout, bool cancellable, Start start) {
    const auto& clock = state.options.clock;
    auto waiter = platform::Waiter<Waited<R>>::make(clock);
    // The time limit covers connecting too.
    const auto deadline = clock->now() + limit(timeout);
    auto connection = state.ensureConnection();
    if (!connection) return failed<R>(connectionUnavailable);
    auto token = cancellable ? platform::currentCancellationToken() : platform::CancellationToken();
    auto callback = token.addCallback(
        [waiter, cancelled = failed<R>(commandCancelled())] { waiter->finish({cancelled, true}); });
    start(connection, [waiter](R result) { waiter->finish({std::move(result), false}); });
    auto answer = waiter->wait(std::max(deadline - clock->now(), platform::Clock::Duration::zero()));
    token.removeCallback(callback);
    Waited<R> outcome = answer ? *answer : Waited<R>{failed<R>(notResponding()), true};
    if (outcome.gaveUp) state.giveUp(connection);
    return outcome.result;
}

/// A boolean request, waited for: a cancelled caller still waits for the reply or the time limit.
template <class Send>
HelperClient::BoolResult waitForBool(HelperClient::State& state, double timeout, Send send) {
    return waitForAnswer<HelperClient::BoolResult>(
        state, timeout, false, [&](const std::shared_ptr<platform::XPCConnection>& connection, auto finish) {
            // Transport errors are only logged: the time limit answers.
            HelperProxy proxy(connection, logHelperError);
            send(proxy, [finish](bool ok, std::optional<std::string> message) { finish({ok, std::move(message)}); });
        });
}

}  // namespace

HelperClient::BoolResult HelperClient::bootoutLaunchd(const std::string& domain, const std::string& label, double timeout) {
    return waitForBool(*state_, timeout, [&](PelkoHelperProtocol& proxy, auto reply) {
        proxy.bootoutLaunchdJob(domain, label, reply);
    });
}

HelperClient::BoolResult HelperClient::removeItem(const std::string& path, double timeout) {
    return waitForBool(*state_, timeout, [&](PelkoHelperProtocol& proxy, auto reply) { proxy.removeItem(path, reply); });
}

HelperClient::BoolResult HelperClient::trashItem(const std::string& path, std::int32_t userID, double timeout) {
    return waitForBool(*state_, timeout,
                       [&](PelkoHelperProtocol& proxy, auto reply) { proxy.trashItem(path, userID, reply); });
}

HelperClient::DirectorySizeResult HelperClient::directorySize(const std::string& path, double timeout) {
    return waitForAnswer<DirectorySizeResult>(
        *state_, timeout, true, [&](const std::shared_ptr<platform::XPCConnection>& connection, auto finish) {
            // Transport errors are only logged here: the time limit answers.
            askDirectorySize(connection, path,
                             [finish](bool ok, std::optional<SizeInfo> size, std::optional<std::string> message) {
                                 finish({ok, std::move(size), std::move(message)});
                             });
        });
}

HelperClient::AllocatedSizeResult HelperClient::directoryAllocatedSize(const std::string& path,
                                                                       const std::vector<std::string>& excludingNames,
                                                                       double timeout) {
    return waitForAnswer<AllocatedSizeResult>(
        *state_, timeout, true, [&](const std::shared_ptr<platform::XPCConnection>& connection, auto finish) {
            askAllocatedSize(connection, path, excludingNames,
                             [finish](bool ok, std::optional<std::int64_t> bytes, std::optional<std::string> message) {
                                 finish({ok, bytes, std::move(message)});
                             });
        });
}

HelperClient::HelperInfoResult HelperClient::helperInfo(double timeout) {
    auto waiter = platform::Waiter<HelperInfoResult>::make(state_->options.clock);
    helperInfo(timeout, [waiter](bool ok, std::optional<std::string> version, std::optional<std::string> build,
                                 std::optional<std::string> message) {
        waiter->finish({ok, std::move(version), std::move(build), std::move(message)});
    });
    // The completion always comes, at the latest from the time-out; the margin only guards a
    // clock that is never advanced.
    auto answer = waiter->wait(limit(timeout) + std::chrono::hours(1));
    return answer ? *answer : HelperInfoResult{false, std::nullopt, std::nullopt, std::string(infoTimeout)};
}

}  // namespace pelko
