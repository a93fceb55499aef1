/*
 * Finds an app's own uninstaller among the items inside its bundle and the items in the folder
 * that holds it. Every name is compared in one normalized form with the app's identity tokens,
 * built from the name and bundle identifier, and with fixed uninstall keywords, while names of
 * generic cleaning tools are always refused. Items inside the bundle may qualify by identity or by
 * an uninstall folder in their path, while those beside it need both a keyword and identity.
 * findUninstallers merges both lists, keeps one candidate per path and sorts by confidence.
 */
#include "core/inspection/UninstallerDiscoveryService.hpp"

#include "platform/base/Everlasting.hpp"
#include "platform/base/StringSet.hpp"
#include "platform/fs/DirectoryEnumerator.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/Comparison.hpp"
#include "platform/text/Folding.hpp"
#include "platform/text/Graphemes.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace pelko {

namespace {

// Words too common in app names and identifiers to tie a file to one app.
constexpr std::array<std::string_view, 15> stopWords{"app", "apps",   "com",    "org", "net",  "mac", "macos", "desktop",
                                                     "client", "suite", "inc", "ltd", "llc", "corp", "company"};

// Matched against the item's parent folder name exactly, after lower-casing.
constexpr std::array<std::string_view, 4> uninstallFolderNames{"uninstall", "uninstaller", "remove", "deinstall"};

// Adds 0.05 when the normalized name contains "uninstall", then caps the result at 1.0: a nearby
// 0.9 becomes 0.95, and an inside 0.8 becomes 0.85.
void finish(UninstallerCandidate& candidate, std::string_view normalizedName) {
    if (text::contains(normalizedName, "uninstall")) candidate.confidence += 0.05;
    candidate.confidence = std::min(candidate.confidence, 1.0);
}

}  // namespace

// The denylist entries are already in normalized form (lower-case, no spaces, "-" or "_"), since
// they are matched as substrings of normalized names.
UninstallerDiscoveryService::UninstallerDiscoveryService()
    : strictNearbyKeywords_{"uninstall", "uninstaller", "remove", "deinstall"},
      strictInsideKeywords_{"uninstall", "uninstaller", "remove", "deinstall"},
      genericCleanerDenylist_{"appcleaner", "cleanmymac", "ccleaner", "onyx"} {}

std::string UninstallerDiscoveryService::normalizedUninstallerName(std::string_view name) {
    std::string folded = text::foldedLowercase(name);
    // "Star Forge-Uninstaller.app" becomes "starforgeuninstaller.app"; dots are kept, so the
    // extension stays part of the name.
    std::erase_if(folded, [](char c) { return c == ' ' || c == '-' || c == '_'; });
    return folded;
}

std::vector<std::string> UninstallerDiscoveryService::wordPieces(std::string_view text) {
    static const platform::Everlasting separators(text::CharacterSet::alphanumerics().inverted());
    return text::splitDroppingEmpty(text::foldedLowercase(text), *separators);
}

// For "Star Forge" with "com.example.StarForge" this yields "star", "forge", "example",
// "starforge" and "com.example.starforge": "com" is a stop word, and the second "starforge" is a
// repeat.
std::vector<std::string> UninstallerDiscoveryService::identityTokens(const AppEntity& app) {
    std::vector<std::string> raw;
    for (const auto& piece : wordPieces(app.name)) raw.push_back(normalizedUninstallerName(piece));
    if (app.bundleID) {
        for (const auto& piece : wordPieces(*app.bundleID)) raw.push_back(normalizedUninstallerName(piece));
        raw.push_back(normalizedUninstallerName(*app.bundleID));
    }
    raw.push_back(normalizedUninstallerName(app.name));
    // A "microsoft" token also adds "office"; like every other raw token it must then pass the
    // length, stop-word and repeat filters.
    if (std::find(raw.begin(), raw.end(), "microsoft") != raw.end()) raw.push_back("office");

    std::vector<std::string> tokens;
    StringSet seen;
    for (const auto& token : raw) {
        std::string t = text::trimmed(token);
        // Length is counted in graphemes, so a token of three accented letters is kept even when
        // it takes more bytes.
        if (text::graphemeCount(t) < 3) continue;
        if (std::find(stopWords.begin(), stopWords.end(), t) != stopWords.end()) continue;
        if (!seen.insert(t).second) continue;
        tokens.push_back(std::move(t));
    }
    return tokens;
}

