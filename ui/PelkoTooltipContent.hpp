// PelkoTooltipContent: the card of a hover popover: a short title and an optional explanation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/ui/Node.hpp"

namespace pelko {

/// How a tooltip card shows its detail text.
class PelkoTooltipDetailPresentation {
public:
    /// The whole detail in one text of at most `lineLimit` lines.
    struct Compact {
        std::int64_t lineLimit;
        bool operator==(const Compact&) const = default;
    };
    /// The detail cut into paragraphs, one text each of at most `lineLimit` lines, `spacing` apart.
    struct Sections {
        std::int64_t lineLimit;
        double spacing;
        bool operator==(const Sections&) const = default;
    };

    static PelkoTooltipDetailPresentation compact(std::int64_t lineLimit) { return {Compact{lineLimit}}; }
    static PelkoTooltipDetailPresentation sections(std::int64_t lineLimit, double spacing) {
        return {Sections{lineLimit, spacing}};
    }

    std::variant<Compact, Sections> value;
    bool operator==(const PelkoTooltipDetailPresentation&) const = default;
};

struct PelkoTooltipContent {
    PelkoTooltipContent(std::string title, std::optional<std::string> detail = std::nullopt, double minWidth = 220,
                        double maxWidth = 420, ui::HorizontalAlignment alignment = ui::HorizontalAlignment::leading,
                        ui::TextAlignment textAlignment = ui::TextAlignment::leading,
                        PelkoTooltipDetailPresentation detailPresentation = PelkoTooltipDetailPresentation::sections(6, 4))
        : title(std::move(title)),
          detail(std::move(detail)),
          minWidth(minWidth),
          maxWidth(maxWidth),
          alignment(alignment),
          textAlignment(textAlignment),
          detailPresentation(detailPresentation) {}

    std::string title;
    std::optional<std::string> detail;
    double minWidth;
    double maxWidth;
    ui::HorizontalAlignment alignment;
    ui::TextAlignment textAlignment;
    PelkoTooltipDetailPresentation detailPresentation;

    ui::Node body() const;

    /// The title as shown: trimmed, unless nothing is left, then as given.
    static std::string shownTitle(std::string_view title);
    /// The detail as shown under the (shown) title: trimmed; none when missing, blank, or the
    /// title again apart from letter case, since the card never repeats its title.
    static std::optional<std::string> normalizedDetail(std::string_view title, const std::optional<std::string>& detail);
    /// The paragraphs of the shown detail: cut at every "\n\n", trimmed, empty ones dropped.
    static std::vector<std::string> detailSections(std::string_view title, const std::optional<std::string>& detail);
};

}  // namespace pelko
