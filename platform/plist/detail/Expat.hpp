// The XML parser's C functions (libexpat), opened at the first XML property list (not for callers
// outside platform/plist).
#pragma once

#include <expat.h>

#include "platform/base/SystemLibrary.hpp"

namespace pelko::plist::detail {

#define PELKO_EXPAT_FUNCTIONS(F) \
    F(XML_ErrorString) \
    F(XML_GetCurrentLineNumber) \
    F(XML_GetErrorCode) \
    F(XML_Parse) \
    F(XML_ParserCreate_MM) \
    F(XML_ParserFree) \
    F(XML_SetCharacterDataHandler) \
    F(XML_SetElementHandler) \
    F(XML_SetEntityDeclHandler) \
    F(XML_SetSkippedEntityHandler) \
    F(XML_SetUserData) \
    F(XML_StopParser)
struct Expat {
    PELKO_EXPAT_FUNCTIONS(PELKO_SYSTEM_FUNCTION_MEMBER)
};

/// libexpat, opened once whichever threads ask and never closed; throws std::runtime_error when it
/// is missing.
const Expat& expat();

}  // namespace pelko::plist::detail
