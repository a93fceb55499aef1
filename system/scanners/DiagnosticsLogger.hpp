// DiagnosticsLogger: a bounded, in-memory log of diagnostic events (level, category, message, metadata).
#pragma once

#include "platform/base/EnumText.hpp"
#include "platform/json/Fwd.hpp"

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko {

enum class DiagnosticsLevel { debug, info, warning, error };

const char* toString(DiagnosticsLevel level);
/// Exactly "debug", "info", "warning" or "error" (case-sensitive); anything else gives no level.
template <>
std::optional<DiagnosticsLevel> fromString<DiagnosticsLevel>(std::string_view text);

struct DiagnosticsEvent {
    std::chrono::system_clock::time_point timestamp;
    DiagnosticsLevel level = DiagnosticsLevel::debug;
    std::string category;
    std::string message;
    std::map<std::string, std::string> metadata;

    bool operator==(const DiagnosticsEvent&) const = default;

    /// Every key is required; the timestamp follows the document's date strategy.
    static DiagnosticsEvent decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

/// Keeps the newest `capacity()` events, oldest first; every operation runs to completion alone.
class DiagnosticsLogger {
public:
    static constexpr std::ptrdiff_t minimumCapacity = 100;

    /// A capacity of `minimumCapacity` or less is raised to it.
    explicit DiagnosticsLogger(std::ptrdiff_t capacity);
    DiagnosticsLogger(const DiagnosticsLogger&) = delete;
    DiagnosticsLogger& operator=(const DiagnosticsLogger&) = delete;

    /// The process-wide log, capacity 2000, created on first use.
    static DiagnosticsLogger& shared();

    void log(DiagnosticsLevel level, std::string category, std::string message,
             std::map<std::string, std::string> metadata);
    /// A copy of the kept events, oldest first.
    std::vector<DiagnosticsEvent> snapshot() const;
    void clear();
    std::ptrdiff_t capacity() const { return capacity_; }

private:
    void append(DiagnosticsEvent event);

    const std::ptrdiff_t capacity_;
    mutable std::mutex mutex_;
    std::vector<DiagnosticsEvent> events_;
};

}  // namespace pelko
