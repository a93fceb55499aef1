// PelkoCLIParser: turns pelkoctl's argument vector into global flags and one command.
#pragma once

#include <string>
#include <vector>

#include "cli/kit/PelkoCLIInvocation.hpp"
#include "cli/kit/PelkoCLIParserError.hpp"

namespace pelko {

struct PelkoCLIParser {
    PelkoCLIParser() = delete;

    /// `arguments` is the whole vector, program path first. Throws PelkoCLIParserError at the
    /// first problem found. Reads nothing but its argument.
    static PelkoCLIInvocation parse(const std::vector<std::string>& arguments);
};

}  // namespace pelko
