#include "platform/text/DisplayText.hpp"

#include "platform/text/UTF8.hpp"
#include "platform/text/detail/ICU.hpp"

namespace pelko::text {

namespace {

constexpr char32_t zeroWidthNonJoiner = 0x200C;
constexpr char32_t zeroWidthJoiner = 0x200D;
constexpr char32_t cancelTag = 0xE007F;
constexpr char32_t blackFlag = 0x1F3F4;
/// The canonical combining class of a virama.
constexpr std::uint8_t viramaClass = 9;

bool isASCIIControl(char32_t c) { return c < 0x20 || c == 0x7f; }

/// Controls (C0, DEL, C1), format characters (bidirectional marks, embeddings, overrides and
/// isolates, the zero-width characters, tags, the byte-order mark, soft hyphen, the deprecated
/// shaping controls) and the line and paragraph separators.
bool isHidden(char32_t c) {
    if (c < 0x80) return isASCIIControl(c);
    switch (detail::icu().u_charType(static_cast<UChar32>(c))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return true;
        default:
            return false;
    }
}

bool isPictograph(char32_t c) {
    return detail::icu().u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EXTENDED_PICTOGRAPHIC);
}

/// Emoji presentation and skin-tone modifiers that may stand between a pictograph and a joiner.
bool isEmojiModifier(char32_t c) {
    return c == 0xFE0F || c == 0xFE0E ||
           detail::icu().u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_MODIFIER);
}

int joiningType(char32_t c) {
    return detail::icu().u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_JOINING_TYPE);
}

bool followsVirama(const std::u32string& s, std::size_t i) {
    return i > 0 && detail::icu().u_getCombiningClass(static_cast<UChar32>(s[i - 1])) == viramaClass;
}

constexpr char32_t tagOffset = 0xE0000;

/// The subdivision flags that exist as emoji: England, Scotland and Wales. Other tag runs, even
/// ones shaped like a subdivision code, name no flag and would carry invisible text.
constexpr std::u32string_view flagSubdivisions[] = {U"gbeng", U"gbsct", U"gbwls"};

/// Where a flag's tag sequence starting at `i` (after the black flag) ends: one past its cancel
/// tag, or `i` when the tags there make no flag.
std::size_t endOfFlagTags(const std::u32string& s, std::size_t i) {
    for (const auto code : flagSubdivisions) {
        if (s.size() - i < code.size() + 1 || s[i + code.size()] != cancelTag) continue;
        bool same = true;
        for (std::size_t k = 0; k < code.size() && same; ++k) same = s[i + k] == tagOffset + code[k];
        if (same) return i + code.size() + 1;
    }
    return i;
}

/// Whether the joiner at `i` joins two pictographs (modifiers may follow the first).
bool joinsPictographs(const std::u32string& s, std::size_t i) {
    if (i + 1 >= s.size() || !isPictograph(s[i + 1])) return false;
    std::size_t k = i;
    while (k > 0 && isEmojiModifier(s[k - 1])) --k;
    return k > 0 && isPictograph(s[k - 1]);
}

/// Whether the non-joiner at `i` stands between a letter that joins to its left side and one
/// that joins to its right side, transparent marks skipped (as internationalized names allow it:
/// Persian, Kurdish and Urdu spell words with it).
bool separatesJoiningLetters(const std::u32string& s, std::size_t i) {
    std::size_t before = i;
    while (before > 0 && joiningType(s[before - 1]) == U_JT_TRANSPARENT) --before;
    if (before == 0) return false;
    const int left = joiningType(s[before - 1]);
    if (left != U_JT_LEFT_JOINING && left != U_JT_DUAL_JOINING) return false;
    std::size_t after = i + 1;
    while (after < s.size() && joiningType(s[after]) == U_JT_TRANSPARENT) ++after;
    if (after == s.size()) return false;
    const int right = joiningType(s[after]);
    return right == U_JT_RIGHT_JOINING || right == U_JT_DUAL_JOINING;
}

/// Whether the hidden character at `i` is part of how the text is written, and so stays.
bool isMeaningful(const std::u32string& s, std::size_t i) {
    switch (s[i]) {
        case zeroWidthNonJoiner:
            return followsVirama(s, i) || separatesJoiningLetters(s, i);
        case zeroWidthJoiner:
            return followsVirama(s, i) || joinsPictographs(s, i);
        default:
            return false;
    }
}

}  // namespace

std::string displaySafe(std::string_view text) {
    if (detail::isASCII(text)) {
        std::string out(text);
        for (char& c : out) {
            if (isASCIIControl(static_cast<unsigned char>(c))) c = '?';
        }
        return out;
    }
    std::u32string s = scalars(text);
    bool changed = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == blackFlag) {
            i = std::max(i, endOfFlagTags(s, i + 1) - 1);
            continue;
        }
        if (isHidden(s[i]) && !isMeaningful(s, i)) {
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
