// Entry points for the documents other processes and earlier runs leave: quarantine manifests,
// the protected-items payload, the storage journal, the suppression message and the storage
// signatures.
#include <chrono>
#include <optional>

#include "core/storage/StorageSignatureRegistry.hpp"
#include "fuzz/FuzzEntry.hpp"
#include "models/QuarantineManifest.hpp"
#include "platform/fs/Path.hpp"
#include "platform/json/Coding.hpp"
#include "platform/json/DecodingError.hpp"
#include "platform/notify/DistributedNotificationCenter.hpp"
#include "system/management/PelkoAgentSuppressionBus.hpp"
#include "system/measurement/PelkoStorageDirtyState.hpp"
#include "system/removal/ProtectedItemsStore.hpp"

using namespace pelko;
using fuzz::require;

namespace {

/// A JSON document of T that decodes encodes and decodes to the same value.
template <class T>
void roundTrips(std::string_view bytes, const char* what) {
    std::optional<T> value;
    try {
        value = json::decode<T>(bytes);
    } catch (const json::DecodingError&) {
        return;
    }
    require(json::decode<T>(json::encode(*value)) == *value, what);
}

}  // namespace

PELKO_FUZZ_ENTRY(QuarantineManifest) { roundTrips<pelko::QuarantineManifest>(bytes, "a manifest reads back as written"); }

PELKO_FUZZ_ENTRY(StorageSignatures) {
    roundTrips<StorageSignatureRegistry>(bytes, "the signatures read back as written");
}

PELKO_FUZZ_ENTRY(ProtectedItems) {
    auto rules = ProtectedItemsStore::decodePayload(bytes);
    if (!rules) return;
    auto again = ProtectedItemsStore::decodePayload(ProtectedItemsStore::encodePayload(*rules));
    require(again.has_value() && *again == *rules, "the protected items read back as written");
}

PELKO_FUZZ_ENTRY(StorageJournal) {
    std::optional<PelkoStorageDirtyState> state;
    try {
        state = PelkoStorageDirtyState::fromJSONText(bytes);
    } catch (const json::DecodingError&) {
        return;
    }
    require(PelkoStorageDirtyState::fromJSONText(state->jsonText()) == *state, "the journal reads back as written");
}

// Any process may post the suppression message: what it decodes to names only absolute,
// standardized paths and ends no later than a poster may ask.
PELKO_FUZZ_ENTRY(SuppressionMessage) {
    auto notification = platform::DistributedNotificationCenter::decode(bytes);
    if (!notification) return;
    notification->name = std::string(PelkoAgentSuppressionBus::notificationName);
    const auto now = std::chrono::system_clock::time_point{} + std::chrono::seconds(1'700'000'000);
    auto payload = PelkoAgentSuppressionBus::decode(*notification, now);
    if (!payload) return;
    for (const auto& path : payload->canonicalPaths) {
        require(!path.empty() && path.front() == '/' && fs::standardizePath(path) == path, "a decoded path is canonical");
    }
    for (const auto& name : payload->normalizedAppNames) require(!name.empty(), "a decoded name is not empty");
    require(payload->expiresAt <= now + std::chrono::seconds(120), "no message suppresses for longer than a poster may ask");
}
