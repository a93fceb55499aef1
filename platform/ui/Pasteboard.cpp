/*
 * Keeps typed strings in the order they were first set, behind one mutex, so each call reads or
 * changes the list as a whole.
 */
#include "platform/ui/Pasteboard.hpp"

#include "platform/base/Everlasting.hpp"

namespace pelko::ui {

// A function-local static: built on the first call, then the same board for every caller.
Pasteboard& Pasteboard::general() {
    static platform::Everlasting<Pasteboard> board;
    return *board;
}

void Pasteboard::clearContents() {
    std::lock_guard lock(mutex_);
    items_.clear();
}

// One item per type: an existing type has its value replaced where it stands; a new type goes to
// the end.
void Pasteboard::setString(std::string value, std::string type) {
    std::lock_guard lock(mutex_);
    for (auto& item : items_) {
        if (item.first == type) {
            item.second = std::move(value);
            return;
        }
    }
    items_.emplace_back(std::move(type), std::move(value));
}

std::optional<std::string> Pasteboard::string(const std::string& type) const {
    std::lock_guard lock(mutex_);
    for (const auto& item : items_) {
        if (item.first == type) return item.second;
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> Pasteboard::items() const {
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock.
    return items_;
}

}  // namespace pelko::ui
