// text::displaySafe: outside text (names, titles, paths) made safe to show on a screen.
#pragma once

#include <string>
#include <string_view>

namespace pelko::text {

/// The one rule for every screen: each character that could drive a terminal, change how the text
/// around it reads or hide text becomes "?": the controls (C0 with ESC and CR, DEL, C1), every
/// format character (bidirectional marks, embeddings, overrides and isolates, zero-width
/// characters, word joiner, invisible operators, tags, byte-order mark, soft hyphen, the
/// deprecated shaping controls) and the line and paragraph separators. What is part of how a word
/// is written stays: a zero-width non-joiner or joiner after a virama, a non-joiner between
/// letters that join (as in Persian), a joiner between two pictographs of an emoji and the tag
/// characters of a flag sequence. Malformed UTF-8 shows as U+FFFD.
std::string displaySafe(std::string_view text);

}  // namespace pelko::text