// A name matches if its whole normalized form contains a token, if one of its pieces of 3 or more
// characters equals a token, or if a piece of 5 or more characters lies inside a token. No tokens
// means no match.
bool UninstallerDiscoveryService::nameMatchesIdentity(std::string_view fileName, const std::vector<std::string>& tokens) {
    if (tokens.empty()) return false;
    const std::string normalized = normalizedUninstallerName(fileName);
    std::vector<std::pair<std::string, std::size_t>> pieces;  // normal form and its length in characters
    for (const auto& piece : wordPieces(fileName)) {
        std::string p = normalizedUninstallerName(piece);
        const std::size_t length = text::graphemeCount(p);
        pieces.emplace_back(std::move(p), length);
    }
    for (const auto& token : tokens) {
        if (text::contains(normalized, token)) return true;
        for (const auto& [piece, length] : pieces) {
            if (length >= 3 && piece == token) return true;
            if (length >= 5 && text::contains(token, piece)) return true;
        }
    }
    return false;
}

bool UninstallerDiscoveryService::pathLooksLikeUninstaller(const URL& url) {
    const std::string lowered = text::lowercased(url.standardized().path());
    // The markers need a slash on both sides, so they match a folder of that name in the path and
    // not a word inside a file name.
    for (std::string_view marker : {"/uninstall/", "/uninstaller/", "/remove/", "/deinstall/"}) {
        if (text::contains(lowered, marker)) return true;
    }
    const std::string parent = text::lowercased(url.deletingLastPathComponent().lastPathComponent());
    return std::find(uninstallFolderNames.begin(), uninstallFolderNames.end(), parent) != uninstallFolderNames.end();
}

UninstallerKind UninstallerDiscoveryService::uninstallerKind(const URL& url) {
    // The extension is lower-cased, so "Remove.PKG" counts as a package.
    const std::string extension = text::lowercased(url.pathExtension());
    if (extension == "app") return UninstallerKind::app;
    if (extension == "pkg") return UninstallerKind::pkg;
    if (extension == "command" || extension == "sh") return UninstallerKind::script;
    // Only a regular file can be run; a folder's search bit does not make it an uninstaller.
    return fs::isExecutableFile(url.path()) ? UninstallerKind::executable : UninstallerKind::unknown;
}

// A substring test: any normalized name that contains a denied entry is refused, whatever else it
// says.
bool UninstallerDiscoveryService::isDenied(std::string_view normalizedName) const {
    return std::any_of(genericCleanerDenylist_.begin(), genericCleanerDenylist_.end(),
                       [&](const std::string& entry) { return text::contains(normalizedName, entry); });
}

bool UninstallerDiscoveryService::containsUninstallKeyword(std::string_view normalizedName,
                                                           const std::vector<std::string>& keywords) const {
    const bool hasKeyword = std::any_of(keywords.begin(), keywords.end(), [&](const std::string& keyword) {
        return text::contains(normalizedName, keyword);
    });
    return hasKeyword && !isDenied(normalizedName);
}

