// PelkoCLIRenderMode: how a screen is to be produced (JSON, colour, quiet, layout width).
#pragma once

namespace pelko {

struct PelkoCLIRenderMode {
    bool json = false;   ///< produce the payload's JSON instead of text
    bool color = false;  ///< text may carry 24-bit colour escape sequences
    bool quiet = false;  ///< produce the one-line form of a screen
    long terminalWidth = minimumWidth;  ///< columns for layout, never below 32

    static constexpr long minimumWidth = 32;

    PelkoCLIRenderMode() = default;
    PelkoCLIRenderMode(bool json, bool color, bool quiet, long terminalWidth)
        : json(json), color(color), quiet(quiet), terminalWidth(terminalWidth < minimumWidth ? minimumWidth : terminalWidth) {}

    bool operator==(const PelkoCLIRenderMode&) const = default;
};

}  // namespace pelko
