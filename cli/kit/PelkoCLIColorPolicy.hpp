// PelkoCLIColorPolicy: whether a run may paint its text, and whether it may show progress.
#pragma once

#include "cli/kit/PelkoCLIEnvironment.hpp"
#include "cli/kit/PelkoCLIInvocation.hpp"

namespace pelko {

struct PelkoCLIColorPolicy {
    PelkoCLIColorPolicy() = delete;

    /// Colour needs no --json/--no-color/--quiet, standard output a terminal, and an
    /// environment without NO_COLOR, CI "1"/"true" or TERM "dumb".
    static bool allowsColor(const PelkoCLIGlobalOptions& options, const PelkoCLIEnvironment& environment);

    /// The colour rules with both standard output and standard error required to be terminals.
    static bool allowsProgress(const PelkoCLIGlobalOptions& options, const PelkoCLIEnvironment& environment);

    /// The rules on the environment variables alone (an empty environment passes).
    static bool environmentAllowsDecoration(const std::map<std::string, std::string>& environment);
};

}  // namespace pelko
