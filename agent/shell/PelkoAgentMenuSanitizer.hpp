// PelkoAgentMenuSanitizer: keeps window-management, view and formatting entries out of the agent's
// main menu, whatever the language of its titles (titles and tables: PelkoAgentMenuTitles).
#pragma once

#include "platform/ui/Application.hpp"
#include "platform/ui/Menu.hpp"

namespace pelko::agent {

struct PelkoAgentMenuSanitizer {
    PelkoAgentMenuSanitizer() = delete;

    /// One pass over the application's main menu; the Window menu goes first, found by identity.
    static void sanitizeMainMenu(ui::Application& application);
    /// Removes the top-level menus whose titles are blocked; nothing below them is looked at.
    static void removeBlockedTopLevelMenus(ui::Menu& menu);
    /// Walks the menu from its last item; `inWindowMenu` holds for it and every menu below it.
    static void sanitizeMenu(ui::Menu& menu, bool inWindowMenu);
    static bool shouldRemoveMenuItem(const ui::MenuItem& item, bool inWindowMenu);
    /// No separator first, last, or right after another.
    static void removeRedundantSeparators(ui::Menu& menu);
};

}  // namespace pelko::agent
