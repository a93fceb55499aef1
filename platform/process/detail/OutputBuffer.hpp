// OutputBuffer: the bytes of one output stream of a child process, appended to by a pipe reader
// thread and read by the caller that waits for the child.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace pelko::platform {

class OutputBuffer {
public:
    void append(std::string_view chunk) {
        if (chunk.empty()) return;
        std::lock_guard guard(lock_);
        bytes_.append(chunk);
    }

    /// A copy of the bytes so far.
    std::string contents() const {
        std::lock_guard guard(lock_);
        return bytes_;
    }

private:
    mutable std::mutex lock_;
    std::string bytes_;
};

}  // namespace pelko::platform
