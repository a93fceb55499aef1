/*
 * Keeps one dirty-state document in a file, guarding access inside the process with a mutex and
 * across processes with an exclusive lock on a lock file in the same folder. Each load and the
 * removal run their work inside withExclusiveAccess, while writeDocument and writeReturning take
 * no lock of their own. A store without a URL does nothing: loads give no document or the
 * unavailable case, and writes and removal fail. loadOutcome and loadValidOutcome report which
 * case stopped a restore, whereas the optional-returning loads fold every failure into an empty
 * result.
 */
#include "system/measurement/PelkoStorageDirtyStateStore.hpp"

#include "models/PelkoIdentifiers.hpp"
#include "platform/fs/FileLock.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Volume.hpp"
#include "platform/json/DecodingError.hpp"
#include "platform/text/Folding.hpp"

#include <cerrno>
#include <thread>
#include <utility>

namespace pelko {

const char* toString(PelkoStorageDirtyStateLoadOutcome::Case c) {
    using Case = PelkoStorageDirtyStateLoadOutcome::Case;
    switch (c) {
        case Case::restored: return "restored";
        case Case::unavailable: return "unavailable";
        case Case::missing: return "missing";
        case Case::unreadable: return "unreadable";
        case Case::decodeFailed: return "decodeFailed";
        case Case::schemaIncompatible: return "schemaIncompatible";
        case Case::stale: return "stale";
    }
    // Reached only for a value outside the enumerators, which is reported as unavailable.
    return "unavailable";
}

namespace {

bool isFresh(const PelkoStorageDirtyState& document, double maxAge, PelkoStorageDirtyStateStore::Date now) {
    // Age in seconds as a double: with maxAge 60, a document written 90 s before now is stale,
    // while one dated after now has a negative age and counts as fresh.
    return std::chrono::duration<double>(now - document.updatedAt).count() <= maxAge;
}

bool runByTestRunner(const std::map<std::string, std::string>& environment, std::string_view processName) {
    // Any one of these environment keys, or any one of the process names below, marks a test run.
    for (const char* key : {"XCTestConfigurationFilePath", "__XCTEST_CONFIGURATION_FILE_PATH", "XCTestSessionIdentifier"}) {
        if (environment.count(key) != 0) return true;
    }
    return processName == "xctest" || text::hasSuffix(processName, ".xctest") ||
           processName.find("PackageTests") != std::string_view::npos;
}

}  // namespace

std::optional<URL> PelkoStorageDirtyStateStore::defaultURL() {
    const std::string home = fs::homeDirectory();
    // With no home folder there is no URL, and the store is left inert.
    if (home.empty()) return std::nullopt;
    return URL::folder(home)
        .appendingPathComponent("Library/Application Support", true)
        .appendingPathComponent("Pelko", true)
        .appendingPathComponent("Cache", true)
        .appendingPathComponent(documentName, false);
}

PelkoStorageDirtyStateStore::PelkoStorageDirtyStateStore(std::optional<URL> url) : url_(std::move(url)) {}

std::shared_ptr<PelkoStorageDirtyStateStore> PelkoStorageDirtyStateStore::production(
    std::optional<URL> url, const std::optional<std::string>& bundleIdentifier,
    const std::map<std::string, std::string>& environment, std::string_view processName) {
    const std::string marketing = std::string(PelkoIdentifiers::bundleIdentifier) + ".marketing";
    // A missing bundle identifier never counts as one of Pelko's own processes.
    const bool ownProcess = bundleIdentifier && (*bundleIdentifier == PelkoIdentifiers::bundleIdentifier ||
                                                 *bundleIdentifier == PelkoIdentifiers::agentIdentifier ||
                                                 *bundleIdentifier == marketing);
    // Dropping the URL makes the returned store inert rather than failing, so other processes and
    // test runs never touch the real journal.
    if (!ownProcess || runByTestRunner(environment, processName)) url.reset();
    return std::make_shared<PelkoStorageDirtyStateStore>(std::move(url));
}

std::optional<std::string> PelkoStorageDirtyStateStore::fileSystemEventVolumeUUID(std::string_view path) {
    return fs::volumeUUIDOfPath(path);
}

bool PelkoStorageDirtyStateStore::withExclusiveAccess(const std::function<void()>& body,
                                                      std::optional<std::chrono::milliseconds> maxLockWait) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!url_) return false;
    const URL folder = url_->deletingLastPathComponent();
    // If the folder cannot be created, the body does not run and the call reports false.
    if (!fs::createDirectory(folder.path())) return false;
    fs::FileLockOptions options;
    options.exclusive = true;
    // Without a limit, acquire blocks until the lock is free; with a limit, each attempt is
    // non-blocking and the loop below polls until the deadline.
    options.wait = !maxLockWait;
    options.create = true;
    options.mode = 0600;
    const std::string lockPath = folder.appendingPathComponent(lockFileName).path();
    // Only used with a limit; a limit of zero allows a single attempt.
    const auto deadline = std::chrono::steady_clock::now() + maxLockWait.value_or(std::chrono::milliseconds(0));
    auto fileLock = fs::FileLock::acquire(lockPath, options);
    while (!fileLock) {
        // An interrupted attempt is retried at once, without checking the deadline.
        if (fileLock.errorCode() == EINTR) {
        } else if (maxLockWait && fileLock.errorCode() == EWOULDBLOCK && std::chrono::steady_clock::now() < deadline) {
            // flock has no timed wait: try again in short steps until the limit.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else {
            // Any other error, or a busy lock once the deadline has passed, gives up without
            // running the body.
            return false;
        }
        fileLock = fs::FileLock::acquire(lockPath, options);
    }
    body();
    return true;  // the file lock is released before the in-process lock
}

