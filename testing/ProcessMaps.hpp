// testing::executableFilesOf: the files a running process maps executable, by host path.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace pelko::testing {

/// The files mapped executable into the process, as its maps list names them (host paths, in
/// order, a file once); none when the list cannot be read.
std::vector<std::string> executableFilesOf(pid_t pid);

/// The host path of the first of this process's executable files whose path contains `part`
/// ("/libuuid.so"); empty when none does.
std::string loadedFile(const std::string& part);

/// The host path of libuuid as this process loaded it: a real system library for tests that plant
/// one. Makes an identifier first, since libuuid is opened at the first one.
std::string loadedLibuuid();

}  // namespace pelko::testing
