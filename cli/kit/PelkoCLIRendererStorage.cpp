/*
 * Renders the storage summary. A category counts as measured when it carries allocated or logical
 * bytes, and the quiet line reports used and total bytes plus how many categories were measured.
 * The full screen draws two bars from the used-to-total ratio, then the volume rows. After those
 * comes either a note for fast mode, when nothing was measured, or a table of measured categories
 * sorted by allocated size. Every share goes through ratio, so bars and percentages always receive
 * a value from 0 to 1.
 */
#include "cli/kit/PelkoCLIByteFormatter.hpp"
#include "cli/kit/PelkoCLIJSON.hpp"
#include "cli/kit/PelkoCLIRenderer.hpp"
#include "cli/kit/PelkoCLIStyle.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pelko {

namespace {

using S = PelkoCLIStyle;

/// The share as a fraction of 0...1; 0 when the denominator is below 1 or the quotient is no number.
double ratio(std::int64_t part, std::int64_t whole) {
    // A zero or negative denominator yields 0 instead of dividing.
    if (whole < 1) return 0;
    const double r = static_cast<double>(part) / static_cast<double>(whole);
    // A part larger than the whole is clamped to 1, and a negative part to 0.
    return std::isnan(r) ? 0 : std::clamp(r, 0.0, 1.0);
}

std::string percentText(double r) {
    char buffer[32];
    // One decimal place: 0.4567 becomes "45.7%".
    std::snprintf(buffer, sizeof buffer, "%.1f%%", r * 100);
    return buffer;
}

bool isMeasured(const PelkoCLIStorageCategoryPayload& category) {
    return category.allocatedBytes.has_value() || category.logicalBytes.has_value();
}

}  // namespace

// Maps known category identifiers to labels. Any other identifier is returned unchanged, so an
// unknown id shows as the raw identifier.
std::string PelkoCLIRenderer::storageCategoryDisplayName(const std::string& id) {
    static const std::pair<const char*, const char*> names[] = {
        {"apps", "Apps"},         {"documents", "Files"},         {"photos", "Media"},
        {"communication", "Communication"}, {"games", "Games"},   {"development", "Development"},
        {"systemData", "System Data"},      {"other", "Other"},
    };
    for (const auto& [key, name] : names) {
        if (id == key) return name;
    }
    return id;
}

std::string PelkoCLIRenderer::storage(const PelkoCLIStoragePayload& payload, const PelkoCLIRenderMode& mode) {
    if (mode.json) return PelkoCLIJSON::encode(payload);
    // These pointers point into payload.categories and stay valid for this call because the
    // payload is not changed.
    std::vector<const PelkoCLIStorageCategoryPayload*> measured;
    for (const auto& category : payload.categories) {
        if (isMeasured(category)) measured.push_back(&category);
    }
    const std::string used = PelkoCLIByteFormatter::string(payload.usedBytes);
    const std::string total = PelkoCLIByteFormatter::string(payload.totalBytes);
    const std::string m = std::to_string(measured.size());
    const std::string n = std::to_string(payload.categories.size());
    if (mode.quiet) return "storage: " + used + " used of " + total + "; " + m + "/" + n + " categories measured\n";

    const bool color = mode.color;
    const long width = mode.terminalWidth;
    const double usedRatio = ratio(payload.usedBytes, payload.totalBytes);
    // At width 100 the pressure bar gets 36 cells and the disk bar 28. Piped output, with the
    // largest width, also gets 36 and 28.
    const long pressureCells = std::clamp(width - 30, 8L, 36L);
    const long diskCells = std::clamp(width - 30, 8L, 28L);
    const std::string usedPercent = percentText(usedRatio) + " used";

    std::vector<std::string> lines;
    lines.push_back(S::banner("storage", std::string("disk map"), color, width));
    lines.push_back(S::row("Pressure", S::shareBar(pressureCells, usedRatio, color) + " " + usedPercent, color, width));
    lines.push_back(S::section("volume", color));
    lines.push_back(S::row("Name", S::displayText(payload.volumeName), color, width));
    lines.push_back(S::row("Disk", S::shareBar(diskCells, usedRatio, color) + " " + usedPercent, color, width));
    lines.push_back(S::row("Used", used, color, width));
    lines.push_back(S::row("Available", PelkoCLIByteFormatter::string(payload.availableBytes), color, width));
    lines.push_back(S::row("Total", total, color, width));
    // precise selects the category-scan label; otherwise the fast volume overview label is shown.
    lines.push_back(S::row("Mode", payload.precise ? "category scan" : "fast volume overview", color, width));

    if (measured.empty()) {
        lines.push_back(S::section("categories", color));
        lines.push_back(S::paint("Category totals were not calculated in fast mode.", S::amber, color));
        lines.push_back("Run `pelkoctl storage` for category totals, or `pelkoctl storage summary --precise` in scripts.");
    } else {
        lines.push_back(S::row("Measured", m + " of " + n + " categories", color, width));
        lines.push_back(S::section("categories", color));
        // Largest first, no size counting as -1; equal sizes by display name.
        std::stable_sort(measured.begin(), measured.end(), [](const auto* a, const auto* b) {
            // A category measured only by logical bytes counts as -1, so it sorts after every
            // category with an allocated size, even a size of 0.
            const auto sizeA = a->allocatedBytes.value_or(-1), sizeB = b->allocatedBytes.value_or(-1);
            if (sizeA != sizeB) return sizeA > sizeB;
            // Equal sizes are ordered by display name; stable_sort keeps payload order when the
            // names are also equal.
            return storageCategoryDisplayName(a->id) < storageCategoryDisplayName(b->id);
        });
        std::vector<std::vector<std::string>> rows;
        for (const auto* category : measured) {
            // Shares are taken of used bytes, not of total capacity; a category without allocated
            // bytes gets 0.
            const double share = ratio(category->allocatedBytes.value_or(0), payload.usedBytes);
            rows.push_back({S::accent(S::displayText(storageCategoryDisplayName(category->id)), color),
                            S::paint(PelkoCLIByteFormatter::string(category->allocatedBytes), S::cyan, color),
                            S::paint(PelkoCLIByteFormatter::string(category->logicalBytes), S::dim, color),
                            S::paint(percentText(share), S::cyan, color), S::shareBar(16, share, color)});
        }
        const auto table =
            S::table(S::headerCells({"Category", "Allocated", "Logical", "Share", "Map"}, color), rows, color, width);
        // The table lines are appended after the section header and are joined with newlines
        // below, like the rest.
        lines.insert(lines.end(), table.begin(), table.end());
    }
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

}  // namespace pelko
