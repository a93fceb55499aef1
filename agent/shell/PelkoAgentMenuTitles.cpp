/*
 * Holds the folding that makes menu titles comparable and the tables the sanitizer matches them
 * against. Each table is a function-local static, built on its first call and returned by
 * reference afterwards, so the references stay valid for the program's life. All table entries are
 * written in normalized form, because they are compared only with normalized titles or lower-cased
 * action names.
 */
#include "agent/shell/PelkoAgentMenuTitles.hpp"

#include "platform/text/CharacterSet.hpp"
#include "platform/text/Folding.hpp"
#include "platform/text/UTF8.hpp"

namespace pelko::agent {

// Example: "Mise-en-Forme…" folds to "mise-en-forme…"; the ellipsis is dropped, the hyphens become
// spaces, and the result is "mise en forme", which is in the top-level table.
std::string PelkoAgentMenuTitles::normalized(std::string_view title) {
    const std::string folded = text::folding(title,
                                             text::FoldingOptions{.caseInsensitive = true,
                                                                  .diacriticInsensitive = true,
                                                                  .widthInsensitive = true,
                                                                  .keepsKanaVoicingMarks = true},
                                             "en_US_POSIX");
    // Built once and shared by every later call.
    static const text::CharacterSet kept = text::CharacterSet::alphanumerics().united(text::CharacterSet::whitespaces());
    std::string spaced;
    for (const char32_t c : text::scalars(folded)) {
        // The ellipsis is dropped without putting a space in its place, whereas any other scalar
        // outside the kept set becomes a space.
        if (c == U'\u2026') continue;
        spaced += kept.contains(c) ? text::encodeScalar(c) : std::string(" ");
    }
    // Splitting while dropping empty pieces collapses runs of spaces and trims both ends before
    // the pieces are joined with single spaces.
    return text::lowercased(text::joined(text::splitDroppingEmpty(spaced, text::CharacterSet::whitespaces()), " "));
}

const std::set<std::string>& PelkoAgentMenuTitles::blockedTopLevelMenuTitles() {
    // Diacritics are already folded away, so "fenetre" also matches "Fenêtre".
    static const std::set<std::string> titles{
        "view",   "darstellung", "ansicht", "anzeige", "format", "formatieren", "formato",  "mise en forme",
        "formatering", "formata", "書式",  "vista",   "vis",     "affichage",   "window",   "fenster",
        "ventana", "finestra", "fenetre", "vindue",  "表示",    "ウインドウ",   "ウィンドウ"};
    return titles;
}

const std::set<std::string>& PelkoAgentMenuTitles::windowMenuTitles() {
    // All three also sit in the top-level table, so in the main menu they open a window context
    // only for an item below the top level.
    static const std::set<std::string> titles{"window", "fenster", "ventana"};
    return titles;
}

const std::vector<std::string>& PelkoAgentMenuTitles::blockedTitleFragments() {
    // Matched as substrings of normalized titles, so "tile" alone catches any title that contains
    // those letters.
    static const std::vector<std::string> fragments{
        "fullscreen", "full screen", "full screen tile", "vollbild",        "vollbildkachel",    "tile",
        "kachel",     "show tab bar", "hide tab bar",    "remove from set", "aus satz entfernen"};
    return fragments;
}

const std::vector<std::string>& PelkoAgentMenuTitles::blockedSelectorFragments() {
    // Matched against the lower-cased action name with its punctuation intact; "zoom" alone also
    // matches "performzoom".
    static const std::vector<std::string> fragments{
        "togglefullscreen", "enterfullscreen",  "exitfullscreen",  "performzoom",       "zoom",
        "arrangeinfront",   "centerselection",  "movetabtonewwindow", "showalltabs",    "newtab",
        "selectnexttab",    "selectprevioustab", "mergerallwindows", "mergeallwindows", "showtabbar",
        "hidetabbar",       "tilewindow"};
    return fragments;
}

}  // namespace pelko::agent
