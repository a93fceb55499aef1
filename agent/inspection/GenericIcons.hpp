// The agent's process-wide fallback icons: a generic application, folder and document icon.
#pragma once

#include <string>

#include "platform/ui/Style.hpp"

namespace pelko::agent {

/// The shared workspace's icon of a content type.
ui::Image makeWorkspaceIcon(const std::string& contentType);

/// Each is made once, on first use, and never replaced.
const ui::Image& genericApplicationIcon();
const ui::Image& genericFolderIcon();
const ui::Image& genericDocumentIcon();

}  // namespace pelko::agent
