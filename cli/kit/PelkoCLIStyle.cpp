/*
 * Formats terminal output: banners, section headings, chips, label rows, status tags, tables and
 * share bars, each colored or plain. Widths count visible Unicode scalars, not terminal columns,
 * and skip escape sequences running from ESC to the first "m", so colored and plain text measure
 * alike. truncate and fit build on that count and cut only at grapheme-cluster boundaries; the
 * layout helpers call them to hold lines to a width. With color false, escapes reach the output
 * only from the text passed in.
 */
#include "cli/kit/PelkoCLIStyle.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "platform/text/DisplayText.hpp"
#include "platform/text/Folding.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/UTF8.hpp"

namespace pelko {

namespace {

constexpr char32_t escape = 0x1b;

std::string repeated(std::string_view piece, long count) {
    std::string out;
    for (long i = 0; i < count; ++i) out += piece;
    return out;
}

std::string encode(const std::u32string& scalars, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) out += text::encodeScalar(scalars[i]);
    return out;
}

/// Index just past the escape sequence starting at `start` (the rest of the text when no "m" follows).
std::size_t endOfEscape(const std::u32string& scalars, std::size_t start) {
    // A sequence runs to the first "m" after the escape, whatever lies between.
    for (std::size_t i = start + 1; i < scalars.size(); ++i) {
        if (scalars[i] == U'm') return i + 1;
    }
    return scalars.size();
}

/// The scalars that show on screen: the text without its escape sequences.
std::u32string visibleScalars(const std::u32string& scalars) {
    std::u32string visible;
    for (std::size_t i = 0; i < scalars.size();) {
        if (scalars[i] == escape) {
            i = endOfEscape(scalars, i);
        } else {
            visible += scalars[i++];
        }
    }
    return visible;
}

/// The largest count of visible scalars, at most `keep`, that ends on a grapheme cluster boundary.
long clusterSafeKeep(const std::u32string& scalars, long keep) {
    // Clusters are taken over the visible text only, so the count matches the visible scalars
    // truncate keeps.
    const std::u32string visible = visibleScalars(scalars);
    long boundary = 0;
    for (const std::string& cluster : text::graphemes(encode(visible, 0, visible.size()))) {
        long next = boundary + static_cast<long>(text::scalarCount(cluster));
        // E.g. visible text "a", then "e" with a combining accent, then "x", and keep 2: "a"
        // reaches 1, the accented cluster would reach 3, so 1 is returned and the accent stays
        // with its letter.
        if (next > keep) break;
        boundary = next;
    }
    return boundary;
}

std::string open(std::string_view sequence, bool color) { return color ? std::string(sequence) : std::string(); }

}  // namespace

std::string PelkoCLIStyle::paint(std::string_view text, std::string_view sequence, bool color) {
    // Without color the text is returned alone, with no reset added.
    if (!color) return std::string(text);
    std::string out(sequence);
    out += text;
    out += reset;
    return out;
}

std::string PelkoCLIStyle::accent(std::string_view text, bool color) { return paint(text, mint, color); }

std::string PelkoCLIStyle::uppercased(std::string_view text) { return text::uppercased(text); }

std::string PelkoCLIStyle::displayText(std::string_view text) { return text::displaySafe(text); }

long PelkoCLIStyle::visibleWidth(std::string_view text) {
    return static_cast<long>(visibleScalars(text::scalars(text)).size());
}

std::string PelkoCLIStyle::truncate(std::string_view text, long width) {
    if (width < 1) return {};
    // Text that already fits is returned untouched, escapes included.
    if (width >= visibleWidth(text)) return std::string(text);
    // No room for text before the ellipsis: widths 1 to 3 give only that many dots.
    if (width <= 3) return std::string(static_cast<std::size_t>(width), '.');

    const std::u32string scalars = text::scalars(text);
    // Three columns go to the "..." suffix: width 8 leaves at most 5 scalars, fewer if a cluster
    // would be split.
    const long keep = clusterSafeKeep(scalars, width - 3);
    std::string out;
    bool copiedEscape = false;
    long kept = 0;
    for (std::size_t i = 0; i < scalars.size();) {
        // Escapes are copied as met and never counted, so one right after the last kept scalar is
        // kept too; the loop stops at the first visible scalar past keep.
        if (scalars[i] == escape) {
            std::size_t end = endOfEscape(scalars, i);
            out += encode(scalars, i, end);
            copiedEscape = true;
            i = end;
            continue;
        }
        if (kept == keep) break;
        out += text::encodeScalar(scalars[i]);
        ++kept;
        ++i;
    }
    out += "...";
    // A reset follows whenever an escape was copied, so a color opened in the kept part ends here.
    if (copiedEscape) out += reset;
    return out;
}

