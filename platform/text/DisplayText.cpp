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

bool isTagLetter(char32_t c) { return c >= tagOffset + U'a' && c <= tagOffset + U'z'; }
bool isTagDigit(char32_t c) { return c >= tagOffset + U'0' && c <= tagOffset + U'9'; }

/// Where a flag's tag sequence starting at `i` (after the black flag) ends: one past its cancel
/// tag, or `i` when the tags there make no flag. This narrows UTS #51's tag sequence, which lets
/// any run of tags follow the flag, to its valid flags: the tags spell a subdivision code as CLDR
/// writes them, in lower case (a two-letter region or three digits, then one to four letters or
/// digits: "gbsct", "usca"), so no invisible sentence rides along with a flag.
std::size_t endOfFlagTags(const std::u32string& s, std::size_t i) {
    const auto at = [&s](std::size_t k) { return k < s.size() ? s[k] : char32_t{0}; };
    std::size_t j = i;
    if (isTagLetter(at(j)) && isTagLetter(at(j + 1))) {
        j += 2;
    } else if (isTagDigit(at(j)) && isTagDigit(at(j + 1)) && isTagDigit(at(j + 2))) {
        j += 3;
    } else {
        return i;
    }
    const std::size_t regionEnd = j;
    while (j - regionEnd < 4 && (isTagLetter(at(j)) || isTagDigit(at(j)))) ++j;
    return j > regionEnd && at(j) == cancelTag ? j + 1 : i;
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
