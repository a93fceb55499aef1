// PelkoHelperTestClient: a client of the helper for the end-to-end tests, run as a real process
// from a (signed or unsigned) place inside a test root. Prints one line per answer:
// "<0|1>|<version>|<build>|<message>" for info, "<0|1>|<message>" for remove and trash.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "system/management/HelperClient.hpp"

using namespace pelko;

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    HelperClient client;
    if (command == "info" && argc == 3) {
        auto r = client.helperInfo(std::atof(argv[2]));
        std::printf("%d|%s|%s|%s\n", r.success ? 1 : 0, r.version.value_or("-").c_str(), r.build.value_or("-").c_str(),
                    r.message.value_or("-").c_str());
        return 0;
    }
    if (command == "remove" && argc == 3) {
        auto r = client.removeItem(argv[2], 10.0);
        std::printf("%d|%s\n", r.success ? 1 : 0, r.message.value_or("-").c_str());
        return 0;
    }
    if (command == "trash" && argc == 4) {
        auto r = client.trashItem(argv[2], std::atoi(argv[3]), 10.0);
        std::printf("%d|%s\n", r.success ? 1 : 0, r.message.value_or("-").c_str());
        return 0;
    }
    std::fprintf(stderr, "usage: info <timeout> | remove <path> | trash <path> <uid>\n");
    return 64;
}
