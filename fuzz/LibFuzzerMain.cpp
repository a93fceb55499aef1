// The libFuzzer side of one fuzz program: every input goes to the entry point it was built for
// (PELKO_FUZZ_TARGET).
#include <cstdio>
#include <cstdlib>

#include "fuzz/FuzzEntry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const pelko::fuzz::EntryPoint entry = [] {
        const auto found = pelko::fuzz::entryPoints().find(PELKO_FUZZ_TARGET);
        if (found == pelko::fuzz::entryPoints().end()) pelko::fuzz::fail("no such entry point");
        return found->second;
    }();
    entry(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
