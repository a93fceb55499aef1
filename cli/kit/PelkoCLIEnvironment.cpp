/*
 * Captures the process's terminal state and environment once. It derives the output width only
 * when standard output is a terminal: the window size comes first, then COLUMNS, then a fixed
 * fallback.
 */
#include "cli/kit/PelkoCLIEnvironment.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

extern char** environ;

namespace pelko {

namespace {

constexpr long minimumWidth = 32;
constexpr long maximumWidth = 240;
constexpr long fallbackWidth = 100;

// Out-of-range values go to the nearest bound; for example, COLUMNS=10 gives 32 and COLUMNS=500
// gives 240.
long clampWidth(long long value) { return static_cast<long>(std::clamp<long long>(value, minimumWidth, maximumWidth)); }

/// A decimal integer with at most one leading sign and nothing else; none when it does not fit.
std::optional<long long> parseDecimal(const std::string& text) {
    std::size_t start = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        start = 1;
    }
    // Rejects both the empty text and a lone sign.
    if (start == text.size()) return std::nullopt;
    for (std::size_t i = start; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    // Parse with the sign attached so that the most negative value still fits.
    std::string digits = (negative ? "-" : "") + text.substr(start);
    long long value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Digits beyond the range of long long, such as twenty nines, make from_chars report an error,
    // which becomes none and so the fallback width.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace

long PelkoCLIEnvironment::terminalWidthFor(std::optional<long> windowColumns,
                                           const std::map<std::string, std::string>& environment) {
    if (windowColumns && *windowColumns != 0) return clampWidth(*windowColumns);
    auto columns = environment.find("COLUMNS");
    // Without a usable COLUMNS the width is 100: unset, empty, "80 " and "80x" all fall back.
    if (columns == environment.end() || columns->second.empty()) return fallbackWidth;
    auto parsed = parseDecimal(columns->second);
    return parsed ? clampWidth(*parsed) : fallbackWidth;
}

PelkoCLIEnvironment PelkoCLIEnvironment::process() {
    PelkoCLIEnvironment result;
    result.isOutputTTY = ::isatty(STDOUT_FILENO) == 1;
    result.isErrorTTY = ::isatty(STDERR_FILENO) == 1;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string pair(*entry);
        auto equals = pair.find('=');
        // The split is at the first '=', so "A=b=c" stores A as "b=c". emplace keeps the first of
        // duplicate names.
        if (equals == std::string::npos) continue;
        result.environment.emplace(pair.substr(0, equals), pair.substr(equals + 1));
    }
    if (result.isOutputTTY) {
        std::optional<long> columns;
        struct winsize size {};
        // A failed ioctl leaves columns empty, so the width comes from COLUMNS or is 100. When
        // standard output is not a terminal, terminalWidth stays none.
        if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) columns = size.ws_col;
        result.terminalWidth = terminalWidthFor(columns, result.environment);
    }
    return result;
}

}  // namespace pelko
