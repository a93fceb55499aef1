// The popover contents the menu-bar item shows after a drop: the quarantine drop through its
// phases, and the chooser between inspecting a dropped app and quarantining the dropped files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "agent/drop/PelkoAgentQuarantineDropViewModel.hpp"
#include "platform/ui/Node.hpp"

namespace pelko::agent {

/// One screen per phase of the view model, under the header "Move to Quarantine?". Does no work:
/// its buttons call the view model's actions or the host's callbacks.
struct PelkoAgentQuarantineDropPopover {
    std::shared_ptr<PelkoAgentQuarantineDropViewModel> viewModel{};
    std::function<void()> onClose{};
    std::function<void()> onOpenPelko{};

    ui::Node body() const;
};

/// Shown when apps and other files are dropped together; only reports the choice.
struct PelkoAgentMixedDropPopover {
    std::string appName{};
    std::int64_t fileCount = 0;  ///< the dropped items that are not apps
    std::function<void()> onInspectApp{};
    std::function<void()> onQuarantineFiles{};
    std::function<void()> onCancel{};

    ui::Node body() const;
};

}  // namespace pelko::agent
