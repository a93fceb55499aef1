// QuarantineStore: lists quarantine sessions, puts their items back, and deletes them for good.
#pragma once

#include "system/removal/QuarantineManager.hpp"
#include "system/removal/QuarantineSession.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelko {

class ProtectedItemsStore;

/// What a restore did.
struct QuarantineRestoreResult {
    std::int64_t restored = 0;            ///< entries at their place again (possibly renamed)
    std::vector<std::string> failures{};  ///< one localized text per entry or permission that failed
    std::vector<std::string> renamed{};   ///< paths items came back under because theirs was taken

    bool operator==(const QuarantineRestoreResult&) const = default;
};

/// In the marketing build every operation answers from the simulated sessions instead.
class QuarantineStore {
public:
    /// Writes a session's manifest as QuarantineManager::writeManifest does.
    using ManifestWriter = std::function<fs::Result<void>(const QuarantineManifest&, const URL&)>;

    /// Purge consults ProtectedItemsStore::shared().
    QuarantineStore();
    /// Purge consults the given store, which must outlive this one; `writer`, when given, writes
    /// the manifests instead of QuarantineManager (tests count and fail writes with it).
    explicit QuarantineStore(const ProtectedItemsStore& protectedItems, ManifestWriter writer = {});

    /// The session whose folder is the URL (kept exactly as given); none when its manifest is
    /// missing or unreadable.
    std::optional<QuarantineSession> session(const URL& url) const;
    /// Every readable session under the root, newest first (equal times in listing order).
    std::vector<QuarantineSession> listSessions() const;
    /// Puts every entry back, shortest original path first, under "<name> (Quarantine N)" where
    /// its place is taken; deletes the session folder when nothing but the manifest and empty
    /// folders is left in it (leftover manifest writes are removed). Entries that do not check out
    /// (QuarantineManager::entryRefusal) are not touched and get a failure text. A restore cut
    /// short at any moment leaves each item in the quarantine or back with its saved mode, or
    /// marked so that the next restore finishes it. The marks are written together before the
    /// first move (across volumes, again once an item's copy is whole, before it goes in place); an
    /// item whose mark cannot be written is not moved and fails with the write's error. What a move
    /// into the session, cut short, left is finished first (finishInterruptedMove).
    QuarantineRestoreResult restore(const QuarantineSession& session) const;
    /// Finishes what moves into the quarantine, cut short, left in every session
    /// (QuarantineManager::finishInterruptedMove); the movers do this before they move anything.
    void finishInterruptedMoves() const;
    /// Deletes the session folder unless it is no session folder, the protected items cannot be
    /// loaded, or a protected item lies in it. True when it is gone.
    bool purge(const QuarantineSession& session) const;

    /// "<base> (Quarantine)<.ext>", then " (Quarantine 2)", " (Quarantine 3)", ...: the first name
    /// beside `original` that nothing occupies.
    static URL freeRestoreURL(const URL& original);

private:
    QuarantineManager manager_;
    const ProtectedItemsStore* protectedItems_;
    ManifestWriter writeManifest_;
};

}  // namespace pelko
