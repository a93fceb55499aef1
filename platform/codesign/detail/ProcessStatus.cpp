#include "platform/codesign/detail/ProcessStatus.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace pelko::platform::codesign_detail {

namespace {

/// The four numbers of a "Uid:" or "Gid:" line (real, effective, saved, file); false when the
/// line is not four numbers.
bool fourIDs(const char* at, unsigned long (&ids)[4]) {
    for (auto& id : ids) {
        char* end = nullptr;
        id = std::strtoul(at, &end, 10);
        if (end == at) return false;
        at = end;
    }
    return true;
}

}  // namespace

std::optional<std::string> readProcessFile(pid_t pid, const char* entry) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + entry;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || content.size() + static_cast<std::size_t>(n) > 64 * 1024) {
            ::close(fd);
            if (n == 0) return content;
            return std::nullopt;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

ProcessStatus processStatus(pid_t pid) {
    ProcessStatus result;
    auto status = readProcessFile(pid, "status");
    if (!status) return result;
    const std::string text = "\n" + *status;
    const auto field = [&](std::string_view name) -> const char* {
        const auto at = text.find(name);
        return at == std::string::npos ? nullptr : text.c_str() + at + name.size();
    };
    if (const char* tracer = field("\nTracerPid:")) {
        char* end = nullptr;
        const long value = std::strtol(tracer, &end, 10);
        if (end != tracer) result.tracer = static_cast<pid_t>(value);
    }
    if (const char* state = field("\nState:")) {
        while (*state == ' ' || *state == '\t') ++state;
        if (*state != '\0') result.state = *state;
    }
    unsigned long ids[4];
    if (const char* uids = field("\nUid:"); uids && fourIDs(uids, ids) && ids[0] == ids[1] && ids[1] == ids[2] &&
                                            ids[2] == ids[3]) {
        result.user = static_cast<uid_t>(ids[0]);
    }
    if (const char* gids = field("\nGid:"); gids && fourIDs(gids, ids)) result.savedGroup = static_cast<gid_t>(ids[2]);
    return result;
}

}  // namespace pelko::platform::codesign_detail
