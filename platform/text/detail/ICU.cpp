#include "platform/text/detail/ICU.hpp"

#include "platform/base/SystemLibrary.hpp"
#include "platform/text/UTF8.hpp"

#include <unicode/uvernum.h>

namespace pelko::text::detail {

const ICU& icu() {
    // Most runs of our programs (every help screen) make no Unicode call, and loading ICU with each
    // program cost every start-up more than the rest of its libraries. The i18n library brings the
    // common one with it.
    static const ICU loaded = [] {
        const platform::SystemLibrary library("libicui18n.so." PELKO_SYSTEM_FUNCTION_NAME(U_ICU_VERSION_MAJOR_NUM));
        ICU table{};
        PELKO_ICU_FUNCTIONS(PELKO_SYSTEM_FUNCTION_BIND)
        return table;
    }();
    return loaded;
}

std::u16string toUTF16(std::string_view s) {
    if (s.empty()) return {};
    // UTF-16 never needs more units than UTF-8 has bytes.
    return writtenUTF16(s.size(),
                        [&](char16_t* buffer, std::int32_t capacity, UErrorCode& status) {
                            std::int32_t length = 0;
                            icu().u_strFromUTF8WithSub(buffer, capacity, &length, s.data(),
                                                       static_cast<std::int32_t>(s.size()), 0xFFFD, nullptr, &status);
                            return length;
                        })
        .value_or(std::u16string());
}

std::string toUTF8(std::u16string_view s) { return decodeUTF16Lossy(s); }

}  // namespace pelko::text::detail
