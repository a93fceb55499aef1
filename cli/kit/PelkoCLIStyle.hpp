// PelkoCLIStyle: the palette and the pure text operations every pelkoctl screen is built from.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/kit/PelkoCLIDoctorPayload.hpp"

namespace pelko {

struct PelkoCLIStyle {
    PelkoCLIStyle() = delete;

    // 24-bit foreground colours and attributes; `reset` ends every painted segment.
    static constexpr std::string_view neon = "\x1b[38;2;57;255;20m";
    static constexpr std::string_view green = "\x1b[38;2;48;180;68m";
    static constexpr std::string_view mint = "\x1b[38;2;174;255;112m";
    static constexpr std::string_view moss = "\x1b[38;2;27;82;40m";
    static constexpr std::string_view cyan = "\x1b[38;2;128;232;255m";
    static constexpr std::string_view amber = "\x1b[38;2;255;205;80m";
    static constexpr std::string_view red = "\x1b[38;2;255;92;92m";
    static constexpr std::string_view bold = "\x1b[1m";
    static constexpr std::string_view dim = "\x1b[2m";
    static constexpr std::string_view reset = "\x1b[0m";

    /// The sequence, the text and `reset` with colour on; the text alone otherwise.
    static std::string paint(std::string_view text, std::string_view sequence, bool color);
    static std::string accent(std::string_view text, bool color);

    /// Text from outside (names, titles, paths) made safe to show (text::displaySafe): controls,
    /// bidirectional and invisible formatting characters become "?", so the text can neither
    /// drive the terminal nor read otherwise than it is.
    static std::string displayText(std::string_view text);

    /// Unicode scalars outside escape sequences (ESC up to and including the next "m").
    static long visibleWidth(std::string_view text);
    /// Cut to at most `width` visible scalars, ending in "..."; escape sequences are kept whole and
    /// a cut colour is closed with `reset`. A cut never splits a grapheme cluster.
    static std::string truncate(std::string_view text, long width);
    /// Truncated, then padded with spaces to exactly `width`.
    static std::string fit(std::string_view text, long width);
    static std::string bracketLabel(std::string_view text, bool color);

    /// Two (plain), three (coloured, narrower than 64) or four (coloured box) lines, no final newline.
    static std::string banner(std::string_view title, const std::optional<std::string>& subtitle, bool color, long width);
    static std::string section(std::string_view title, bool color);
    /// One line of "KEY value" chips, or one chip per line when the line is wider than `width`.
    static std::string chips(const std::vector<std::pair<std::string, std::string>>& pairs, bool color, long width);
    /// A dim, fixed-width label column, a space, and the value cut to the rest of the width.
    static std::string row(std::string_view label, std::string_view value, bool color, long width);
    static std::string statusTag(PelkoCLIDoctorCheck::Severity level, bool color);
    static std::vector<std::string> headerCells(const std::vector<std::string>& headers, bool color);
    /// Header line, rule line and one line per row, columns narrowed to fit `width` where possible.
    static std::vector<std::string> table(const std::vector<std::string>& headers,
                                          const std::vector<std::vector<std::string>>& rows, bool color, long width);
    static std::string tableRow(const std::vector<std::string>& cells, std::size_t columns, const std::vector<long>& widths);
    /// "[" + `cells` cells, the filled share as "=", the rest as "." + "]".
    static std::string shareBar(long cells, double fraction, bool color);

    /// Full Unicode upper-casing.
    static std::string uppercased(std::string_view text);
};

}  // namespace pelko
