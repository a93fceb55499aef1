// The agent's menu sanitizer's title rules: the folded form menu titles are compared in, and the
// titles, fragments and action names that leave the agent's menus.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::agent {

struct PelkoAgentMenuTitles {
    PelkoAgentMenuTitles() = delete;

    /// Case-, diacritic- and width-folded (kana keep their voicing marks, so "ド" stays "ド"),
    /// without "…", every scalar that is neither a letter, mark, number nor a space turned into a
    /// space, spaces collapsed and trimmed, lower-cased.
    static std::string normalized(std::string_view title);

    /// Top-level menus that are removed.
    static const std::set<std::string>& blockedTopLevelMenuTitles();
    /// Titles that open a window context for the menu below them.
    static const std::set<std::string>& windowMenuTitles();
    /// Outside a window context: an item whose title contains one of these is removed.
    static const std::vector<std::string>& blockedTitleFragments();
    /// Everywhere: an item whose lower-cased action name contains one of these is removed.
    static const std::vector<std::string>& blockedSelectorFragments();
};

}  // namespace pelko::agent
