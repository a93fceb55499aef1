/*
 * Tests the menu sanitizer on menus built by hand. Whole top-level menus go when their folded
 * title is in a table or when they are the application's Window menu. Items go by title fragment,
 * by any title inside a window context, or by action. Separators are tidied so none lead, trail or
 * repeat. The helpers create menus as shared objects, so a test can keep a handle on a submenu and
 * inspect it after sanitizing.
 */
#include "agent/shell/PelkoAgentMenuSanitizer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace pelko::agent {
namespace {

using Sanitizer = PelkoAgentMenuSanitizer;

// Builds a plain item; the action name and submenu are optional.
ui::MenuItem item(std::string title, std::string action = {}, std::shared_ptr<ui::Menu> submenu = {}) {
    return ui::MenuItem{.title = std::move(title), .actionName = std::move(action), .submenu = std::move(submenu)};
}

ui::MenuItem separator() { return ui::MenuItem{.isSeparator = true}; }

// Each menu is a shared object, so the test and its parent item point at the same menu and the
// test can check it after sanitizing.
std::shared_ptr<ui::Menu> menu(std::vector<ui::MenuItem> items) {
    auto m = std::make_shared<ui::Menu>();
    m->items = std::move(items);
    return m;
}

/// The titles of a menu's items, "-" for a separator.
std::vector<std::string> titles(const ui::Menu& m) {
    std::vector<std::string> out;
    for (const auto& i : m.items) out.push_back(i.isSeparator ? "-" : i.title);
    return out;
}

TEST(PelkoAgentMenuSanitizerTest, TheMainMenuLosesViewFormatAndWindowMenusInAnyLanguage) {
    ui::Application app;
    // The same menu object also becomes app.windowsMenu, and that link is what marks "Ventanas" as
    // the Window menu.
    auto windowMenu = menu({item("Minimize", "performMiniaturize:"), item("Bring All to Front", "arrangeInFront:")});
    // After sanitizing, the fragment rule removes "Enter Full Screen" and the action rule removes
    // the untitled toggleFullScreen: item. The doubled separator collapses and the trailing one
    // goes, leaving New, a separator, Close.
    auto fileMenu = menu({item("New", "newDocument:"), separator(), separator(), item("Enter Full Screen", "someAction:"),
                          item("Close", "performClose:"), item("", "toggleFullScreen:"), separator()});
    // The rules empty the "More" submenu, yet "More" stays because Edit is not a window context.
    auto editMenu = menu({item("Undo", "undo:"), item("More", {}, menu({item("Zoom In", "zoomIn:")}))});
    // "Fenster" is taken as a window context, so "Tidy" goes under the any-title rule, and the
    // emptied submenu takes its item with it, leaving only "Keep".
    auto extrasMenu = menu({item("Fenster", {}, menu({item("Tidy", "tidy:")})), item("Keep", "keep:")});
    // Every top-level menu other than PelkoAgent, File, Edit and Extras is removed, whether by the
    // title tables or, for "Ventanas", by being the Window menu.
    app.mainMenu = menu({item("PelkoAgent", {}, menu({item("Quit", "terminate:")})), item("File", {}, fileMenu),
                         item("Edit", {}, editMenu), item("Darstellung", {}, menu({item("x")})),
                         item("Fen\u00eatre", {}, menu({})), item("\u8868\u793a"), item("Format", {}, menu({})),
                         item("Mise en forme\u2026", {}, menu({})), item("Extras", {}, extrasMenu),
                         item("Ventanas", {}, windowMenu)});
    app.windowsMenu = windowMenu;

    Sanitizer::sanitizeMainMenu(app);

    // "Ventanas" is in no table: it goes because it is the Window menu.
    EXPECT_EQ(titles(*app.mainMenu), (std::vector<std::string>{"PelkoAgent", "File", "Edit", "Extras"}));
    // Removing the Window menu also clears the application's pointer to it.
    EXPECT_FALSE(app.windowsMenu);
    EXPECT_EQ(titles(*fileMenu), (std::vector<std::string>{"New", "-", "Close"}));
    // A submenu the rules emptied stays outside a window context and goes inside one.
    EXPECT_EQ(titles(*editMenu), (std::vector<std::string>{"Undo", "More"}));
    EXPECT_TRUE(editMenu->items[1].submenu->items.empty());
    EXPECT_EQ(titles(*extrasMenu), (std::vector<std::string>{"Keep"}));

    ui::Application none;
    Sanitizer::sanitizeMainMenu(none);  // no main menu: nothing to do
    EXPECT_FALSE(none.mainMenu);
}

TEST(PelkoAgentMenuSanitizerTest, ItemsGoByTitleFragmentOutsideByAnyTitleInsideAWindowContextAndByActionEverywhere) {
    struct Case {
        const char* title;
        const char* action;
        bool inWindowMenu;
        bool removed;
    };
    // Outside a window context "Copy" stays, but inside one any non-empty title removes it, while
    // an empty title is removed only when its action is blocked. toggleFullScreen: and
    // performZoom: are removed by action alone.
    const Case cases[] = {
        {"Enter Full Screen", "", false, true},
        {"Vollbild", "", false, true},
        {"Show Tab Bar", "", false, true},
        {"Copy", "copy:", false, false},
        {"Copy", "copy:", true, true},
        {"", "copy:", true, false},
        {"", "toggleFullScreen:", false, true},
        {"Larger", "performZoom:", false, true},
        {"Plain", "", false, false},
        {"", "", true, false},
        {"\u2026", "mergeAllWindows:", true, true},  // a title that folds to nothing still meets the action rule
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sanitizer::shouldRemoveMenuItem(item(c.title, c.action), c.inWindowMenu), c.removed)
            << c.title << " " << c.action << " " << c.inWindowMenu;
    }
}

// Runs of separators collapse to one, and leading and trailing ones are removed. A menu made only
// of separators ends up empty.
TEST(PelkoAgentMenuSanitizerTest, SeparatorsNeverLeadTrailOrRepeat) {
    auto s = [] { return separator(); };
    auto m = menu({s(), s(), item("a"), s(), s(), s(), item("b"), s(), item("c"), s()});
    Sanitizer::removeRedundantSeparators(*m);
    EXPECT_EQ(titles(*m), (std::vector<std::string>{"a", "-", "b", "-", "c"}));
    auto only = menu({s(), s()});
    Sanitizer::removeRedundantSeparators(*only);
    EXPECT_TRUE(only->items.empty());
}

}  // namespace
}  // namespace pelko::agent
