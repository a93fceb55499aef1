// pelko-plist-binary: rewrites property-list files in the binary format, in place (used to lay out
// the sample Mac root, which keeps no binary files in the repository).
#include <cstdio>
#include <string>

#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Root.hpp"
#include "platform/plist/PropertyList.hpp"

using namespace pelko;

int main(int argc, char** argv) {
    fs::exitOnBadRootSetting("pelko-plist-binary");
    if (argc < 2) {
        std::fprintf(stderr, "usage: pelko-plist-binary <file.plist>...\n");
        return 64;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        auto written = [&]() -> fs::Result<void> {
            auto bytes = fs::readFile(path);
            if (!bytes) return bytes.error();
            auto value = plist::parse(*bytes);
            if (!value) return value.error();
            auto binary = plist::writeBinary(*value);
            if (!binary) return binary.error();
            return fs::writeFile(path, *binary);
        }();
        if (!written.ok()) {
            std::fprintf(stderr, "pelko-plist-binary: could not convert %s: %s\n", path.c_str(),
                         written.error().description.c_str());
            status = 1;
        }
    }
    return status;
}
