// Unicode canonical normalization of UTF-8 text (composed and decomposed forms).
#pragma once

#include <string>
#include <string_view>

namespace pelko::text {

/// The canonically composed form (NFC).
std::string nfc(std::string_view s);

/// The canonically decomposed form (NFD).
std::string nfd(std::string_view s);

}  // namespace pelko::text
