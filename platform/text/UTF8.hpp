// UTF-8 validity and lenient decoding of bytes that should be text (tool output, file names, UTF-16
// text in files).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelko::text {

/// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool isValidUTF8(std::string_view bytes);

/// The bytes as UTF-8 text, each malformed sequence replaced by U+FFFD.
std::string decodeUTF8Lossy(std::string_view bytes);

/// UTF-16 code units as UTF-8 text, each unpaired surrogate replaced by U+FFFD.
std::string decodeUTF16Lossy(std::u16string_view units);

/// The number of Unicode scalars in UTF-8 text (a malformed sequence counts as one).
std::size_t scalarCount(std::string_view s);

/// The Unicode scalars of UTF-8 text, each malformed sequence as U+FFFD.
std::u32string scalars(std::string_view s);

/// One scalar as UTF-8 (invalid scalars give U+FFFD).
std::string encodeScalar(char32_t c);

}  // namespace pelko::text
