// What the removal executor needs of the privileged helper: the client it talks through, the
// helper daemon's registration status, the helper-required texts and the permission-error test.
#pragma once

#include "models/PelkoHelperProtocol.hpp"
#include "platform/base/Error.hpp"
#include "platform/services/AppService.hpp"
#include "system/management/HelperClient.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko {

/// The parts of the helper's client the executor uses; one per executor, holding the connection.
class RemovalHelperClient {
public:
    virtual ~RemovalHelperClient() = default;
    /// Asks the helper for its version; `completion` runs exactly once, with the reply or with the
    /// client's own failure or time-out answer.
    virtual void helperInfo(double timeoutSeconds, PelkoHelperProtocol::HelperInfoReply completion) = 0;
    /// The helper's remote object, connecting when there is no connection; none when no
    /// connection can be made.
    virtual std::shared_ptr<PelkoHelperProtocol> helperProxy() = 0;
    /// Drops the connection, so that the next call makes a new one.
    virtual void invalidateConnection() = 0;
};

/// The production client: a HelperClient of its own, reaching the installed helper's socket.
class ConnectedHelperClient final : public RemovalHelperClient {
public:
    explicit ConnectedHelperClient(HelperClientOptions options = {}) : client_(std::move(options)) {}
    void helperInfo(double timeoutSeconds, PelkoHelperProtocol::HelperInfoReply completion) override {
        client_.helperInfo(timeoutSeconds, std::move(completion));
    }
    std::shared_ptr<PelkoHelperProtocol> helperProxy() override { return client_.helperProxy(); }
    void invalidateConnection() override { client_.invalidateConnection(); }

private:
    HelperClient client_;
};

/// The helper daemon's registration status, as the service-management layer reports it.
using HelperStatusProvider = std::function<platform::AppServiceStatus()>;
/// The production provider: the status of the helper's daemon in ServiceManagement::shared(),
/// asked afresh at each call.
platform::AppServiceStatus registeredHelperDaemonStatus();

/// Put, without a space, before a text that says an item needs the helper and the helper cannot
/// be used: it stops a plan, and the sanitizer removes it for display.
inline constexpr std::string_view helperRequiredMarker = "[pelko-helper-required]";

std::string helperRequiredTrashMessage(std::string_view path, std::optional<std::string> reason);
std::string helperRequiredDeleteMessage(std::string_view path, std::optional<std::string> reason);
/// The helper's three known reply texts in their localized form; others unchanged.
std::string localizedHelperReason(std::string_view reason);

/// Whether a local failure should go to the helper: EPERM, EACCES, EROFS (or the Cocoa read,
/// write and read-only-volume codes) anywhere down the chain of underlying errors.
bool isPermissionError(const platform::Error& error);

/// The text without a leading marker, trimmed; a text without the marker comes back unchanged.
std::string pelkoSanitizedRemovalFailureMessage(std::string_view text);
std::vector<std::string> pelkoSanitizedRemovalFailureMessages(const std::vector<std::string>& texts);

}  // namespace pelko
