// PelkoAgentAppSearchPopover: the menu-bar search over the installed apps, with a button that opens
// the main application and a hint about drops.
#pragma once

#include <functional>
#include <memory>

#include "agent/shell/PelkoAgentAppSearchModel.hpp"
#include "platform/ui/Node.hpp"

namespace pelko::agent {

struct PelkoAgentAppSearchPopover {
    std::shared_ptr<PelkoAgentAppSearchModel> model;
    /// Called with the app whose row is clicked.
    std::function<void(const PelkoAgentCatalogApp&)> onSelectApp;
    /// Called when the header's "Open Pelko" is clicked.
    std::function<void()> onOpenPelko;

    ui::Node body() const;
};

}  // namespace pelko::agent
