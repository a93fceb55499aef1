// platform::SystemLibrary: a system library opened where it is first used instead of loaded with
// every program, and the functions taken from it.
#pragma once

#include <string>

namespace pelko::platform {

/// Most runs of our programs (every help screen) use few of the libraries they could link, and
/// loading one costs each start-up its relocations and page faults; a library opened this way is
/// never closed. Each user keeps one table of the functions it calls, filled once.
class SystemLibrary {
public:
    /// Opens the library by its soname (the major version built against), found as the loader finds
    /// the libraries a program links; throws std::runtime_error "Could not load <soname>." when missing.
    explicit SystemLibrary(std::string soname);

    /// Sets `function` to the library's function `symbol` (or one of the libraries it brings with
    /// it); throws std::runtime_error "<soname> has no <symbol>." when there is none.
    template <class Function>
    void bind(Function& function, const char* symbol) const {
        function = reinterpret_cast<Function>(address(symbol));
    }

private:
    void* address(const char* symbol) const;
    std::string soname_;
    void* handle_;
};

}  // namespace pelko::platform
