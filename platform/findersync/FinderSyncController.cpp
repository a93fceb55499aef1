/*
 * Holds, for the whole process, the folders a file manager extension serves and the host's current
 * selection. Each getter copies and each setter replaces the whole value under one mutex.
 */
#include "platform/findersync/FinderSyncController.hpp"

#include "platform/base/Everlasting.hpp"

namespace pelko::platform {

FinderSyncController& FinderSyncController::defaultController() {
    // The function-local static is built on the first call, and C++ makes that initialization
    // thread-safe.
    static Everlasting<FinderSyncController> controller;
    return *controller;
}

std::set<URL> FinderSyncController::directoryURLs() const {
    std::lock_guard lock(mutex_);
    return directoryURLs_;
}

void FinderSyncController::setDirectoryURLs(std::set<URL> urls) {
    std::lock_guard lock(mutex_);
    directoryURLs_ = std::move(urls);
}

std::optional<std::vector<URL>> FinderSyncController::selectedItemURLs() const {
    std::lock_guard lock(mutex_);
    return selectedItemURLs_;
}

void FinderSyncController::setSelectedItemURLs(std::optional<std::vector<URL>> urls) {
    std::lock_guard lock(mutex_);
    selectedItemURLs_ = std::move(urls);
}

}  // namespace pelko::platform
