// MarkerRootsDiscoveryCache: the process-wide memory of game marker discoveries (answers kept for
// 300 seconds, and the seeds handed in by the last complete precise partition walk), and the
// name and error rules of the discovery walk.
#pragma once

#include "core/storage/StorageCategoryRootContribution.hpp"
#include "platform/base/Error.hpp"
#include "platform/runtime/Clock.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace pelko {

/// Thread-safe; the lock is held only around single dictionary operations, never during a walk.
class MarkerRootsDiscoveryCache {
public:
    static constexpr double timeToLive = 300.0;  ///< seconds an answer stays fresh

    /// A cache on the given clock (tests pass a TestClock).
    explicit MarkerRootsDiscoveryCache(std::shared_ptr<platform::Clock> clock = platform::Clock::steady());

    /// The one cache of the process, on the real clock.
    static const std::shared_ptr<MarkerRootsDiscoveryCache>& shared();

    /// The seed of the key, whatever its age.
    std::optional<StorageCategoryRootsDiscoveryResult> seed(const std::string& key) const;
    /// The stored answer when it is less than 300 seconds old; a stale one is removed.
    std::optional<StorageCategoryRootsDiscoveryResult> freshEntry(const std::string& key);
    /// Stores an answer, stamped with the clock's time now.
    void store(const std::string& key, StorageCategoryRootsDiscoveryResult result);
    /// Sets the key's seed, replacing an earlier one.
    void setSeed(const std::string& key, StorageCategoryRootsDiscoveryResult result);
    /// Forgets the key's answer and seed.
    void remove(const std::string& key);

private:
    struct Entry {
        platform::Clock::TimePoint storedAt;
        StorageCategoryRootsDiscoveryResult result;
    };

    std::shared_ptr<platform::Clock> clock_;
    mutable std::mutex lock_;
    std::map<std::string, Entry> entries_;
    std::map<std::string, StorageCategoryRootsDiscoveryResult> generationSeeds_;
};

/// A lower-cased marker pattern against a lower-cased name: without "*" the two must be equal;
/// otherwise the name must begin with the text before the first "*" and end with the text after
/// it (each test skipped when its part is empty; the two may overlap; a second "*" is literal).
bool markerPatternMatches(std::string_view pattern, std::string_view name);

/// EACCES or EPERM, or the file-read permission error, here or in an underlying error.
bool isAccessDeniedWalkError(const platform::Error& error);
/// ENOENT, ESTALE or ENOTDIR, or the no-such-file error, here or in an underlying error.
bool isNotFoundWalkError(const platform::Error& error);

}  // namespace pelko
