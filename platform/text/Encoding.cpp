/*
 * Converts bytes in a named charset to UTF-8 through an ICU converter, opened on each call and
 * closed by its unique_ptr on every return path.
 */
#include "platform/text/Encoding.hpp"

#include <memory>

#include "platform/text/detail/ICU.hpp"

namespace pelko::text {

std::optional<std::string> decodeToUTF8(std::string_view bytes, std::string_view charset) {
    const auto& icu = detail::icu();
    UErrorCode status = U_ZERO_ERROR;
    const std::string name(charset);
    std::unique_ptr<UConverter, decltype(icu.ucnv_close)> converter(icu.ucnv_open(name.c_str(), &status),
                                                                    icu.ucnv_close);
    // An unknown name gives none before the bytes are looked at; with a known name, empty bytes
    // then give empty text.
    if (U_FAILURE(status) || !converter) return std::nullopt;
    if (bytes.empty()) return std::string();
    // ICU's default for bytes that do not convert substitutes them, so every byte sequence reads.
    auto units = detail::writtenUTF16(bytes.size(), [&](char16_t* buffer, std::int32_t capacity, UErrorCode& error) {
        return icu.ucnv_toUChars(converter.get(), buffer, capacity, bytes.data(), static_cast<std::int32_t>(bytes.size()),
                                 &error);
    });
    if (!units) return std::nullopt;
    return detail::toUTF8(*units);
}

}  // namespace pelko::text
