/*
 * Decides whether a run may colour its text or show progress. Global options veto first, then the
 * terminal checks on the streams, then the environment-variable rules that both share.
 */
#include "cli/kit/PelkoCLIColorPolicy.hpp"

namespace pelko {

bool PelkoCLIColorPolicy::environmentAllowsDecoration(const std::map<std::string, std::string>& environment) {
    if (environment.empty()) return true;
    if (environment.count("NO_COLOR")) return false;  // any value, the empty one included
    // CI blocks only when it is exactly "1" or "true"; other values such as "yes" or "false" let
    // decoration through.
    if (auto ci = environment.find("CI"); ci != environment.end() && (ci->second == "1" || ci->second == "true")) {
        return false;
    }
    if (auto term = environment.find("TERM"); term != environment.end() && term->second == "dumb") return false;
    return true;
}

bool PelkoCLIColorPolicy::allowsColor(const PelkoCLIGlobalOptions& options, const PelkoCLIEnvironment& environment) {
    if (options.json || options.noColor || options.quiet) return false;
    if (!environment.isOutputTTY) return false;
    return environmentAllowsDecoration(environment.environment);
}

bool PelkoCLIColorPolicy::allowsProgress(const PelkoCLIGlobalOptions& options, const PelkoCLIEnvironment& environment) {
    if (options.json || options.noColor || options.quiet) return false;
    // Progress differs from colour only here: standard error must also be a terminal.
    if (!environment.isOutputTTY || !environment.isErrorTTY) return false;
    return environmentAllowsDecoration(environment.environment);
}

}  // namespace pelko
