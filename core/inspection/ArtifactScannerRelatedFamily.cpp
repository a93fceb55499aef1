// Related family items: folders of sibling identifiers of the same vendor in the user's Library.
#include "core/inspection/ArtifactScanner.hpp"

#include "core/inspection/detail/ArtifactScannerSupport.hpp"
#include "platform/fs/Path.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/Comparison.hpp"
#include "platform/text/Folding.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/UTF8.hpp"

#include <algorithm>
#include <set>

namespace pelko {
namespace {

using K = ArtifactKind;
using D = ArtifactDataClass;
using R = RiskLevel;
using scanner::makeTemplate;

// The cap on discovered sibling identifiers; reaching it ends the folder scans early.
constexpr std::size_t maxRelatedIdentifiers = 16;
// The most entries read from any one folder listing.
constexpr std::size_t maxListedItems = 2000;

// The check is case-insensitive, so "Foo.PLIST" counts.
bool hasPlistSuffix(std::string_view name) { return text::hasSuffix(text::lowercased(name), ".plist"); }

// ".plist" is six ASCII bytes, and no other letters lower-case into them.
std::string withoutPlistSuffix(std::string_view name) { return std::string(name.substr(0, name.size() - 6)); }

// exists looks up one child named after the identifier. listing gathers matching entries through
// directoryEntries. propertyLists gathers matching files through preferenceFiles.
enum class Rule { exists, listing, propertyLists };

struct RelatedRow {
    const char* folder;
    Rule rule;
    K kind;
    D dataClass;
    R risk;
    double confidence;
    const char* titlePrefix;
    const char* explanation;
};

// Every related identifier is tried against every row in this order. Each hit becomes one finding
// with the row's confidence, titled by the prefix, the identifier and ")".
constexpr RelatedRow relatedRows[] = {
    {"Library/Containers", Rule::exists, K::container, D::userData, R::caution, 0.88, "Related Container (",
     "Related helper/agent container inferred from the same vendor bundle family."},
    {"Library/Application Scripts", Rule::exists, K::container, D::configuration, R::caution, 0.84,
     "Related Application Scripts (", "Related helper/agent script container inferred from the same vendor bundle family."},
    {"Library/Application Support", Rule::exists, K::applicationSupport, D::userData, R::caution, 0.8,
     "Related Application Support (", "Related helper/agent support data inferred from the same vendor bundle family."},
    {"Library/Caches", Rule::exists, K::cache, D::rebuildable, R::safe, 0.78, "Related Cache (",
     "Related helper/agent cache inferred from the same vendor bundle family."},
    {"Library/Logs", Rule::exists, K::logs, D::rebuildable, R::safe, 0.72, "Related Logs (",
     "Related helper/agent logs inferred from the same vendor bundle family."},
    {"Library/Application Support/CrashReporter", Rule::listing, K::logs, D::rebuildable, R::safe, 0.74,
     "Related Crash Reports (", "Related helper/agent crash reports inferred from the same vendor bundle family."},
    {"Library/HTTPStorages", Rule::exists, K::cache, D::rebuildable, R::safe, 0.7, "Related HTTPStorages (",
     "Related helper/agent web cache inferred from the same vendor bundle family."},
    {"Library/Preferences", Rule::propertyLists, K::preferences, D::configuration, R::caution, 0.86,
     "Related Preferences (", "Related helper/agent preferences inferred from the same vendor bundle family."},
    {"Library/Preferences/ByHost", Rule::propertyLists, K::preferences, D::configuration, R::caution, 0.72,
     "Related Preferences (ByHost, ",
     "Related helper/agent host-specific preferences inferred from the same vendor bundle family."},
};

}  // namespace

// Walks Unicode scalars and accepts alphanumerics of the character set plus "_" and "-". An empty
// string contains nothing invalid.
bool ArtifactScanner::containsNonIdentifierCharacter(std::string_view textValue) {
    const auto& alphanumerics = text::CharacterSet::alphanumerics();
    for (char32_t c : text::scalars(textValue)) {
        if (!alphanumerics.contains(c) && c != U'_' && c != U'-') return true;
    }
    return false;
}

// An empty piece is invalid, so no identifier can have a blank component.
bool ArtifactScanner::allIdentifierComponentsValid(const std::vector<std::string>& pieces) {
    return std::all_of(pieces.begin(), pieces.end(),
                       [](const std::string& p) { return !p.empty() && !containsNonIdentifierCharacter(p); });
}

// Only lower-case hex digits and "-" pass, so callers lower-case first. An empty string yields
// false.
bool ArtifactScanner::containsNonHexCharacter(std::string_view textValue) {
    if (textValue.empty()) return false;
    return textValue.find_first_not_of("0123456789abcdef-") != std::string_view::npos;
}

// Splitting drops empty pieces, so "com..acme.x" still counts as three valid pieces.
bool ArtifactScanner::looksLikeBundleIdentifier(std::string_view textValue) {
    const std::string trimmed = text::trimmed(textValue);
    if (trimmed.empty()) return false;
    const auto pieces = text::splitDroppingEmpty(trimmed, ".");
    return pieces.size() >= 3 && allIdentifierComponentsValid(pieces);
}

// Strips a case-insensitive ".plist" suffix. If the last dotted piece has at least eight hex or
// hyphen characters, it is dropped as a host identifier: "com.acme.editor.0123abcd.plist" gives
// "com.acme.editor". The original letter case is returned.
std::optional<std::string> ArtifactScanner::bundleIdentifier(std::string_view preferenceFileName) {
    if (!hasPlistSuffix(preferenceFileName)) return std::nullopt;
    std::string base = withoutPlistSuffix(preferenceFileName);
    if (!looksLikeBundleIdentifier(text::lowercased(base))) return std::nullopt;
    if (const auto dot = base.rfind('.'); dot != std::string::npos) {
        // Per-host files carry the host's hexadecimal identifier as a last piece.
        const std::string host = text::lowercased(std::string_view(base).substr(dot + 1));
        if (text::graphemeCount(host) >= 8 && !containsNonHexCharacter(host)) base.resize(dot);
    }
    // Checked again after stripping: "com.acme.0123abcd" would leave two pieces and be rejected.
    if (!looksLikeBundleIdentifier(text::lowercased(base))) return std::nullopt;
    return base;
}

// The family prefix is the first two identifier pieces. The search tokens are the normalized last
// piece and app name, each longer than three graphemes and kept once. Names listed in the user's
// Library folders are offered in a fixed order, and the result is sorted with CodePointLess.
std::vector<std::string> ArtifactScanner::relatedBundleIdentifiers(const AppEntity& app,
                                                                   std::string_view lowercasedBundleIdentifier,
                                                                   const SiblingApps& siblings) {
    const std::string L(lowercasedBundleIdentifier);
    const auto pieces = text::splitDroppingEmpty(L, ".");
    if (pieces.size() < 3) return {};
    // For example, "com.acme.editor" gives "com.acme.".
    const std::string familyPrefix = pieces[0] + "." + pieces[1] + ".";

    std::vector<std::string> tokens;
    for (const auto& token : {normalizedToken(pieces.back()), normalizedToken(app.name)}) {
        // Tokens of three graphemes or fewer would match far too many names, so they are left out.
        // With none left, nothing is searched.
        if (text::graphemeCount(token) > 3 && std::find(tokens.begin(), tokens.end(), token) == tokens.end()) {
            tokens.push_back(token);
        }
    }
    if (tokens.empty()) return {};

    std::set<std::string> found;
    // True once the set is full, which ends the discovery.
    const auto offer = [&](const std::string& candidate) {
        const std::string lower = text::lowercased(candidate);
        // This skips the app's own identifier, names of other vendors, and names that are not
        // shaped like identifiers. Comparison happens on the lower-cased form while the original
        // candidate is stored.
        if (lower == L || !text::hasPrefix(lower, familyPrefix) || !looksLikeBundleIdentifier(lower)) return false;
        const std::string token = normalizedToken(lower);
        const bool related = std::any_of(tokens.begin(), tokens.end(),
                                         [&token](const std::string& t) { return token.find(t) != std::string::npos; });
        // An installed app of the family (com.acme.Editor.beta beside com.acme.Editor) keeps its own data.
        if (related && !siblings.claims(lower, L)) found.insert(candidate);
        // Returns true once the cap is reached, which makes the callers below return at once.
        return found.size() >= maxRelatedIdentifiers;
    };

    const URL home = scanner::homeURL();
    const auto list = [&home](const char* folder) {
        return scanner::listFolder(home.appendingPathComponent(folder, true), maxListedItems);
    };
    const auto sorted = [&found] {
        std::vector<std::string> out(found.begin(), found.end());
        std::stable_sort(out.begin(), out.end(), text::CodePointLess{});
        return out;
    };

    // Folder order matters only at the cap: earlier folders fill the set first.
    for (const char* folder : {"Library/Containers", "Library/Application Scripts", "Library/Caches", "Library/Logs",
                               "Library/HTTPStorages", "Library/Application Support"}) {
        for (const auto& url : list(folder)) {
            if (offer(url.lastPathComponent())) return sorted();
        }
    }
    // Only ".plist" names count here, offered without the suffix. ByHost names go through
    // bundleIdentifier so their host piece is removed.
    for (const auto& url : list("Library/Preferences")) {
        const std::string name = url.lastPathComponent();
        if (hasPlistSuffix(name) && offer(withoutPlistSuffix(name))) return sorted();
    }
    for (const auto& url : list("Library/Preferences/ByHost")) {
        const auto identifier = bundleIdentifier(url.lastPathComponent());
        if (identifier && offer(*identifier)) return sorted();
    }
    return sorted();
}

std::vector<Artifact> ArtifactScanner::relatedFamilyArtifacts(const AppEntity& app) const {
    // Computes the installed sibling apps and delegates to the overload below.
    return relatedFamilyArtifacts(app, siblingApps(app));
}

std::vector<Artifact> ArtifactScanner::relatedFamilyArtifacts(const AppEntity& app, const SiblingApps& siblings) const {
    if (!app.bundleID) return {};
    const auto identifiers = relatedBundleIdentifiers(app, text::lowercased(*app.bundleID), siblings);
    if (identifiers.empty()) return {};
    const URL home = scanner::homeURL();
    std::vector<Artifact> out;
    for (const auto& r : identifiers) {
        // An identifier that is not a single plain path component is never turned into a path.
        if (!fs::isPlainComponent(r)) continue;
        for (const auto& row : relatedRows) {
            const Artifact templateArtifact = makeTemplate(row.kind, row.dataClass, ArtifactScope::user, row.risk,
                                                           row.confidence, row.titlePrefix + r + ")", row.explanation);
            if (row.rule == Rule::exists) {
                // childURL refuses names that leave the row's folder. The path and template then
                // go to appendArtifactIfPresent.
                if (const auto url = scanner::childURL(home, row.folder, r)) {
                    appendArtifactIfPresent(*url, templateArtifact, out);
                }
                continue;
            }
            const URL folder = home.appendingPathComponent(row.folder, true);
            // Gathered entries that a sibling app claims are removed. A row with nothing left adds
            // no finding; otherwise all of its paths share one finding.
            auto urls = row.rule == Rule::listing ? directoryEntries(folder, r) : preferenceFiles(folder, r);
            std::erase_if(urls, [&](const URL& url) { return siblings.claims(url.lastPathComponent(), r); });
            // withURLs also recomputes the id from the new paths.
            if (!urls.empty()) out.push_back(scanner::withURLs(templateArtifact, std::move(urls)));
        }
    }
    return out;
}

}  // namespace pelko
