// ui::Menu: a menu as a plain value: its title and items, each with a title, a key equivalent, an
// action and possibly a submenu.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pelko::ui {

struct Menu;

struct MenuItem {
    std::string title{};
    std::string keyEquivalent{};
    /// What choosing the item does; empty for an item without an action.
    std::function<void()> action{};
    /// The name of the action's selector ("toggleFullScreen:") for items of the application's
    /// menus, where the standard items are told apart by it; empty when it has none.
    std::string actionName{};
    std::shared_ptr<Menu> submenu{};
    bool isSeparator = false;

    bool hasAction() const { return action != nullptr || !actionName.empty(); }

    /// Chooses the item: runs its action, if it has one.
    void perform() const {
        if (action) action();
    }
};

struct Menu {
    std::string title{};
    std::vector<MenuItem> items{};

    void addItem(MenuItem item) { items.push_back(std::move(item)); }
};

}  // namespace pelko::ui
