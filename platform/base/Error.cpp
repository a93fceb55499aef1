/*
 * Builds a POSIX-domain Error from an errno value.
 */
#include "platform/base/Error.hpp"

#include <cstring>

namespace pelko::platform {

Error Error::posix(int err, std::string description) {
    Error e;
    e.domain = posixDomain;
    e.code = err;
    // An empty description falls back to strerror's text for err.
    e.description = description.empty() ? std::string(std::strerror(err)) : std::move(description);
    return e;
}

}  // namespace pelko::platform