std::string PelkoCLIStyle::fit(std::string_view text, long width) {
    std::string out = truncate(text, width);
    // Pads up to width; for width 0 or less nothing is added.
    long pad = width - visibleWidth(out);
    if (pad > 0) out.append(static_cast<std::size_t>(pad), ' ');
    return out;
}

std::string PelkoCLIStyle::bracketLabel(std::string_view text, bool color) {
    return "[" + paint(text, moss, color) + "]";
}

std::string PelkoCLIStyle::banner(std::string_view title, const std::optional<std::string>& subtitle, bool color,
                                  long width) {
    // Widths under 32 are treated as 32 in every layout.
    const long W = std::max(width, 32L);
    if (!color) {
        std::string heading = "Pelko // " + std::string(title);
        // The plain underline is the heading's width, at least 20 and at most W: "Pelko //
        // Storage" (16) gives 20.
        long rule = std::min(std::max(visibleWidth(heading), 20L), W);
        return truncate(heading, W) + "\n" + std::string(static_cast<std::size_t>(rule), '=');
    }

    const std::string upper = uppercased(title);
    std::string wordmark = std::string(bold) + std::string(neon) + "PELKO_OS" + std::string(reset) + " " +
                           std::string(green) + "// " + upper + std::string(reset);
    if (subtitle) wordmark += " " + bracketLabel(*subtitle, true);

    // The boxed layout needs 64 columns. B, the dashes between the corners, is n + 28 with a floor
    // of 58 and a cap of W - 2: title "STATUS" without subtitle gives 34, so 58, and borders 60
    // wide.
    if (W >= 64) {
        long n = visibleWidth(upper) + (subtitle ? static_cast<long>(text::graphemeCount(*subtitle)) : 0);
        long B = n + 28 < 58 ? 58 : std::min(n + 28, W - 2);
        std::string bar = std::string(moss) + "|" + std::string(reset) + " ";
        std::string tagline = bar + std::string(green) + "read-only command layer" + std::string(reset) + " " +
                              std::string(moss) + "::" + std::string(reset) + " " + std::string(mint) +
                              "macOS storage intelligence" + std::string(reset);
        // The borders are B + 2 wide, never above W, so only the two text lines need truncating.
        return std::string(moss) + "." + repeated("-", B) + "." + std::string(reset) + "\n" +
               truncate(bar + wordmark, W) + "\n" + truncate(tagline, W) + "\n" + std::string(moss) + "'" +
               repeated("-", B) + "'" + std::string(reset);
    }
    // Below 64 columns a dashed rule of exactly W frames the wordmark.
    std::string rule = std::string(moss) + repeated("-", W) + std::string(reset);
    return rule + "\n" + truncate(wordmark, W) + "\n" + rule;
}

std::string PelkoCLIStyle::section(std::string_view title, bool color) {
    const std::string upper = uppercased(title);
    if (!color) return "-- " + upper;
    return std::string(moss) + ">>" + std::string(reset) + " " + std::string(green) + upper + std::string(reset);
}

std::string PelkoCLIStyle::chips(const std::vector<std::pair<std::string, std::string>>& pairs, bool color,
                                 long width) {
    std::vector<std::string> pieces;
    for (const auto& [key, value] : pairs) {
        const std::string upper = uppercased(key);
        if (color) {
            pieces.push_back("[" + std::string(green) + upper + std::string(reset) + " " + std::string(bold) +
                             std::string(mint) + value + std::string(reset) + "]");
        } else {
            pieces.push_back(upper + " " + value);
        }
    }
    // Colored chips are set apart by spacing alone, plain ones by a bar.
    const std::string separator = color ? std::string(moss) + "  " + std::string(reset) : std::string("  |  ");
    std::string line;
    for (std::size_t i = 0; i < pieces.size(); ++i) line += (i ? separator : std::string()) + pieces[i];
    // All chips on one line when it fits; otherwise one chip per line, each cut to width.
    if (width >= visibleWidth(line)) return line;
    std::string stacked;
    for (std::size_t i = 0; i < pieces.size(); ++i) stacked += (i ? "\n" : "") + truncate(pieces[i], width);
    return stacked;
}

std::string PelkoCLIStyle::row(std::string_view label, std::string_view value, bool color, long width) {
    // Under 32 columns the label gets 10; else a third of the width, at most 12: 33 gives 11, 80
    // gives 12. The value gets W less the label and a space, e.g. 21 for any width under 32.
    const long labelWidth = width < 32 ? 10 : std::min(width / 3, 12L);
    const long W = std::max(width, 32L);
    return open(dim, color) + fit(label, labelWidth) + open(reset, color) + " " + truncate(value, W - labelWidth - 1);
}

