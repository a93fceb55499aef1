/*
 * Opens a library with dlopen, resolving its symbols at once (RTLD_NOW) and keeping them local
 * (RTLD_LOCAL), and looks functions up with dlsym.
 */
#include "platform/base/SystemLibrary.hpp"

#include <dlfcn.h>

#include <stdexcept>

namespace pelko::platform {

SystemLibrary::SystemLibrary(std::string soname)
    : soname_(std::move(soname)), handle_(::dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    // Throwing here means every constructed object holds a non-null handle.
    if (handle_ == nullptr) throw std::runtime_error("Could not load " + soname_ + ".");
}

void* SystemLibrary::address(const char* symbol) const {
    void* found = ::dlsym(handle_, symbol);
    if (found == nullptr) throw std::runtime_error(soname_ + " has no " + symbol + ".");
    return found;
}

}  // namespace pelko::platform
