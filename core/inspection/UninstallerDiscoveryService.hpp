// UninstallerDiscoveryService: finds an app's own uninstaller inside its bundle and beside it.
#pragma once

#include "models/AppEntity.hpp"
#include "models/UninstallerCandidate.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace pelko {

/// Immutable; reads the file system only and never fails (missing or unreadable folders give
/// fewer candidates).
class UninstallerDiscoveryService {
public:
    UninstallerDiscoveryService();

    /// Candidates inside the bundle, then beside it, one per path, best first (equal confidences
    /// in localized case-insensitive name order).
    std::vector<UninstallerCandidate> findUninstallers(const AppEntity& app) const;

    /// Entries of the bundle walk examined at most; the walk order decides which ones.
    static constexpr std::size_t maxInsideEntries = 20000;

    // The name tests, exposed for the pipeline's tests and callers that rank names the same way.

    /// Case and diacritics folded, lower-cased, spaces, "-" and "_" removed ("myappuninstaller.app").
    static std::string normalizedUninstallerName(std::string_view name);
    /// Folded, lower-cased maximal runs of letters and digits.
    static std::vector<std::string> wordPieces(std::string_view text);
    /// The app's name and identifier pieces, whole identifier and whole name, without stop words,
    /// tokens under 3 characters and repeats.
    static std::vector<std::string> identityTokens(const AppEntity& app);
    static bool nameMatchesIdentity(std::string_view fileName, const std::vector<std::string>& tokens);
    /// Whether the item's folder or path says "uninstall", "uninstaller", "remove" or "deinstall".
    static bool pathLooksLikeUninstaller(const URL& url);
    /// From the extension, else whether the item is an executable file; `unknown` is never a candidate.
    static UninstallerKind uninstallerKind(const URL& url);

private:
    bool containsUninstallKeyword(std::string_view normalizedName, const std::vector<std::string>& keywords) const;
    bool isDenied(std::string_view normalizedName) const;
    std::vector<UninstallerCandidate> insideCandidates(const AppEntity& app, const std::vector<std::string>& tokens) const;
    std::vector<UninstallerCandidate> nearbyCandidates(const AppEntity& app, const std::vector<std::string>& tokens) const;

    std::vector<std::string> strictNearbyKeywords_;
    std::vector<std::string> strictInsideKeywords_;
    std::vector<std::string> genericCleanerDenylist_;
};

}  // namespace pelko
