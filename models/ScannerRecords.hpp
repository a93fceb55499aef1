// The records the system scanners fill: EntitlementsInfo, LaunchdEntry and ReceiptInfo.
#pragma once

#include "platform/json/Fwd.hpp"
#include "platform/url/URL.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelko {

/// The application-group identifiers of an app's code-signing entitlements, in declared order.
struct EntitlementsInfo {
    std::vector<std::string> groupContainerIDs;

    bool operator==(const EntitlementsInfo&) const = default;

    static EntitlementsInfo decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

/// One launchd job read from a property list. Its id is the label, so the same job installed for
/// the user and for the system gives two unequal entries with one id.
struct LaunchdEntry {
    std::string label;
    std::optional<std::string> program;
    std::vector<std::string> programArguments;  ///< empty when the job gives none
    bool runAtLoad = false;
    bool keepAlive = false;
    URL sourceURL;  ///< the property list the entry was read from

    const std::string& id() const { return label; }

    bool operator==(const LaunchdEntry&) const = default;

    static LaunchdEntry decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

/// One installer receipt of the package database. Its id is the package identifier.
struct ReceiptInfo {
    std::string packageID;  ///< as the database spells it (case kept)
    std::optional<std::chrono::system_clock::time_point> installTime{};
    std::optional<std::int64_t> fileCount{};
    /// The first paths the receipt lists; absent and empty are different values.
    std::optional<std::vector<std::string>> filesSample;

    const std::string& id() const { return packageID; }

    bool operator==(const ReceiptInfo&) const = default;

    /// installTime follows the document's date strategy.
    static ReceiptInfo decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

}  // namespace pelko

template <>
struct std::hash<pelko::EntitlementsInfo> {
    std::size_t operator()(const pelko::EntitlementsInfo& e) const noexcept;
};
template <>
struct std::hash<pelko::LaunchdEntry> {
    std::size_t operator()(const pelko::LaunchdEntry& e) const noexcept;
};
template <>
struct std::hash<pelko::ReceiptInfo> {
    std::size_t operator()(const pelko::ReceiptInfo& r) const noexcept;
};
