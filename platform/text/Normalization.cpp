/*
 * Normalizes UTF-8 text to NFC or NFD through ICU. nfc() and nfd() only choose which normalizer
 * getter normalize() calls, through a member pointer into the ICU function table.
 */
#include "platform/text/Normalization.hpp"

#include "platform/text/detail/ICU.hpp"

namespace pelko::text {

namespace {

/// One of the table's normalizer instances, asked for only once the text is not ASCII.
using NormalizerInstance = decltype(detail::ICU::unorm2_getNFCInstance) detail::ICU::*;

std::string normalize(std::string_view s, NormalizerInstance instance) {
    // ASCII text is already in both forms, so it is returned without touching ICU.
    if (detail::isASCII(s)) return std::string(s);
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* normalizer = (detail::icu().*instance)(&status);
    if (U_FAILURE(status)) return std::string(s);
    const std::u16string source = detail::toUTF16(s);
    const auto length = static_cast<std::int32_t>(source.size());
    // Text already in the wanted form is converted back without the normalizing pass.
    if (detail::icu().unorm2_isNormalized(normalizer, source.data(), length, &status) && U_SUCCESS(status)) {
        return detail::toUTF8(source);
    }
    const auto result =
        detail::writtenUTF16(source.size(), [&](char16_t* buffer, std::int32_t capacity, UErrorCode& error) {
            return detail::icu().unorm2_normalize(normalizer, source.data(), length, buffer, capacity, &error);
        });
    // When normalizing fails, the UTF-16 source is converted back in place of the result, and no
    // error is reported.
    return detail::toUTF8(result.value_or(source));
}

}  // namespace

std::string nfc(std::string_view s) { return normalize(s, &detail::ICU::unorm2_getNFCInstance); }

std::string nfd(std::string_view s) { return normalize(s, &detail::ICU::unorm2_getNFDInstance); }

}  // namespace pelko::text
