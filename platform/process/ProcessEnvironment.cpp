/*
 * Copies this process's environment into a map from name to value, splitting each entry at its
 * first '='.
 */
#include "platform/process/ProcessEnvironment.hpp"

#include <cstring>

extern char** environ;

namespace pelko::platform {

std::map<std::string, std::string> processEnvironment() {
    std::map<std::string, std::string> out;
    for (char** entry = environ; entry && *entry; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        // Skips entries that lack '=' or have an empty name.
        if (!equals || equals == *entry) continue;
        out[std::string(*entry, static_cast<std::size_t>(equals - *entry))] = equals + 1;
    }
    return out;
}

}  // namespace pelko::platform
