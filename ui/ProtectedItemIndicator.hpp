// ProtectedItemIndicator: the lock on a protected row, explaining itself in a hover card.
#pragma once

#include <optional>
#include <string>

#include "platform/ui/Node.hpp"
#include "ui/PelkoTooltipContent.hpp"

namespace pelko {

struct ProtectedItemIndicator {
    ProtectedItemIndicator(std::string summary, std::optional<std::string> detail, ui::Font font)
        : summary(std::move(summary)), detail(std::move(detail)), font(font) {}

    std::string summary;
    std::optional<std::string> detail;
    ui::Font font;

    /// The blue lock, always with its card in a hover popover (the view's state "isHovering").
    ui::Node body() const;
    /// The card: always leading and sectioned, whatever the texts are.
    PelkoTooltipContent card() const;
};

}  // namespace pelko
