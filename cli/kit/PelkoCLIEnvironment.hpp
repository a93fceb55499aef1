// PelkoCLIEnvironment: the facts of the running process that decide colour, progress and width.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace pelko {

struct PelkoCLIEnvironment {
    bool isOutputTTY = false;                        ///< descriptor 1 is a terminal
    bool isErrorTTY = false;                         ///< descriptor 2 is a terminal
    std::map<std::string, std::string> environment;  ///< the process environment variables
    std::optional<long> terminalWidth;               ///< columns of the terminal on descriptor 1

    /// Captures the current process: terminal tests, the whole environment, the window width.
    static PelkoCLIEnvironment process();

    /// The width rule for a terminal on standard output: the window's column count when the
    /// driver reports one (0 means none), else COLUMNS, each clamped to 32...240, else 100.
    static long terminalWidthFor(std::optional<long> windowColumns, const std::map<std::string, std::string>& environment);

    bool operator==(const PelkoCLIEnvironment&) const = default;
};

}  // namespace pelko
