/*
 * Reads a process's status file once and takes its tracer, state letter, user and saved group by
 * searching for each field's label. A field missing or malformed stays empty and state stays '?',
 * so a process whose file cannot be read looks like one of which nothing is known.
 */
#include "platform/codesign/detail/ProcessStatus.hpp"

#include "platform/fs/HostFiles.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

namespace pelko::platform::codesign_detail {

namespace {

/// The four numbers of a "Uid:" or "Gid:" line (real, effective, saved, file); false when the
/// line is not four numbers.
bool fourIDs(const char* at, unsigned long (&ids)[4]) {
    for (auto& id : ids) {
        char* end = nullptr;
        // strtoul skips the tabs before each number; end equal to at means no digits, so the line
        // has fewer than four numbers.
        id = std::strtoul(at, &end, 10);
        if (end == at) return false;
        at = end;
    }
    return true;
}

}  // namespace

std::optional<std::string> readProcessFile(pid_t pid, const char* entry) {
    return fs::readHostFile("/proc/" + std::to_string(pid) + "/" + entry, 64 * 1024).asOptional();
}

ProcessStatus processStatus(pid_t pid) {
    ProcessStatus result;
    auto status = readProcessFile(pid, "status");
    if (!status) return result;
    // The leading newline lets each label be searched as "\nName:", matching only at a line's
    // start, the first line included.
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
    // The user is set only when all four IDs agree, as in "1000 1000 1000 1000"; a set-user-ID
    // start leaves them differing and the user empty.
    if (const char* uids = field("\nUid:"); uids && fourIDs(uids, ids) && ids[0] == ids[1] && ids[1] == ids[2] &&
                                            ids[2] == ids[3]) {
        result.user = static_cast<uid_t>(ids[0]);
    }
    // The third of the four numbers is the saved group; the other three may differ freely.
    if (const char* gids = field("\nGid:"); gids && fourIDs(gids, ids)) result.savedGroup = static_cast<gid_t>(ids[2]);
    return result;
}

}  // namespace pelko::platform::codesign_detail
