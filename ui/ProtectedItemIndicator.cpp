/*
 * Draws the blue lock through indicatorSymbol and always passes a card, so the lock always has a
 * hover popover. The card is leading and sectioned, 240 to 420 wide, whatever the texts are.
 */
#include "ui/ProtectedItemIndicator.hpp"

#include "ui/RiskIndicator.hpp"

namespace pelko {

PelkoTooltipContent ProtectedItemIndicator::card() const {
    return PelkoTooltipContent(summary, detail, 240, 420, ui::HorizontalAlignment::leading, ui::TextAlignment::leading,
                               PelkoTooltipDetailPresentation::sections(6, 4));
}

ui::Node ProtectedItemIndicator::body() const { return indicatorSymbol("lock.fill", ui::Color::blue, font, card()); }

}  // namespace pelko
