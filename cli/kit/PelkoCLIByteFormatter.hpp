// PelkoCLIByteFormatter: the one byte-count text of every pelkoctl screen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pelko {

struct PelkoCLIByteFormatter {
    PelkoCLIByteFormatter() = delete;

    /// "-" for no value; otherwise file-style (decimal) units from KB to TB, never bytes or PB.
    static std::string string(std::optional<std::int64_t> bytes);
};

}  // namespace pelko
