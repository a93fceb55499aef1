/*
 * Keeps discovery results in two maps under one mutex. Timed entries are erased by freshEntry once
 * they reach 300 seconds on the injected clock; seeds last until they are replaced or removed. The
 * file also implements the marker name matcher and the two error classifiers used by the walk.
 * Both classifiers follow the chain of underlying errors, so a POSIX or Cocoa code wrapped in
 * another error still matches.
 */
#include "core/storage/MarkerRootsDiscoveryCache.hpp"

#include <cerrno>

#include "platform/base/Everlasting.hpp"
#include "platform/fs/Result.hpp"

namespace pelko {

namespace {

// Codes of the Cocoa error domain the walk may report.
constexpr long cocoaFileReadNoPermission = 257;
constexpr long cocoaFileNoSuchFile = 4;

template <class Test>
bool anyInChain(const platform::Error& error, Test test) {
    // Tests the error itself, then each underlying error until the pointer is null, stopping at
    // the first match.
    for (const platform::Error* e = &error; e != nullptr; e = e->underlying.get()) {
        if (test(*e)) return true;
    }
    return false;
}

}  // namespace

MarkerRootsDiscoveryCache::MarkerRootsDiscoveryCache(std::shared_ptr<platform::Clock> clock)
    : clock_(clock ? std::move(clock) : platform::Clock::steady()) {}

const std::shared_ptr<MarkerRootsDiscoveryCache>& MarkerRootsDiscoveryCache::shared() {
    // A function-local static is initialized once, on the first call, and this initialization is
    // thread-safe in C++. Every caller gets the same pointer.
    static const platform::Everlasting cache(std::make_shared<MarkerRootsDiscoveryCache>());
    return *cache;
}

std::optional<StorageCategoryRootsDiscoveryResult> MarkerRootsDiscoveryCache::seed(const std::string& key) const {
    std::lock_guard guard(lock_);
    const auto it = generationSeeds_.find(key);
    if (it == generationSeeds_.end()) return std::nullopt;
    return it->second;
}

std::optional<StorageCategoryRootsDiscoveryResult> MarkerRootsDiscoveryCache::freshEntry(const std::string& key) {
    // The clock is read before the lock is taken, so the lock covers only the map operation.
    const auto now = clock_->now();
    std::lock_guard guard(lock_);
    const auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    // The age must be strictly less than the time to live. At exactly 300 seconds the entry is
    // erased and none is returned.
    if (now - it->second.storedAt < platform::secondsToDuration(timeToLive)) return it->second.result;
    entries_.erase(it);
    return std::nullopt;
}

void MarkerRootsDiscoveryCache::store(const std::string& key, StorageCategoryRootsDiscoveryResult result) {
    const auto now = clock_->now();
    std::lock_guard guard(lock_);
    // Replacing an entry also restarts its age.
    entries_.insert_or_assign(key, Entry{now, std::move(result)});
}

void MarkerRootsDiscoveryCache::setSeed(const std::string& key, StorageCategoryRootsDiscoveryResult result) {
    std::lock_guard guard(lock_);
    generationSeeds_.insert_or_assign(key, std::move(result));
}

void MarkerRootsDiscoveryCache::remove(const std::string& key) {
    std::lock_guard guard(lock_);
    entries_.erase(key);
    generationSeeds_.erase(key);
}

bool markerPatternMatches(std::string_view pattern, std::string_view name) {
    // Trace for "save*.dat" against "save1.dat": the prefix "save" and the suffix ".dat" both
    // match, so the result is true. The two parts may overlap, so "ab*ba" matches "aba". A lone
    // "*" matches any name, including an empty one.
    const auto star = pattern.find('*');
    if (star == std::string_view::npos) return pattern == name;
    const auto before = pattern.substr(0, star);
    const auto after = pattern.substr(star + 1);
    if (!before.empty() && name.substr(0, before.size()) != before) return false;
    if (!after.empty() && (name.size() < after.size() || name.substr(name.size() - after.size()) != after)) return false;
    return true;
}

bool isAccessDeniedWalkError(const platform::Error& error) {
    return anyInChain(error, [](const platform::Error& e) {
        return e.isPosix(EACCES) || e.isPosix(EPERM) ||
               (e.domain == platform::Error::cocoaDomain && e.code == cocoaFileReadNoPermission);
    });
}

bool isNotFoundWalkError(const platform::Error& error) {
    return anyInChain(error, [](const platform::Error& e) {
        return (e.domain == platform::Error::posixDomain && fs::isVanishedError(static_cast<int>(e.code))) ||
               (e.domain == platform::Error::cocoaDomain && e.code == cocoaFileNoSuchFile);
    });
}

}  // namespace pelko
