// What the disk says of a file, for comparing the size calculator's sums with it in tests.
#pragma once

#include "models/SizeInfo.hpp"
#include "platform/fs/FileSystem.hpp"
#include "system/measurement/FileSizeCalculator.hpp"

#include <cstdint>
#include <string_view>

namespace pelko::measuretest {

/// The item's allocated bytes, as lstat reports them.
inline std::int64_t allocatedOf(std::string_view path) {
    return static_cast<std::int64_t>(fs::lstat(path)->allocatedSize);
}

/// The item's allocated and logical bytes, as lstat reports them.
inline SizeInfo sizeOf(std::string_view path) {
    auto status = fs::lstat(path);
    return SizeInfo{static_cast<std::int64_t>(status->allocatedSize), static_cast<std::int64_t>(status->size)};
}

inline FileSizeCalculator::FileIdentity identityOf(std::string_view path) {
    auto status = fs::lstat(path);
    return FileSizeCalculator::FileIdentity{status->device, status->inode};
}

inline SizeInfo operator+(SizeInfo a, SizeInfo b) {
    return {a.allocatedBytes + b.allocatedBytes, a.logicalBytes + b.logicalBytes};
}

}  // namespace pelko::measuretest
