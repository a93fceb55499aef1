#include "platform/text/Normalization.hpp"

#include <unicode/normalizer2.h>

#include "platform/text/detail/ICU.hpp"

namespace pelko::text {

namespace {

std::string normalize(std::string_view s, const icu::Normalizer2* (*instance)(UErrorCode&)) {
    if (detail::isASCII(s)) return std::string(s);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = instance(status);
    if (U_FAILURE(status)) return std::string(s);
    const icu::UnicodeString source = detail::toICU(s);
    if (normalizer->isNormalized(source, status) && U_SUCCESS(status)) return detail::toUTF8(source);
    status = U_ZERO_ERROR;
    icu::UnicodeString result = normalizer->normalize(source, status);
    return U_SUCCESS(status) ? detail::toUTF8(result) : detail::toUTF8(source);
}

}  // namespace

std::string nfc(std::string_view s) { return normalize(s, &icu::Normalizer2::getNFCInstance); }

std::string nfd(std::string_view s) { return normalize(s, &icu::Normalizer2::getNFDInstance); }

}  // namespace pelko::text
