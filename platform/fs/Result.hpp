// fs::Result: the file system's name for platform::Result, a value or the error that kept an
// operation from producing it; and which errors say the item is gone.
#pragma once

#include "platform/base/Result.hpp"

#include <cerrno>

namespace pelko::fs {

template <class T>
using Result = platform::Result<T>;

/// Whether an errno says the item named is no longer there as it was (removed, or its folder
/// replaced), as when something else changes a tree while it is walked: a race, not a refusal.
inline bool isVanishedError(int errorNumber) noexcept {
    return errorNumber == ENOENT || errorNumber == ENOTDIR || errorNumber == ESTALE;
}

}  // namespace pelko::fs
