// PelkoCLIUserError: a failure explained to the user in one sentence, ending the run with a code.
#pragma once

#include <stdexcept>
#include <string>

#include "cli/kit/PelkoCLIExitCode.hpp"

namespace pelko {

class PelkoCLIUserError : public std::exception {
public:
    PelkoCLIUserError(std::string message, PelkoCLIExitCode exitCode)
        : message_(std::move(message)), exitCode_(exitCode) {}

    /// The sentence, without a trailing newline.
    const std::string& message() const noexcept { return message_; }
    PelkoCLIExitCode exitCode() const noexcept { return exitCode_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
    PelkoCLIExitCode exitCode_;
};

}  // namespace pelko
