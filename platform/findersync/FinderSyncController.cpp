#include "platform/findersync/FinderSyncController.hpp"

namespace pelko::platform {

FinderSyncController& FinderSyncController::defaultController() {
    static FinderSyncController* controller = new FinderSyncController();  // never destroyed: usable during exit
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
