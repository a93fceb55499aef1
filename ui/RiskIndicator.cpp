/*
 * Maps each risk level to a system symbol and a colour and decides how its hover card is laid out.
 * The drawing goes through indicatorSymbol, which the lock uses too. A card is passed only when
 * there is a summary, and indicatorSymbol adds hover tracking and a popover only when it gets a
 * card.
 */
#include "ui/RiskIndicator.hpp"

#include "platform/text/CharacterSet.hpp"
#include "platform/ui/View.hpp"

namespace pelko {

const char* RiskIndicator::symbolName(RiskLevel risk) {
    switch (risk) {
        case RiskLevel::safe: return "checkmark.circle.fill";
        case RiskLevel::caution: return "exclamationmark.triangle.fill";
        case RiskLevel::danger: return "xmark.circle.fill";
    }
    // This return is reached only for a value outside the three named cases.
    return "questionmark.circle";
}

ui::Color RiskIndicator::color(RiskLevel risk) {
    switch (risk) {
        case RiskLevel::safe: return ui::Color::green;
        case RiskLevel::caution: return ui::Color::yellow;
        case RiskLevel::danger: return ui::Color::red;
    }
    return ui::Color::secondary;
}

bool RiskIndicator::usesCenteredLayout() const {
    const bool noDetail = !detail || text::trimmed(*detail).empty();
    // The summary is trimmed first, so a trailing "\n" does not count. " Caution\nShared \n" still
    // holds an inner line feed and is laid out leading.
    const bool oneLine = text::trimmed(summary.value_or("")).find('\n') == std::string::npos;
    return noDetail && oneLine;
}

PelkoTooltipContent RiskIndicator::card() const {
    const auto align = usesCenteredLayout() ? ui::HorizontalAlignment::center : ui::HorizontalAlignment::leading;
    const auto textAlign = usesCenteredLayout() ? ui::TextAlignment::center : ui::TextAlignment::leading;
    return PelkoTooltipContent(summary.value_or(""), detail, 240, 420, align, textAlign, tooltipDetailPresentation);
}

ui::Node RiskIndicator::body() const {
    // Without a summary the colour alone tells the level, which a screen reader cannot see.
    return indicatorSymbol(symbolName(risk), color(risk), font, summary ? std::optional(card()) : std::nullopt,
                           toString(risk));
}

ui::Node indicatorSymbol(const char* symbolName, ui::Color color, ui::Font font,
                         const std::optional<PelkoTooltipContent>& card, const std::string& unnamedMeaning) {
    ui::Node n = ui::symbol(symbolName);
    n.withFont(font).foregroundStyle(color).contentShapeRectangle();
    // Without a card there is no hover handler and no popover. The symbol gets a label only when a
    // non-empty meaning is given.
    if (!card) {
        if (!unnamedMeaning.empty()) n.accessibilityNamed(unnamedMeaning);
        return n;
    }
    // The label and hint use the card's own normalized texts, so a screen reader gets exactly the
    // title and detail the popover would show.
    n.accessibilityNamed(PelkoTooltipContent::shownTitle(card->title));
    if (auto detail = PelkoTooltipContent::normalizedDetail(card->title, card->detail)) n.accessibilityHinted(*detail);
    auto hovering = ui::state<bool>("isHovering", false);
    n.onHoverChange([hovering](bool inside) { hovering.set(inside); });
    // The popover is bound to the hover state. When the toolkit dismisses it, the binding writes
    // false back and the next hover presents it again.
    n.withPopover(hovering.binding(), ui::Edge::bottom, ui::embed(*card));
    return n;
}

}  // namespace pelko
