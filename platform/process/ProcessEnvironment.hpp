// processEnvironment: this process's environment variables as a map, the base of a child's environment.
#pragma once

#include <map>
#include <string>

namespace pelko::platform {

/// Every "NAME=value" entry of this process's environment (a later duplicate name wins).
std::map<std::string, std::string> processEnvironment();

}  // namespace pelko::platform
