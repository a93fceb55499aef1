// PELKO_FUZZ_ENTRY: one fuzz entry point per decoder of outside bytes, registered by name. The
// seed replayer (test build) runs any of them; a libFuzzer program (scripts/fuzz) fuzzes the one
// it was built for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace pelko::fuzz {

using EntryPoint = std::function<void(std::string_view bytes)>;

/// Every entry point of the replaying program, by name.
inline std::map<std::string, EntryPoint>& entryPoints() {
    static std::map<std::string, EntryPoint> entries;
    return entries;
}

struct Registration {
    Registration(const char* name, EntryPoint entry) { entryPoints().emplace(name, std::move(entry)); }
};

/// A broken property: stops at once with the name of what failed, as a crash would.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz property failed: %s\n", what);
    std::abort();
}

inline void require(bool holds, const char* what) {
    if (!holds) fail(what);
}

}  // namespace pelko::fuzz

#define PELKO_FUZZ_ENTRY(name)                                                                       \
    static void pelkoFuzz##name(std::string_view bytes);                                             \
    static const ::pelko::fuzz::Registration pelkoFuzzRegistration##name(#name, pelkoFuzz##name);    \
    static void pelkoFuzz##name(std::string_view bytes)
