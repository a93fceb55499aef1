// QuarantineManager: the quarantine tree in the user's Library, its session folders and manifests.
#pragma once

#include "models/AppCleanupMode.hpp"
#include "models/QuarantineManifest.hpp"
#include "models/RemovalPlan.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Result.hpp"
#include "platform/url/URL.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace pelko {

/// Layout: <home>/Library/Application Support/Pelko/Quarantine/<mode>/<UUID>/, holding
/// "manifest.json" and the items: those from inside the home folder at their path relative to it,
/// the others under "External/<UUID>-<name>".
struct QuarantineManager {
    static constexpr std::string_view relativeBasePath = "Library/Application Support/Pelko/Quarantine";
    static constexpr std::string_view manifestFileName = "manifest.json";
    static constexpr std::string_view externalFolderName = "External";

    /// The quarantine root as a folder URL; creates nothing.
    URL baseURL() const;
    /// <home>/Library/Application Support/Pelko: the system's own shared files, which no move or
    /// removal may take.
    static URL pelkoSupportURL();

    /// Creates the root with its parents; an existing folder is success.
    fs::Result<void> ensureBaseExists() const;
    /// Creates root/<plan.mode>/<new UUID>/ and returns it as a folder URL.
    fs::Result<URL> createSessionDirectory(const AppRemovalPlanPreview& plan) const;
    fs::Result<URL> createSessionDirectory(AppCleanupMode mode) const;

    URL manifestURL(const URL& sessionURL) const;
    /// Compact JSON, written atomically to manifestURL(sessionURL).
    fs::Result<void> writeManifest(const QuarantineManifest& manifest, const URL& sessionURL) const;
    /// Reads the manifest file at exactly that URL; none on any read or decode failure.
    std::optional<QuarantineManifest> loadManifest(const URL& manifestFileURL) const;

    /// Where an item goes in a session: its path relative to the home folder, or a fresh
    /// "External/<UUID>-<name>" for an item elsewhere. Keeps the item URL's folder marking.
    static URL quarantineDestination(const URL& item, const URL& sessionURL, const URL& home);

    /// Why an entry of the session's manifest must not be acted on, or none: its quarantinePath
    /// must lie strictly inside the session folder (also with links in between resolved), its
    /// originalPath must be absolute, without "." or ".." components, and the session folder must
    /// lie inside the quarantine root. A manifest is outside input.
    std::optional<std::string> entryRefusal(const QuarantineEntry& entry, const URL& sessionURL) const;
    /// Whether the session folder lies strictly inside the quarantine root (links resolved).
    bool isSessionFolder(const URL& sessionURL) const;
    /// Moves a quarantined item back to its original place (parent folders made again) and sets
    /// its saved permissions; used when a session cannot be recorded.
    static fs::Result<void> putBack(const URL& quarantined, const URL& original, std::optional<std::int64_t> permissions);
    /// Removes the temporary manifest files a writer ended mid-write left in the session folder:
    /// they are never the manifest, and they would keep an emptied session from going away.
    static void removeLeftoverManifestWrites(const URL& sessionURL);
    /// Whether the session folder holds nothing but its manifest and empty folders.
    static bool holdsOnlyManifestAndEmptyFolders(const URL& sessionURL);
    /// The one way a session folder goes away once it may hold items: only when, leftover manifest
    /// writes and stale move leftovers aside, nothing but its manifest and empty folders is in it;
    /// ENOTEMPTY otherwise.
    static fs::Result<void> removeSessionIfEmpty(const URL& sessionURL);

    /// What a writer records of a move across volumes into a session before its copy goes in place.
    static QuarantineMoveMark moveMark(const fs::MovedCopy& moved);
    /// Finishes what a move of this entry into its session, cut short, left: when the entry's copy
    /// is in place (found by its mark) and its original untouched (a folder also holding just what
    /// the copy holds, nothing added, removed or rewritten), the original goes; the move's
    /// leftovers beside both places go too. The manifest is not touched.
    static void finishInterruptedMove(const QuarantineEntry& entry);
    /// Whether a path is, holds, or lies inside the quarantine tree or the Pelko support folder.
    bool touchesPelkoFiles(const URL& item) const;
};

}  // namespace pelko
