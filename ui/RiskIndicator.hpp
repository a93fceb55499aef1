// RiskIndicator: the coloured risk symbol of a row, explaining itself in a hover card.
#pragma once

#include <optional>
#include <string>

#include "models/ArtifactClassification.hpp"
#include "platform/ui/Node.hpp"
#include "ui/PelkoTooltipContent.hpp"

namespace pelko {

struct RiskIndicator {
    RiskIndicator(RiskLevel risk, std::optional<std::string> summary = std::nullopt,
                  std::optional<std::string> detail = std::nullopt, ui::Font font = ui::Font::body(),
                  PelkoTooltipDetailPresentation tooltipDetailPresentation = PelkoTooltipDetailPresentation::sections(6, 4))
        : risk(risk),
          summary(std::move(summary)),
          detail(std::move(detail)),
          font(font),
          tooltipDetailPresentation(tooltipDetailPresentation) {}

    RiskLevel risk;
    std::optional<std::string> summary;
    std::optional<std::string> detail;
    ui::Font font;
    PelkoTooltipDetailPresentation tooltipDetailPresentation;

    /// The symbol alone without a summary; with one, the symbol tracks the pointer and shows the
    /// card in a popover while it rests there (the view's private state "isHovering").
    ui::Node body() const;

    /// The system symbol and colour of a risk.
    static const char* symbolName(RiskLevel risk);
    static ui::Color color(RiskLevel risk);
    /// Centred when there is no detail worth showing and the summary is one line; else leading.
    bool usesCenteredLayout() const;
    /// The hover card (only meaningful with a summary).
    PelkoTooltipContent card() const;
};

/// The symbol of an indicator: drawn in `font`, coloured, and hit-tested on its whole rectangle;
/// with a card, it also tracks the pointer and shows the card while the pointer rests on it. A
/// screen reader names it by the card's title and reads the card's detail as its hint, since it
/// cannot hover; without a card, by `unnamedMeaning`.
ui::Node indicatorSymbol(const char* symbolName, ui::Color color, ui::Font font,
                         const std::optional<PelkoTooltipContent>& card, const std::string& unnamedMeaning = {});

}  // namespace pelko
