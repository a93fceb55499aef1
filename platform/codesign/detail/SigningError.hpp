// The errors of the code-signing checks, in their domain.
#pragma once

#include <string>

#include "platform/base/Error.hpp"
#include "platform/codesign/CodeSigning.hpp"

namespace pelko::platform::codesign_detail {

inline Error signingError(long code, std::string description) {
    Error e;
    e.domain = codeSigningErrorDomain;
    e.code = code;
    e.description = std::move(description);
    return e;
}

}  // namespace pelko::platform::codesign_detail
