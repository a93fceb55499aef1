// text::displaySafe: outside text (names, titles, paths) made safe to show on a screen.
#pragma once

#include <string>
#include <string_view>

namespace pelko::text {

/// Every character that could drive a terminal or change how the text around it reads becomes
/// "?": C0 controls (ESC and CR included), DEL, C1 controls, the bidirectional marks, embeddings,
/// overrides and isolates, and the invisible formatting characters (zero-width space and
/// non-joiner, word joiner and invisible operators, byte-order mark, soft hyphen, Arabic letter
/// mark). Emoji keep what makes them one picture: a zero-width joiner between two pictographs,
/// and the tag characters of a flag sequence. Malformed UTF-8 shows as U+FFFD.
std::string displaySafe(std::string_view text);

}  // namespace pelko::text
