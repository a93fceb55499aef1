// PelkoCLIResult: what one run hands back to the launcher to write and exit with.
#pragma once

#include <string>

#include "cli/kit/PelkoCLIExitCode.hpp"

namespace pelko {

struct PelkoCLIResult {
    std::string stdoutText;  ///< written unchanged to standard output
    std::string stderrText;  ///< written unchanged to standard error
    PelkoCLIExitCode exitCode = PelkoCLIExitCode::success;

    bool operator==(const PelkoCLIResult&) const = default;
};

}  // namespace pelko
