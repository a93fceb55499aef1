/*
 * Implements a diagnostic log that keeps only the newest events up to a fixed capacity. One mutex
 * guards the event list for appending, copying and clearing. Events can be written to and read
 * from JSON, and levels convert to and from fixed lower-case texts.
 */
#include "system/scanners/DiagnosticsLogger.hpp"

#include "platform/base/Everlasting.hpp"
#include "platform/json/Coding.hpp"

#include <algorithm>

namespace pelko {

const char* toString(DiagnosticsLevel level) {
    switch (level) {
        case DiagnosticsLevel::debug: return "debug";
        case DiagnosticsLevel::info: return "info";
        case DiagnosticsLevel::warning: return "warning";
        case DiagnosticsLevel::error: return "error";
    }
    // This return covers values outside the enum.
    return "debug";
}

template <>
std::optional<DiagnosticsLevel> fromString<DiagnosticsLevel>(std::string_view text) {
    // Parsing goes through toString, so the text and the parsing always match.
    for (auto level : {DiagnosticsLevel::debug, DiagnosticsLevel::info, DiagnosticsLevel::warning,
                       DiagnosticsLevel::error}) {
        if (text == toString(level)) return level;
    }
    return std::nullopt;
}

DiagnosticsEvent DiagnosticsEvent::decode(const json::Object& r) {
    return DiagnosticsEvent{r.required<json::Date>("timestamp"), r.required<DiagnosticsLevel>("level"),
                            r.required<std::string>("category"), r.required<std::string>("message"),
                            r.required<std::map<std::string, std::string>>("metadata")};
}

void DiagnosticsEvent::encode(json::ObjectWriter& w) const {
    w.field("timestamp", timestamp);
    w.field("level", level);
    w.field("category", category);
    w.field("message", message);
    w.field("metadata", metadata);
}

DiagnosticsLogger::DiagnosticsLogger(std::ptrdiff_t capacity)
    : capacity_(std::max(capacity, minimumCapacity)) {}

DiagnosticsLogger& DiagnosticsLogger::shared() {
    static platform::Everlasting<DiagnosticsLogger> instance(2000);
    return *instance;
}

void DiagnosticsLogger::log(DiagnosticsLevel level, std::string category, std::string message,
                            std::map<std::string, std::string> metadata) {
    // The timestamp is taken before the lock, so under contention the stored order may not follow
    // the timestamps.
    append(DiagnosticsEvent{std::chrono::system_clock::now(), level, std::move(category), std::move(message),
                            std::move(metadata)});
}

std::vector<DiagnosticsEvent> DiagnosticsLogger::snapshot() const {
    std::lock_guard lock(mutex_);
    // The copy is made under the lock, so callers never see a half-applied append.
    return events_;
}

void DiagnosticsLogger::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

void DiagnosticsLogger::append(DiagnosticsEvent event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    const auto excess = static_cast<std::ptrdiff_t>(events_.size()) - capacity_;
    // For example, with capacity 100 and 101 events after the push, the excess is 1 and the oldest
    // event is erased from the front.
    if (excess > 0) events_.erase(events_.begin(), events_.begin() + excess);
}

}  // namespace pelko
