#include "platform/text/DisplayText.hpp"

#include "platform/text/UTF8.hpp"
#include "platform/text/detail/ICU.hpp"

namespace pelko::text {

namespace {

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

/// Characters that reorder the text around them or show nothing at all.
bool isBidiOrInvisible(char32_t c) {
    return c == 0x00AD || c == 0x061C || c == 0x200B || c == 0x200C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

bool isTag(char32_t c) { return c >= 0xE0000 && c <= 0xE007F; }
constexpr char32_t cancelTag = 0xE007F;
constexpr char32_t blackFlag = 0x1F3F4;
constexpr char32_t zeroWidthJoiner = 0x200D;

bool isPictograph(char32_t c) {
    return detail::icu().u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EXTENDED_PICTOGRAPHIC);
}

/// Emoji presentation and skin-tone modifiers that may stand between a pictograph and a joiner.
bool isEmojiModifier(char32_t c) {
    return c == 0xFE0F || c == 0xFE0E ||
           detail::icu().u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_MODIFIER);
}

/// Where a flag's tag sequence starting at `i` (after the black flag) ends: one past its cancel
/// tag, or `i` when the tags there make no flag.
std::size_t endOfFlagTags(const std::u32string& s, std::size_t i) {
    std::size_t j = i;
    while (j < s.size() && s[j] >= 0xE0020 && s[j] <= 0xE007E) ++j;
    return j > i && j < s.size() && s[j] == cancelTag ? j + 1 : i;
}

/// Whether the joiner at `i` joins two pictographs (modifiers may follow the first).
bool joinsPictographs(const std::u32string& s, std::size_t i) {
    if (i + 1 >= s.size() || !isPictograph(s[i + 1])) return false;
    std::size_t k = i;
    while (k > 0 && isEmojiModifier(s[k - 1])) --k;
    return k > 0 && isPictograph(s[k - 1]);
}

}  // namespace

std::string displaySafe(std::string_view text) {
    std::u32string s = scalars(text);
    bool changed = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char32_t c = s[i];
        if (c == blackFlag) {
            i = std::max(i, endOfFlagTags(s, i + 1) - 1);
            continue;
        }
        if (isControl(c) || isBidiOrInvisible(c) || isTag(c) || (c == zeroWidthJoiner && !joinsPictographs(s, i))) {
            s[i] = U'?';
            changed = true;
        }
    }
    if (!changed && isValidUTF8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (char32_t c : s) out += encodeScalar(c);
    return out;
}

}  // namespace pelko::text
