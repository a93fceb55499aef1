/*
 * Strips a menu tree in place. sanitizeMainMenu first drops the Window menu by identity, then
 * top-level menus with blocked titles, then walks each remaining submenu recursively, removing
 * items by title or action name, and tidies separators at every level it visits. Titles are
 * compared only in the form PelkoAgentMenuTitles::normalized gives them, so the tables hold folded
 * strings. A menu below a window-menu title is a window context: every titled item in it goes, and
 * a submenu that ends up empty there goes too.
 */
#include "agent/shell/PelkoAgentMenuSanitizer.hpp"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "agent/shell/PelkoAgentMenuTitles.hpp"
#include "platform/text/Folding.hpp"

namespace pelko::agent {

using Sanitizer = PelkoAgentMenuSanitizer;
using Titles = PelkoAgentMenuTitles;

namespace {

// The title is folded before the lookup, so "Fenster" and "FENSTER" both become "fenster" and open
// a window context.
bool opensWindowContext(const ui::MenuItem& item) { return Titles::windowMenuTitles().contains(Titles::normalized(item.title)); }

// True when any fragment occurs as a substring; an empty fragment list gives false.
bool containsAny(const std::string& s, const std::vector<std::string>& fragments) {
    return std::any_of(fragments.begin(), fragments.end(), [&](const std::string& f) { return text::contains(s, f); });
}

// Shifts only the items after `i`, so callers that walk from the last item keep valid indices for
// the items still ahead of them.
void eraseAt(ui::Menu& menu, std::size_t i) { menu.items.erase(menu.items.begin() + static_cast<std::ptrdiff_t>(i)); }

}  // namespace

void Sanitizer::sanitizeMainMenu(ui::Application& application) {
    if (!application.mainMenu) return;
    auto& mainMenu = *application.mainMenu;
    // The Window menu by identity, before its reference is cleared: a title in a language the
    // tables lack must not keep it in the menu.
    if (const auto windows = std::exchange(application.windowsMenu, nullptr)) {
        // Matched by pointer identity, not by title, so every top-level item whose submenu is that
        // menu goes.
        std::erase_if(mainMenu.items, [&](const ui::MenuItem& item) { return item.submenu == windows; });
    }
    removeBlockedTopLevelMenus(mainMenu);
    // The submenus as they are now; top-level items themselves went only by their titles.
    std::vector<std::pair<std::shared_ptr<ui::Menu>, bool>> submenus;
    // Whether a window context opens is decided once per remaining top-level item and passed down
    // with its submenu.
    for (const auto& item : mainMenu.items) {
        if (item.submenu) submenus.emplace_back(item.submenu, opensWindowContext(item));
    }
    for (const auto& [submenu, inWindowMenu] : submenus) sanitizeMenu(*submenu, inWindowMenu);
    removeRedundantSeparators(mainMenu);
}

void Sanitizer::removeBlockedTopLevelMenus(ui::Menu& menu) {
    // `i-- > 0` tests and then decrements, so `i` runs from size-1 down to 0 and an empty menu is
    // skipped.
    for (std::size_t i = menu.items.size(); i-- > 0;) {
        if (Titles::blockedTopLevelMenuTitles().contains(Titles::normalized(menu.items[i].title))) {
            eraseAt(menu, i);
        }
    }
}

void Sanitizer::sanitizeMenu(ui::Menu& menu, bool inWindowMenu) {
    for (std::size_t i = menu.items.size(); i-- > 0;) {
        // A context inherited from above holds for every item; otherwise the item's own title can
        // open one.
        const bool context = inWindowMenu || opensWindowContext(menu.items[i]);
        if (shouldRemoveMenuItem(menu.items[i], context)) {
            eraseAt(menu, i);
            continue;
        }
        if (const auto submenu = menu.items[i].submenu) {
            sanitizeMenu(*submenu, context);
            // Only inside a window context does an emptied submenu take its item with it;
            // elsewhere an empty submenu stays.
            if (submenu->items.empty() && context) eraseAt(menu, i);
        }
    }
    removeRedundantSeparators(menu);
}

bool Sanitizer::shouldRemoveMenuItem(const ui::MenuItem& item, bool inWindowMenu) {
    const std::string title = Titles::normalized(item.title);
    // Untitled items skip the title checks, including titles that normalize to nothing, such as
    // "…" alone. Example: "Enter Full Screen" becomes "enter full screen", which contains "full
    // screen".
    if (!title.empty()) {
        // Every titled entry of a window context manages windows one way or another.
        if (inWindowMenu) return true;
        if (containsAny(title, Titles::blockedTitleFragments())) return true;
    }
    // Checked in every context and for untitled items too; "toggleFullScreen:" lower-cased
    // contains "togglefullscreen".
    return item.hasAction() && containsAny(text::lowercased(item.actionName), Titles::blockedSelectorFragments());
}

void Sanitizer::removeRedundantSeparators(ui::Menu& menu) {
    auto& items = menu.items;
    while (!items.empty() && items.front().isSeparator) items.erase(items.begin());
    while (!items.empty() && items.back().isSeparator) items.pop_back();
    // `i` runs from the last index down to 1; erasing the later separator of a pair leaves the
    // earlier one to be compared with its own predecessor next, so a run of three separators ends
    // as one.
    for (std::size_t i = items.size(); i-- > 1;) {
        if (items[i].isSeparator && items[i - 1].isSeparator) eraseAt(menu, i);
    }
}

}  // namespace pelko::agent
