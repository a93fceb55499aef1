/*
 * Prepares vendor path patterns and paths for comparison, and tests names against patterns with
 * "*" wildcards. expandingTilde rewrites only a bare "~" or a "~/" prefix. normalizedVendorPath
 * trims, expands, standardizes absolute paths and lower-cases, so differently written absolute
 * paths can compare equal. vendorGlobMatches splits a pattern at its stars and looks for the
 * pieces in order; the resolver calls it once for each wildcard path component.
 */
#include "core/vendors/VendorMatching.hpp"

#include "platform/text/CharacterSet.hpp"
#include "platform/text/Folding.hpp"

#include <vector>

namespace pelko {

std::string expandingTilde(std::string_view path, const URL& home) {
    if (path == "~") return home.path();
    // substr(2) drops the "~/", so "~/Library" becomes the home URL with "Library" appended.
    if (text::hasPrefix(path, "~/")) return home.appendingPathComponent(path.substr(2)).path();
    return std::string(path);
}

std::string normalizedVendorPath(std::string_view path, const URL& home) {
    // Example: with a home whose path is "/Users/a", "  ~/Library/Foo " becomes
    // "/users/a/library/foo"; the lower-casing covers the home part too.
    std::string p = expandingTilde(text::trimmed(path), home);
    if (p.empty()) return p;
    if (!p.empty() && p.front() == '/') p = URL::file(p).standardized().path();
    return text::lowercased(p);
}

bool vendorGlobMatches(std::string_view pattern, std::string_view candidate) {
    // With no star, only an exact, case-sensitive match counts.
    if (pattern.find('*') == std::string_view::npos) return pattern == candidate;

    // Pieces between the stars, empty ones kept so that their positions still tell where the stars were.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto star = pattern.find('*', start);
        if (star == std::string_view::npos) {
            pieces.push_back(pattern.substr(start));
            break;
        }
        pieces.push_back(pattern.substr(start, star - start));
        start = star + 1;
    }
    bool allEmpty = true;
    for (auto piece : pieces) allEmpty = allEmpty && piece.empty();
    // A pattern made only of stars, such as "*" or "**", fits every candidate, including the empty
    // one.
    if (allEmpty) return true;

    const bool anchoredStart = pattern.front() != '*';
    const bool anchoredEnd = pattern.back() != '*';
    std::string_view rest = candidate;
    // Pieces are searched left to right, each one after the previous match, taking the earliest
    // occurrence. Example: for "com.*.plist" against "com.foo.bar.plist", "com." must be the
    // prefix, leaving "foo.bar.plist", and ".plist" is found at 7.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto piece = pieces[i];
        if (piece.empty()) continue;
        if (i == 0 && anchoredStart) {
            if (rest.substr(0, piece.size()) != piece) return false;
            rest.remove_prefix(piece.size());
            continue;
        }
        const auto at = rest.find(piece);
        if (at == std::string_view::npos) return false;
        rest.remove_prefix(at + piece.size());
    }
    // The last piece is also checked against the end of the whole candidate, because the search
    // above may have found it earlier; ".plist" ends "com.foo.bar.plist", so the example gives
    // true.
    if (!anchoredEnd) return true;
    const auto last = pieces.back();
    return candidate.size() >= last.size() && candidate.substr(candidate.size() - last.size()) == last;
}

}  // namespace pelko
