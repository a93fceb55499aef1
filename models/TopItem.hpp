// TopItem: one entry of a listing of the largest items, with its size and known dates.
#pragma once

#include "models/SizeInfo.hpp"
#include "platform/json/Fwd.hpp"
#include "platform/url/URL.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace pelko {

/// JSON: "sizeIsKnown" is always written and reads as true when missing or null; the dates are
/// left out when absent and take the document's date form.
struct TopItem {
    URL url{};
    std::string name{};  ///< shown for the item; the URL's last component
    SizeInfo size{};
    bool sizeIsKnown = true;  ///< false when the measurement failed: treat `size` as unknown
    std::optional<std::chrono::system_clock::time_point> lastOpenedAt{};
    std::optional<std::chrono::system_clock::time_point> lastModifiedAt{};

    /// The URL's path; items at one path share it whatever their other fields.
    const std::string& id() const { return url.path(); }

    bool operator==(const TopItem&) const = default;

    static TopItem decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

}  // namespace pelko

template <>
struct std::hash<pelko::TopItem> {
    std::size_t operator()(const pelko::TopItem& item) const noexcept;
};
