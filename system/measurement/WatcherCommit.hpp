// WatcherCommit: one batch of the storage dirty watcher, as the journal records it in one update.
#pragma once

#include "models/StorageCategoryID.hpp"

#include <optional>
#include <set>
#include <string>

namespace pelko {

struct WatcherCommit {
    /// The categories the batch marks dirty; the store drops `free`.
    std::set<StorageCategoryID> categories{};
    /// Events were lost or could not be classified: everything is measured again.
    bool requiresFullRefresh = false;
    /// The session's stream is running and caught up (needs a session identifier).
    bool markWatcherReady = false;
    /// Written beside every category the batch marks.
    std::string reason{};
    /// The start-up trust checkpoint this batch answers (needs a session that is ready).
    std::optional<std::string> startupTrustCheckpointRequestID{};

    bool operator==(const WatcherCommit&) const = default;
};

}  // namespace pelko
