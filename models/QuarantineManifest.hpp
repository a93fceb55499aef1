// QuarantineManifest and QuarantineEntry: the record of one quarantine session ("manifest.json").
#pragma once

#include "models/AppCleanupMode.hpp"
#include "models/QuarantineSource.hpp"
#include "models/SizeInfo.hpp"
#include "platform/json/Fwd.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelko {

/// Where a restore is moving an item back, recorded before the move (across volumes: once its copy
/// is whole, before the copy is put in place): the next restore recognises the item there by its
/// file identity and finishes the job (its saved mode, the quarantined copy's removal) if the first
/// was cut short.
struct QuarantineRestoreMark {
    std::string path{};  ///< where the item is being put
    std::uint64_t device = 0;  ///< of the item as it will be at that path
    std::uint64_t inode = 0;

    bool operator==(const QuarantineRestoreMark&) const = default;

    static QuarantineRestoreMark decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

/// A move into the session across volumes, recorded once the item's copy is whole and just before
/// it is put in place: should the process end before the original is gone, the next run finds the
/// copy at the entry's quarantinePath by its identity and removes the original, which it knows as
/// untouched by its own (a later item at that place differs at least in its change time).
struct QuarantineMoveMark {
    std::uint64_t originalDevice = 0;
    std::uint64_t originalInode = 0;
    std::int64_t originalChanged = 0;  ///< status change time, nanoseconds since 1970
    std::uint64_t copyDevice = 0;
    std::uint64_t copyInode = 0;

    bool operator==(const QuarantineMoveMark&) const = default;

    static QuarantineMoveMark decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

/// One item moved into a session.
struct QuarantineEntry {
    std::string originalPath{};  ///< where the item was, and where a restore puts it back
    std::string quarantinePath{};  ///< where it is inside the session folder
    std::optional<SizeInfo> size{};
    bool isDirectory = false;
    std::optional<std::int64_t> originalPermissions{};  ///< POSIX permission bits a restore sets again
    std::optional<QuarantineRestoreMark> restoring{};  ///< key "restoring"; only while a restore runs
    std::optional<QuarantineMoveMark> moving{};  ///< key "moving"; only while a move across volumes runs

    /// The original path; entries may share it.
    const std::string& id() const { return originalPath; }

    bool operator==(const QuarantineEntry&) const = default;

    static QuarantineEntry decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

/// One session. The date form of `createdAt` is the writer's (json::Options).
struct QuarantineManifest {
    std::string id{};  ///< the session's identifier, a UUID text
    std::string appName{};
    std::optional<std::string> appBundleID{};
    AppCleanupMode mode = AppCleanupMode::cacheOnly;  ///< the session folder lies in this level's folder
    std::optional<QuarantineSource> source{};
    std::chrono::system_clock::time_point createdAt{};
    std::vector<QuarantineEntry> entries{};  ///< in the order the writer recorded them

    bool operator==(const QuarantineManifest&) const = default;

    static QuarantineManifest decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

}  // namespace pelko

template <>
struct std::hash<pelko::QuarantineEntry> {
    std::size_t operator()(const pelko::QuarantineEntry& e) const noexcept;
};
template <>
struct std::hash<pelko::QuarantineManifest> {
    std::size_t operator()(const pelko::QuarantineManifest& m) const noexcept;
};
