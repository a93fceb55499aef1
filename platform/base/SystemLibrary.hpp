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

// A table of a library's functions is made from one list, so that no member is declared and left
// unbound: `#define PELKO_FOO_FUNCTIONS(F) F(foo_open) F(foo_close)`, a struct whose body is
// `PELKO_FOO_FUNCTIONS(PELKO_SYSTEM_FUNCTION_MEMBER)`, and where it is filled (a SystemLibrary named
// `library`, the struct named `table`) `PELKO_FOO_FUNCTIONS(PELKO_SYSTEM_FUNCTION_BIND)`. A name the
// library's headers turn into a versioned one (ICU's) is declared and bound under that name.
#define PELKO_SYSTEM_FUNCTION_TEXT(function) #function
#define PELKO_SYSTEM_FUNCTION_NAME(function) PELKO_SYSTEM_FUNCTION_TEXT(function)
#define PELKO_SYSTEM_FUNCTION_MEMBER(function) decltype(&::function) function;
#define PELKO_SYSTEM_FUNCTION_BIND(function) library.bind(table.function, PELKO_SYSTEM_FUNCTION_NAME(function));
