/*
 * Reads a process's maps list from procfs and keeps the paths of mappings whose permission field
 * has 'x' third, in first-seen order and each once; loadedFile and loadedLibuuid search this
 * process's own list.
 */
#include "testing/ProcessMaps.hpp"

#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "platform/base/UUID.hpp"
#include "platform/fs/HostFiles.hpp"

namespace pelko::testing {

std::vector<std::string> executableFilesOf(pid_t pid) {
    std::vector<std::string> files;
    // The read is capped at 64 MiB.
    auto maps = fs::readHostFile("/proc/" + std::to_string(pid) + "/maps", 64 * 1024 * 1024);
    if (!maps) return files;
    std::istringstream lines(*maps);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string range, permissions;
        fields >> range >> permissions;
        // The path runs from the first '/' to the end of the line, so a name with spaces stays
        // whole; anonymous mappings have none and are skipped.
        const auto path = line.find('/');
        if (permissions.size() < 3 || permissions[2] != 'x' || path == std::string::npos) continue;
        const std::string file = line.substr(path);
        if (std::find(files.begin(), files.end(), file) == files.end()) files.push_back(file);
    }
    return files;
}

std::string loadedFile(const std::string& part) {
    for (const auto& file : executableFilesOf(::getpid())) {
        if (file.find(part) != std::string::npos) return file;
    }
    return {};
}

std::string loadedLibuuid() {
    (void)platform::UUID();
    return loadedFile("/libuuid.so");
}

}  // namespace pelko::testing