std::string PelkoCLIStyle::statusTag(PelkoCLIDoctorCheck::Severity level, bool color) {
    switch (level) {
    case PelkoCLIDoctorCheck::Severity::ok: return paint("[OK]", neon, color);
    case PelkoCLIDoctorCheck::Severity::warning: return paint("[WARN]", amber, color);
    case PelkoCLIDoctorCheck::Severity::error: return paint("[FAIL]", red, color);
    }
    // Reached only for a value outside the three severities.
    return {};
}

std::vector<std::string> PelkoCLIStyle::headerCells(const std::vector<std::string>& headers, bool color) {
    std::vector<std::string> out;
    out.reserve(headers.size());
    for (const auto& header : headers) out.push_back(paint(header, green, color));
    return out;
}

std::vector<std::string> PelkoCLIStyle::table(const std::vector<std::string>& headers,
                                              const std::vector<std::vector<std::string>>& rows, bool color,
                                              long width) {
    const std::size_t n = headers.size();
    if (n == 0) return {};
    const long columns = static_cast<long>(n);

    std::vector<long> widths(n), minimums(n);
    for (std::size_t c = 0; c < n; ++c) {
        long natural = visibleWidth(headers[c]);
        for (const auto& r : rows) {
            if (r.size() > c) natural = std::max(natural, visibleWidth(r[c]));
        }
        widths[c] = natural;
        // Minimum: header width but at least 3, yet never above the natural width or 8; header
        // "ID" over cells of 20 gives 3.
        minimums[c] = std::min({std::max(visibleWidth(headers[c]), 3L), natural, 8L});
    }

    // Room after the two-space gaps, with width raised to 8 and at least one cell per column:
    // width 40 with 3 columns gives 36.
    const long room = std::max(std::max(width, 8L) - 2 * (columns - 1), columns);
    auto total = [&] {
        long sum = 0;
        for (long w : widths) sum += w;
        return sum;
    };
    // Each round takes one cell from the column with the most slack above its minimum, the first
    // on ties; with none left, from any column still two wide; it stops when all are one wide,
    // leaving the table wider than room.
    while (total() > room) {
        std::optional<std::size_t> pick;
        long bestSlack = 0;
        for (std::size_t c = 0; c < n; ++c) {  // a column still above its minimum, the most slack first
            long slack = widths[c] - minimums[c];
            if (slack > 0 && (!pick || slack > bestSlack)) {
                pick = c;
                bestSlack = slack;
            }
        }
        if (!pick) {
            for (std::size_t c = 0; c < n; ++c) {  // then any column of two cells or more
                long slack = widths[c] - minimums[c];
                if (widths[c] >= 2 && (!pick || slack > bestSlack)) {
                    pick = c;
                    bestSlack = slack;
                }
            }
        }
        if (!pick) break;
        --widths[*pick];
    }

    std::vector<std::string> lines;
    lines.push_back(tableRow(headers, n, widths));
    std::string rule;
    // The rule uses the final widths, so it lines up with every cell.
    for (std::size_t c = 0; c < n; ++c) rule += (c ? "  " : "") + std::string(static_cast<std::size_t>(widths[c]), '-');
    lines.push_back(paint(rule, moss, color));
    for (const auto& r : rows) lines.push_back(tableRow(r, n, widths));
    return lines;
}

std::string PelkoCLIStyle::tableRow(const std::vector<std::string>& cells, std::size_t columns,
                                    const std::vector<long>& widths) {
    std::string line;
    for (std::size_t c = 0; c < columns; ++c) {
        // Missing cells print as blanks; cells past the column count are dropped.
        const std::string cell = c < cells.size() ? cells[c] : std::string();
        const long w = c < widths.size() ? widths[c] : 0;
        line += (c ? "  " : "") + fit(cell, w);
    }
    return line;
}

std::string PelkoCLIStyle::shareBar(long cells, double fraction, bool color) {
    // Negative cell counts draw an empty bar.
    const long n = std::max(cells, 0L);
    // NaN counts as empty and fractions clamp to 0..1; 10 cells at 0.26 round to 3 "=" and 7 ".".
    double f = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    long k = std::clamp(static_cast<long>(std::round(f * static_cast<double>(n))), 0L, n);
    return "[" + open(neon, color) + std::string(static_cast<std::size_t>(k), '=') + open(moss, color) +
           std::string(static_cast<std::size_t>(n - k), '.') + open(reset, color) + "]";
}

}  // namespace pelko
