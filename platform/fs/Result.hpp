// fs::Result: the file system's name for platform::Result, a value or the error that kept an
// operation from producing it.
#pragma once

#include "platform/base/Result.hpp"

namespace pelko::fs {

template <class T>
using Result = platform::Result<T>;

}  // namespace pelko::fs
