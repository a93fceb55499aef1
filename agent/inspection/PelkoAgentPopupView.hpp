// PelkoAgentPopupView: the agent's inspection screen: the app, its related items in a table with
// ticks, sizes and risks, and the delete, Finder, App Inspector and Close buttons.
#pragma once

#include <memory>
#include <string>

#include "agent/inspection/PelkoAgentViewModel.hpp"
#include "platform/ui/Node.hpp"

namespace pelko::agent {

/// Layout and wiring only: every value and action belongs to the view model.
struct PelkoAgentPopupView {
    static constexpr double width = 544;
    static constexpr double height = 520;

    std::shared_ptr<PelkoAgentViewModel> viewModel;

    ui::Node body() const;

    /// The lock's hover text for a protected row, by what the protection matched.
    static std::string protectionDetail(const ProtectionDecision& decision);

private:
    ui::Node header() const;
    ui::Node summaryLine() const;
    ui::Node mainArea() const;
    ui::Node itemsTable() const;
    ui::Node footer() const;
    ui::Node nameCell(const PelkoAgentViewModel::Row& row) const;
    ui::Node riskCell(const PelkoAgentViewModel::Row& row) const;
};

}  // namespace pelko::agent
