// QuarantineSource: which kind of request a quarantine session comes from. Has no list of cases.
#pragma once

#include "platform/base/EnumText.hpp"

namespace pelko {

enum class QuarantineSource { manual, appInspector, gameInspector };

const char* toString(QuarantineSource value);
template <>
std::optional<QuarantineSource> fromString<QuarantineSource>(std::string_view text);

}  // namespace pelko
