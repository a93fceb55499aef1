// Replays checked-in fuzz inputs through one entry point: "fuzz-replay <entry> <folder>...".
// Every file of the folders runs once; a broken property or a crash ends the program, and the
// last file named on standard error is the one that did it.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/FuzzEntry.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/HostFiles.hpp"
#include "platform/fs/Path.hpp"

int main(int argc, char** argv) {
    using namespace pelko;
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <entry point> <folder>...\n", argv[0]);
        return 64;
    }
    const auto& entries = fuzz::entryPoints();
    const auto entry = entries.find(argv[1]);
    if (entry == entries.end()) {
        std::fprintf(stderr, "no entry point named %s\n", argv[1]);
        return 64;
    }
    std::size_t replayed = 0;
    // The folders are host paths: this program runs with the file-system root at "/".
    for (int i = 2; i < argc; ++i) {
        auto names = fs::listDirectory(argv[i]);
        if (!names) continue;  // no crash inputs yet
        for (const auto& name : *names) {
            if (fs::isHiddenName(name)) continue;
            const std::string path = fs::appendingPathComponent(argv[i], name);
            auto bytes = fs::readHostFile(path, 16 * 1024 * 1024);
            if (!bytes) continue;
            std::fprintf(stderr, "%s\n", path.c_str());
            entry->second(*bytes);
            ++replayed;
        }
    }
    if (replayed == 0) {
        std::fprintf(stderr, "no inputs for %s\n", argv[1]);
        return 1;
    }
    std::printf("%zu inputs replayed through %s\n", replayed, argv[1]);
    return 0;
}