std::optional<PelkoStorageDirtyState> PelkoStorageDirtyStateStore::readStoredDocument() const {
    if (!url_) return std::nullopt;
    auto bytes = fs::readFile(url_->path());
    // A missing file, an unreadable file and undecodable text all give no document here;
    // loadOutcome tells them apart.
    if (!bytes) return std::nullopt;
    try {
        return PelkoStorageDirtyState::fromJSONText(*bytes);
    } catch (const json::DecodingError&) {
        return std::nullopt;
    }
}

std::optional<PelkoStorageDirtyState> PelkoStorageDirtyStateStore::readCurrentDocument() const {
    auto document = readStoredDocument();
    // A document written under any other schema version is treated as absent.
    if (!document || document->schemaVersion != currentSchemaVersion) return std::nullopt;
    return document;
}

bool PelkoStorageDirtyStateStore::writeDocument(const PelkoStorageDirtyState& document) const {
    if (!url_) return false;
    if (!fs::createDirectory(url_->deletingLastPathComponent().path())) return false;
    std::string text;
    try {
        text = document.jsonText();
    } catch (const json::EncodingError&) {
        return false;
    }
    // Atomic: a temporary file in the same folder, fsynced, then renamed over the document.
    fs::WriteOptions options;
    options.atomic = true;
    // Encoding failures and write failures both surface as false.
    return fs::writeFile(url_->path(), text, options).ok();
}

std::optional<PelkoStorageDirtyState> PelkoStorageDirtyStateStore::writeReturning(
    const PelkoStorageDirtyState& document) const {
    if (!writeDocument(document)) return std::nullopt;
    return document;
}

std::optional<PelkoStorageDirtyState> PelkoStorageDirtyStateStore::load() {
    std::optional<PelkoStorageDirtyState> result;
    // Also empty when the lock could not be taken or the store has no URL.
    withExclusiveAccess([&] { result = readStoredDocument(); });
    return result;
}

std::optional<PelkoStorageDirtyState> PelkoStorageDirtyStateStore::load(std::chrono::milliseconds maxLockWait) {
    std::optional<PelkoStorageDirtyState> result;
    withExclusiveAccess([&] { result = readStoredDocument(); }, maxLockWait);
    return result;
}

PelkoStorageDirtyStateLoadOutcome PelkoStorageDirtyStateStore::loadOutcome() {
    using Case = PelkoStorageDirtyStateLoadOutcome::Case;
    PelkoStorageDirtyStateLoadOutcome result(Case::unavailable);
    withExclusiveAccess([&] {
        // url_ is set here, because withExclusiveAccess runs the body only when it is.
        const std::string path = url_->path();
        if (!fs::exists(path)) {
            result = Case::missing;
            return;
        }
        auto bytes = fs::readFile(path);
        if (!bytes) {
            result = Case::unreadable;
            return;
        }
        PelkoStorageDirtyState document;
        try {
            document = PelkoStorageDirtyState::fromJSONText(*bytes);
        } catch (const json::DecodingError&) {
            result = Case::decodeFailed;
            return;
        }
        // The document decoded, but a different schema version means it is not restored.
        if (document.schemaVersion != currentSchemaVersion) {
            result = Case::schemaIncompatible;
            return;
        }
        result = PelkoStorageDirtyStateLoadOutcome::restored(std::move(document));
    });
    return result;
}

std::optional<PelkoStorageDirtyState> PelkoStorageDirtyStateStore::loadValid(double maxAge, Date now) {
    std::optional<PelkoStorageDirtyState> result;
    withExclusiveAccess([&] {
        auto document = readCurrentDocument();
        // The document must both match the current schema and be fresh; otherwise the result stays
        // empty.
        if (document && isFresh(*document, maxAge, now)) result = std::move(document);
    });
    return result;
}

PelkoStorageDirtyStateLoadOutcome PelkoStorageDirtyStateStore::loadValidOutcome(double maxAge, Date now) {
    // Freshness is checked after the lock has been released, and only a restored document can turn
    // stale; every failure case passes through unchanged.
    auto outcome = loadOutcome();
    const auto* document = outcome.restoredState();
    if (document && !isFresh(*document, maxAge, now)) return PelkoStorageDirtyStateLoadOutcome::Case::stale;
    return outcome;
}

bool PelkoStorageDirtyStateStore::removePersistentState() {
    bool result = false;
    withExclusiveAccess([&] {
        const std::string path = url_->path();
        // True when there was no file or it was removed; it stays false when removal fails or the
        // lock was never taken.
        result = !fs::exists(path, false) || fs::remove(path).ok();
    });
    return result;
}

}  // namespace pelko