std::vector<UninstallerCandidate> UninstallerDiscoveryService::insideCandidates(
    const AppEntity& app, const std::vector<std::string>& tokens) const {
    std::vector<UninstallerCandidate> candidates;
    const std::string& bundlePath = app.bundleURL.path();
    if (!fs::exists(bundlePath)) return candidates;

    // Package contents (such as a nested app's files) and hidden items are not walked, and the
    // handler's true lets the walk go on past unreadable folders.
    fs::DirectoryEnumerator walk(bundlePath, {.recursive = true,
                                              .skipsHiddenFiles = true,
                                              .skipsPackageDescendants = true,
                                              .errorHandler = [](const std::string&, const platform::Error&) {
                                                  return true;
                                              }});
    std::size_t examined = 0;
    while (examined < maxInsideEntries) {
        const fs::DirectoryEnumerator::Entry* entry = walk.next();
        if (!entry) break;
        // Every entry counts toward the cap, not only matching ones, so a large bundle stops after
        // 20000 entries whatever they hold.
        ++examined;
        const std::string normalized = normalizedUninstallerName(entry->name);
        if (isDenied(normalized) || !containsUninstallKeyword(normalized, strictInsideKeywords_)) continue;
        const URL url(entry->path, entry->isDirectory());
        const UninstallerKind kind = uninstallerKind(url);
        if (kind == UninstallerKind::unknown) continue;
        const bool identity = nameMatchesIdentity(entry->name, tokens);
        if (!identity && !pathLooksLikeUninstaller(url)) continue;
        UninstallerCandidate candidate{url, std::string(entry->name), kind, UninstallerLocation::insideAppBundle,
                                       identity ? 0.9 : 0.8};
        finish(candidate, normalized);
        candidates.push_back(std::move(candidate));
    }
    return candidates;
}

std::vector<UninstallerCandidate> UninstallerDiscoveryService::nearbyCandidates(
    const AppEntity& app, const std::vector<std::string>& tokens) const {
    std::vector<UninstallerCandidate> candidates;
    const std::string folder = app.bundleURL.deletingLastPathComponent().path();
    if (!fs::exists(folder)) return candidates;
    auto names = fs::listDirectory(folder);
    if (!names) return candidates;

    // A nearby candidate ranks just below an inside one of the same standing.
    const double nearbyConfidence = 0.7 + 0.2;
    for (const auto& name : *names) {
        if (fs::isHiddenName(name)) continue;
        const std::string normalized = normalizedUninstallerName(name);
        if (isDenied(normalized)) continue;
        // Items beside the bundle need both a keyword and the app's identity: "AppCleaner
        // Uninstaller.app" is already refused by the denylist, and "Star Forge Uninstaller.app"
        // passes with the token "star".
        if (!containsUninstallKeyword(normalized, strictNearbyKeywords_) || !nameMatchesIdentity(name, tokens)) continue;
        const std::string path = fs::appendingPathComponent(folder, name);
        // lstat does not follow a symlink, and a failed lstat makes the URL a file URL.
        const auto status = fs::lstat(path);
        const URL url(path, status.ok() && status->isDirectory());
        const UninstallerKind kind = uninstallerKind(url);
        if (kind == UninstallerKind::unknown) continue;
        UninstallerCandidate candidate{url, name, kind, UninstallerLocation::nearby, nearbyConfidence};
        finish(candidate, normalized);
        candidates.push_back(std::move(candidate));
    }
    return candidates;
}

std::vector<UninstallerCandidate> UninstallerDiscoveryService::findUninstallers(const AppEntity& app) const {
    const auto tokens = identityTokens(app);
    std::vector<UninstallerCandidate> found = insideCandidates(app, tokens);
    auto nearby = nearbyCandidates(app, tokens);
    // Inside candidates come first, so when both lists name one path the inside candidate is the
    // one kept below.
    found.insert(found.end(), std::make_move_iterator(nearby.begin()), std::make_move_iterator(nearby.end()));

    std::vector<UninstallerCandidate> unique;
    StringSet seenPaths;
    for (auto& candidate : found) {
        if (seenPaths.insert(candidate.url.path()).second) unique.push_back(std::move(candidate));
    }
    // A stable sort by descending confidence, then by name in ascending localized case-insensitive
    // order.
    std::stable_sort(unique.begin(), unique.end(), [](const UninstallerCandidate& a, const UninstallerCandidate& b) {
        if (a.confidence != b.confidence) return a.confidence > b.confidence;
        return text::localizedCaseInsensitiveCompare(a.name, b.name) == text::ComparisonResult::orderedAscending;
    });
    return unique;
}

}  // namespace pelko
