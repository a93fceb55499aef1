// ResourceSnapshot: one item's size-related resource values, and its cloud download state.
#pragma once

#include "platform/base/EnumText.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace pelko {

enum class CloudDownloadState { notCloud, current, downloaded, notDownloaded, unknownCloud };

const char* toString(CloudDownloadState value);
template <>
std::optional<CloudDownloadState> fromString<CloudDownloadState>(std::string_view text);

/// One item's size-related resource values.
struct ResourceSnapshot {
    bool isSymbolicLink = false;
    bool isDirectory = false;
    bool isUbiquitous = false;
    CloudDownloadState cloudDownloadState = CloudDownloadState::notCloud;
    std::optional<std::int64_t> fileAllocatedSize{};
    std::optional<std::int64_t> totalFileAllocatedSize{};
    std::optional<std::int64_t> fileSize{};
    std::optional<std::int64_t> totalFileSize{};
    bool operator==(const ResourceSnapshot&) const = default;
};

}  // namespace pelko
