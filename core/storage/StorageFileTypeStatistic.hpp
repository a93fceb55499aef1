// StorageFileTypeStatistic: the documents of one file type, their size and their number.
#pragma once

#include "models/SizeInfo.hpp"
#include "platform/json/Fwd.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace pelko {

struct StorageFileTypeStatistic {
    /// As documentFileTypeIdentifier gives it: "pdf", "tar.gz", "__none__", "__other__", ...
    std::string identifier{};
    SizeInfo size{};
    std::int64_t fileCount = 0;

    StorageFileTypeStatistic() = default;
    /// A negative file count is stored as 0; decoding keeps the decoded count as it is.
    StorageFileTypeStatistic(std::string identifier, SizeInfo size, std::int64_t fileCount);

    const std::string& id() const noexcept { return identifier; }
    bool operator==(const StorageFileTypeStatistic&) const = default;

    /// Keys "identifier", "size", "fileCount", all required.
    static StorageFileTypeStatistic decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

}  // namespace pelko

template <>
struct std::hash<pelko::StorageFileTypeStatistic> {
    std::size_t operator()(const pelko::StorageFileTypeStatistic& s) const noexcept;
};
