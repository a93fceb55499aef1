// PelkoCLIInternalMaintenance: recognises pelkoctl's one internal call, checked before any parsing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/kit/PelkoCLIResult.hpp"

namespace pelko {

struct PelkoCLIInternalMaintenance {
    PelkoCLIInternalMaintenance() = delete;

    static const std::string_view prepareCompleteRemovalArgument;

    /// None unless the arguments after the program path are exactly the internal argument (with
    /// anything else on the line the parser sees it and rejects it as an unknown option). The
    /// maintenance step itself is not part of this build: a request answers "This command is not
    /// built yet." on standard error with exit 70.
    static std::optional<PelkoCLIResult> runIfRequested(const std::vector<std::string>& arguments);
};

}  // namespace pelko
