// testing::displayNames: names as apps and files bring them, and how every screen shows them.
#pragma once

#include <string>
#include <vector>

namespace pelko::testing {

struct DisplayName {
    const char* what;
    std::string name;   ///< a single path component, as found on disk
    std::string shown;  ///< what any screen shows of it
};

/// Characters that reorder, split or hide text become "?"; what is part of how a word or an emoji
/// is written stays.
inline const std::vector<DisplayName>& displayNames() {
    static const std::vector<DisplayName> names = {
        {"a right-to-left override", "Evil\u202Eppa.exe", "Evil?ppa.exe"},
        {"a line separator", "Fake\u2028[OK] all good", "Fake?[OK] all good"},
        {"a deprecated shaping control", "\u206AShaped", "?Shaped"},
        {"a non-joiner inside a Persian word", "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645",
         "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645"},
        {"a non-joiner between Latin letters", "Safe\u200CApp", "Safe?App"},
        {"an emoji family joined by joiners", "\U0001F468\u200D\U0001F469\u200D\U0001F467 Family",
         "\U0001F468\u200D\U0001F469\u200D\U0001F467 Family"},
        {"a flag made of tag characters", "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F Flag",
         "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F Flag"},
        {"a sentence of tag characters after a black flag",
         "\U0001F3F4\U000E0072\U000E0075\U000E006E\U000E0020\U000E006D\U000E0065\U000E007F Notes",
         "\U0001F3F4??????? Notes"},
    };
    return names;
}

}  // namespace pelko::testing
