/*
 * Carries out the helper's operations: booting out launchd jobs, removing or trashing items,
 * measuring directories and reporting its own version. Each operation that changes something first
 * checks the written path or label against its policy. It then pins the item by resolving the
 * parent's links, checking the resolved path again and opening the parent without following links.
 * It acts by name inside that open folder, and right before acting asks StillWanted, answering
 * givenUp if the client left. Every path through an operation ends in one reply call, and tool
 * work runs /bin/launchctl or /usr/bin/du through ToolRunner.
 */
#include "helper/service/PelkoHelper.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <set>

#include "helper/service/EmbeddedInfo.hpp"
#include "models/PelkoHelperSizePathPolicy.hpp"
#include "platform/base/UUID.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Folder.hpp"
#include "platform/fs/OpenFile.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/Root.hpp"
#include "platform/fs/TreeWalker.hpp"
#include "platform/fs/Volume.hpp"
#include "platform/plist/PropertyList.hpp"
#include "platform/process/ToolRunner.hpp"
#include "platform/process/UserDatabase.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/Folding.hpp"
#include "platform/text/UTF8.hpp"
#include "platform/workspace/Trash.hpp"

namespace pelko::helper {

namespace {

using namespace std::chrono_literals;

// pathNotAllowed is also compared against pin's error descriptions to tell a policy refusal apart
// from other failures.
constexpr const char* pathNotAllowed = "Path not allowed";
constexpr const char* sourceGone = "Source item no longer exists";
constexpr const char* noHome = "Couldn\u2019t resolve user home directory";
constexpr const char* userNotAllowed = "User not allowed";
constexpr const char* sizeUnavailable = "Directory size unavailable";
/// The answer to a request its client gave up on before it began; nobody reads it.
constexpr const char* givenUp = "Given up by its client";

/// The last look before an operation acts on what it names.
bool isGivenUp(const PelkoHelper::StillWanted& wanted) { return wanted && !wanted(); }

/// The item a request names, pinned: its parent folder opened without following any link, after
/// the policy allowed both the path as written and the path with the parent's links resolved.
struct PinnedItem {
    // Operations on name act inside this open folder, so a later change to the links along the
    // path does not redirect them.
    fs::Folder parent;
    std::string name;
    std::string path;  ///< the resolved path that was checked
};

/// Resolves the parent of a standardized absolute path and checks the resolved path as well.
fs::Result<PinnedItem> pin(const std::string& path, const std::function<bool(std::string_view)>& allows) {
    // Only the parent's links are resolved. The last component stays as written, so a link there
    // is acted on as itself, not its target.
    auto name = std::string(fs::lastPathComponent(path));
    auto parent = fs::resolveSymlinks(fs::deletingLastPathComponent(path));
    // A parent that cannot be resolved, such as a missing one, returns its error. trashItem turns
    // ENOENT into sourceGone.
    if (!parent) return parent.error();
    auto resolved = fs::appendingPathComponent(*parent, name);
    // The resolved path is checked as well as the written one. If an allowed written path has a
    // parent that links into a refused folder, it resolves to a refused path and fails with EPERM.
    if (!allows(resolved)) return platform::Error::posix(EPERM, pathNotAllowed);
    // The resolved parent is opened without following, so a parent replaced by a link after
    // resolving is not followed into.
    auto folder = fs::Folder::openNoFollow(*parent);
    if (!folder) return folder.error();
    return PinnedItem{std::move(*folder), std::move(name), std::move(resolved)};
}

/// A folder in `parent` opened without following it, made (mode, owner) when missing.
fs::Result<fs::Folder> openOrCreate(const fs::Folder& parent, const std::string& name, std::uint32_t mode,
                                    std::optional<std::uint32_t> owner) {
    auto opened = parent.openFolder(name);
    // Any error but ENOENT is returned as it is, with nothing created.
    if (opened || opened.errorCode() != ENOENT) return opened;
    // EEXIST is tolerated because the folder may have been made between the open and the create;
    // the second open then decides.
    if (auto made = parent.createDirectory(name, mode, owner); !made && made.errorCode() != EEXIST) return made.error();
    return parent.openFolder(name);
}

// Only ASCII letters, digits, '.', '_' and '-' pass, so a plain label never holds '/' or
// whitespace when handed to launchctl.
bool isPlainLabel(std::string_view label) {
    if (label.empty()) return false;
    for (char c : label) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool isDomain(std::string_view domain) {
    if (domain == "system") return true;
    // Accepts "gui/" followed by one to ten digits: size 4 is the bare prefix and 14 caps the
    // digits at ten. "gui/501" passes; "gui/" and "gui/5x" do not.
    if (!text::hasPrefix(domain, "gui/") || domain.size() == 4 || domain.size() > 14) return false;
    for (char c : domain.substr(4)) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

/// A Mac path handed to a tool: the parent's links resolved inside the root, the item itself not;
/// none when the parent's links loop.
std::optional<std::string> toolPath(const std::string& macPath) {
    auto resolved = fs::resolvedHostPath(fs::deletingLastPathComponent(macPath));
    if (!resolved) return std::nullopt;
    std::string parent = std::move(*resolved);
    // Drops a trailing slash, and a resolved "/" becomes empty, so joining gives "/name" rather
    // than "//name".
    if (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    return (parent == "/" ? "" : parent) + "/" + std::string(fs::lastPathComponent(macPath));
}

// Accepts an optional sign followed by decimal digits. An empty token, a bare sign, any other
// character or an overflow gives none.
std::optional<std::int64_t> parseInteger(std::string_view token) {
    std::size_t i = 0;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
    if (i == token.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; i < token.size(); ++i) {
        if (token[i] < '0' || token[i] > '9') return std::nullopt;
        int digit = token[i] - '0';
        // A negative number is built by subtracting digits, so the lowest value still parses:
        // "-9223372036854775808" succeeds, although its magnitude does not fit as a positive
        // int64.
        if (__builtin_mul_overflow(value, 10, &value) ||
            (negative ? __builtin_sub_overflow(value, digit, &value) : __builtin_add_overflow(value, digit, &value))) {
            return std::nullopt;
        }
    }
    return value;
}

}  // namespace

PelkoHelper::PelkoHelper(PelkoHelperOptions options) : options_(std::move(options)) {}

bool PelkoHelper::isRemovalPathAllowed(std::string_view path) const {
    // A relative path would depend on the helper's own working folder: never what a client meant.
    if (path.empty() || path.front() != '/') return false;
    const std::string p = fs::standardizePath(path);
    // Any ".." left after standardizing is refused, whether it is a parent step or part of a name.
    if (p.find("..") != std::string::npos) return false;
    // Under an app-bundle root only paths ending in ".app", in any case, pass. The first matching
    // root decides without going on to the other lists: ".../Foo.APP" passes,
    // ".../Foo.app/Contents" does not.
    for (const auto& root : appBundleAllowlistRoots) {
        if (text::hasPrefix(p, root + "/")) {
            if (p.size() < 4) return false;
            std::string tail = p.substr(p.size() - 4);
            for (auto& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            return tail == ".app";
        }
    }
    // Under the extensions folders, only paths ending in .kext may go on to the general allowlist.
    if ((text::hasPrefix(p, "/Library/Extensions") || text::hasPrefix(p, "/Library/StagedExtensions")) && !text::hasSuffix(p, ".kext")) {
        return false;
    }
    for (const auto& root : allowlistRoots) {
        // A root must be followed by "/", so the root itself never passes, nor a sibling whose
        // name merely begins like it.
        if (text::hasPrefix(p, root + "/")) return true;
    }
    return false;
}

void PelkoHelper::bootoutLaunchdJob(const std::string& domain, const std::string& label, StatusReply reply) {
    // Passes peer uid 0, which the boot-out policy treats as root, so no per-user limit applies.
    bootoutLaunchdJob(domain, label, 0, std::move(reply));
}

bool PelkoHelper::isBootoutAllowed(std::string_view domain, std::string_view plistPath, uid_t peerUID) const {
    if (plistPath.empty() || plistPath.front() != '/') return false;
    const std::string p = fs::standardizePath(plistPath);
    if (p.find("..") != std::string::npos) return false;
    // A job the removal policy could remove, in either domain.
    if ((text::hasPrefix(p, "/Library/LaunchDaemons/") || text::hasPrefix(p, "/Library/LaunchAgents/")) &&
        isRemovalPathAllowed(p)) {
        return true;
    }
    // The planner names the domain "system" for any path that begins as those folders' do (a
    // folder such as /Library/LaunchAgentsOld too), and only root may change what lies there.
    if (domain == "system") return text::hasPrefix(p, "/Library/LaunchDaemons") || text::hasPrefix(p, "/Library/LaunchAgents");
    // A user's own agent, in that user's own domain, for that user or root.
    if (!text::hasPrefix(domain, "gui/")) return false;
    // Skips "gui/". A negative value or one outside int32 is refused.
    const auto user = parseInteger(domain.substr(4));
    if (!user || *user < 0 || *user > std::numeric_limits<std::int32_t>::max()) return false;
    // A non-root peer may name only its own domain: peer 501 with "gui/502" is refused.
    if (peerUID != 0 && static_cast<std::int64_t>(peerUID) != *user) return false;
    const auto home = homeDirectory(static_cast<std::int32_t>(*user));
    if (!home) return false;
    const auto agents = fs::appendingPathComponent(*home, "Library/LaunchAgents");
    // The property list must lie directly in the user's Library/LaunchAgents; its parent must
    // equal that path exactly, so a subfolder fails.
    if (fs::deletingLastPathComponent(p) != agents) return false;
    // The user owns the folder and may make it a link: it must still lead inside the home.
    const auto resolvedHome = fs::resolveSymlinks(*home);
    const auto resolvedAgents = fs::resolveSymlinks(agents);
    return resolvedHome && resolvedAgents && fs::isSameOrDescendant(*resolvedAgents, *resolvedHome);
}

void PelkoHelper::bootoutLaunchdJob(const std::string& domain, const std::string& label, uid_t peerUID,
                                    StatusReply reply, const StillWanted& wanted) {
    // Only a job of a property list the boot-out policy allows, or a plain label of no system job.
    std::string target = label;
    bool allowed = isDomain(domain);
    // A label ending in .plist is taken as a path. It passes only through isBootoutAllowed and is
    // handed to launchctl as toolPath's host path.
    if (allowed && text::hasSuffix(label, ".plist")) {
        allowed = isBootoutAllowed(domain, label, peerUID);
        auto hostTarget = allowed ? toolPath(fs::standardizePath(label)) : std::nullopt;
        allowed = hostTarget.has_value();
        if (allowed) target = *hostTarget;
    } else if (allowed) {
        allowed = isPlainLabel(label) && !text::hasPrefix(label, "com.apple.");
    }
    if (!allowed) return reply(false, std::string(pathNotAllowed));
    // Asked after all policy work and just before launchctl, so a client that left during the
    // checks makes nothing run.
    if (isGivenUp(wanted)) return reply(false, std::string(givenUp));
    auto [ok, message] = runLaunchctl({"bootout", domain, target});
    reply(ok, std::move(message));
}

std::pair<bool, std::optional<std::string>> PelkoHelper::runLaunchctl(const std::vector<std::string>& arguments) const {
    platform::LaunchOptions options;
    options.executable = "/bin/launchctl";
    options.arguments = arguments;
    options.standardOutput = platform::StandardOutput::inherit();
    // Standard error is piped so that a failure's message can reach the client; there is no
    // deadline.
    options.standardError = platform::StandardOutput::pipe();
    const auto run =
        platform::ToolRunner::run(options, platform::ToolStopPolicy::noDeadline(), platform::ToolOutput::asLaunched());
    if (run.launchError) return {false, run.launchError->description};
    if (run.exitedWithSuccess()) return {true, std::nullopt};
    // Standard error that is not valid UTF-8 is not sent as text: the reply is a failure with no
    // message.
    if (!text::isValidUTF8(run.standardError)) return {false, std::nullopt};
    return {false, text::trimmed(run.standardError)};
}

void PelkoHelper::removeItem(const std::string& path, StatusReply reply) {
    // A null StillWanted makes isGivenUp false, so this overload never gives up.
    removeItem(path, std::move(reply), nullptr);
}

void PelkoHelper::removeItem(const std::string& path, StatusReply reply, const StillWanted& wanted) {
    // Checked as written here and again inside pin on the resolved path; both must pass.
    if (!isRemovalPathAllowed(path)) return reply(false, std::string(pathNotAllowed));
    auto item = pin(fs::standardizePath(path), [this](std::string_view p) { return isRemovalPathAllowed(p); });
    if (!item) return reply(false, item.error().description);
    if (isGivenUp(wanted)) return reply(false, std::string(givenUp));
    // Removes by name inside the pinned parent, so the path is not looked up again.
    if (auto removed = item->parent.removeAll(item->name); !removed) return reply(false, removed.error().description);
    reply(true, std::nullopt);
}

void PelkoHelper::trashItem(const std::string& path, std::int32_t userID, StatusReply reply) {
    // Peer uid 0 lets any user's Trash be filled.
    trashItem(path, userID, 0, std::move(reply));
}

void PelkoHelper::trashItem(const std::string& path, std::int32_t userID, uid_t peerUID, StatusReply reply,
                            const StillWanted& wanted) {
    if (!isRemovalPathAllowed(path)) return reply(false, std::string(pathNotAllowed));
    // A negative user id can have no home, so it is answered as noHome before any lookup.
    if (userID < 0) return reply(false, std::string(noHome));
    // A client fills its own Trash; only root may fill another user's.
    if (peerUID != 0 && static_cast<uid_t>(userID) != peerUID) return reply(false, std::string(userNotAllowed));
    auto item = pin(fs::standardizePath(path), [this](std::string_view p) { return isRemovalPathAllowed(p); });
    if (!item) {
        // ENOENT from pinning, such as a vanished parent, is reported as the source being gone.
        if (item.errorCode() == ENOENT) return reply(false, std::string(sourceGone));
        return reply(false, item.error().description);
    }
    // lstat does not follow the name, so a dangling link still counts as present.
    if (!item->parent.lstat(item->name)) return reply(false, std::string(sourceGone));
    auto folderPath = trashDirectory(item->path, userID);
    if (!folderPath) return reply(false, folderPath.error().description);

    // Open the Trash without following links: the user owns the home and could point .Trash at a
    // system folder.
    const auto owner = static_cast<std::uint32_t>(userID);
    // Starts as an error only so that it can be declared before either branch assigns it.
    fs::Result<fs::Folder> trash = platform::Error::posix(ENOENT);
    const auto home = fs::deletingLastPathComponent(*folderPath);
    // A last component of ".Trash" marks the home Trash from trashDirectory. Anything else is
    // rebuilt from the volume two levels up as .Trashes/<user id>.
    if (fs::lastPathComponent(*folderPath) == ".Trash") {
        auto resolvedHome = fs::resolveSymlinks(home);
        auto base = resolvedHome ? fs::Folder::openNoFollow(*resolvedHome) : fs::Result<fs::Folder>(resolvedHome.error());
        // Made 0700 and owned by the user when missing.
        trash = base ? openOrCreate(*base, ".Trash", 0700, owner) : fs::Result<fs::Folder>(base.error());
    } else {
        auto resolvedVolume = fs::resolveSymlinks(fs::deletingLastPathComponent(home));
        auto volume = resolvedVolume ? fs::Folder::openNoFollow(*resolvedVolume)
                                     : fs::Result<fs::Folder>(resolvedVolume.error());
        // .Trashes is made sticky and writable and searchable by all, with no owner set. Each
        // user's folder inside is made 0700 and owned by that user.
        auto trashes = volume ? openOrCreate(*volume, ".Trashes", 01333, std::nullopt) : fs::Result<fs::Folder>(volume.error());
        trash = trashes ? openOrCreate(*trashes, std::to_string(userID), 0700, owner) : fs::Result<fs::Folder>(trashes.error());
    }
    if (!trash) return reply(false, trash.error().description);
    // lstat decides whether a name is taken, so a link in the Trash counts as taken.
    auto destination =
        platform::uniqueTrashDestination(item->name, [&](const std::string& name) { return trash->lstat(name).ok(); });
    if (isGivenUp(wanted)) return reply(false, std::string(givenUp));
    // Moves by name between the two open folders, so neither path is looked up again.
    if (auto moved = item->parent.move(item->name, *trash, destination); !moved) {
        return reply(false, moved.error().description);
    }
    reply(true, std::nullopt);
}

fs::Result<std::string> PelkoHelper::homeDirectory(std::int32_t userID) const {
    std::optional<std::string> home;
    // An injected homeDirectory replaces the user database, for negative ids too. A missing, empty
    // or relative home is an error with code 2.
    if (options_.homeDirectory) {
        home = options_.homeDirectory(userID);
    } else if (userID >= 0) {
        if (auto user = platform::userRecord(static_cast<uid_t>(userID))) home = user->home;
    }
    if (!home || home->empty() || home->front() != '/') {
        platform::Error e;
        e.domain = "PelkoHelper";
        e.code = 2;
        e.description = noHome;
        return e;
    }
    // Standardized so trashDirectory's and isBootoutAllowed's comparisons match paths standardized
    // the same way.
    return fs::standardizePath(*home);
}

std::optional<std::string> PelkoHelper::mountedVolume(const std::string& itemPath) const {
    // An injected mountedVolume replaces the volume lookup, and the mount point found is
    // standardized.
    if (options_.mountedVolume) return options_.mountedVolume(itemPath);
    auto info = fs::volumeInfo(itemPath);
    if (!info) return std::nullopt;
    return fs::standardizePath(info->mountPoint);
}

fs::Result<std::string> PelkoHelper::trashDirectory(const std::string& itemPath, std::int32_t userID) const {
    auto home = homeDirectory(userID);
    if (!home) return home.error();
    auto homeTrash = fs::appendingPathComponent(*home, ".Trash");
    auto item = fs::standardizePath(itemPath);
    // Items under the home, and items on the root volume or an unknown one, go to the home's
    // .Trash; items on other volumes go to that volume's trash for the user. For example, with a
    // home of /Users/u, /Users/u/a goes to /Users/u/.Trash, and /Volumes/X/a goes to the trash of
    // /Volumes/X.
    if (fs::isSameOrDescendant(item, *home)) return homeTrash;
    auto volume = mountedVolume(item);
    if (!volume || *volume == "/") return homeTrash;
    return platform::volumeTrashDirectory(*volume, static_cast<std::uint32_t>(userID));
}

platform::Error PelkoHelper::directorySizeError(const std::string& message, int errorNumber) {
    platform::Error e;
    e.domain = "PelkoHelper.DirectorySize";
    // errorNumber 0 gives code 1 and no underlying error. Otherwise the code is the errno, with a
    // POSIX error attached as the underlying one.
    e.code = errorNumber != 0 ? errorNumber : 1;
    e.description = message;
    if (errorNumber != 0) e.underlying = std::make_shared<const platform::Error>(platform::Error::posix(errorNumber));
    return e;
}

fs::Result<DirectorySize> PelkoHelper::measureDirectory(const std::string& path,
                                                        std::chrono::steady_clock::time_point deadline) const {
    // Links named at the start are not followed, and the walk stays on the starting device.
    auto walker = fs::TreeWalker::open(path, {.comfollow = false, .xdev = true});
    if (!walker) return directorySizeError(sizeUnavailable, walker.errorCode());
    // Holds the (device, inode) pairs of files with two or more links, so each hard-linked file
    // counts once.
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
    DirectorySize size;
    for (;;) {
        // Asked before every entry, so an overrun fails instead of returning a partial size.
        if (std::chrono::steady_clock::now() >= deadline) return directorySizeError("Directory size timed out", 0);
        const auto* entry = walker->read();
        if (!entry) {
            if (int err = walker->readError(); err != 0) return directorySizeError("Directory traversal failed", err);
            return size;
        }
        switch (entry->info) {
            case fs::TreeWalkInfo::file: {
                if (!entry->hasStat) return directorySizeError("File metadata unavailable", 0);
                const auto& st = entry->status;
                if (st.linkCount >= 2 && !seen.emplace(st.device, st.inode).second) break;
                // Rounds the allocated size down to whole 512-byte blocks: 4100 gives 8 blocks,
                // 4096 bytes.
                const std::uint64_t blocks = st.allocatedSize / 512;
                std::int64_t bytes = 0;
                // The block cap keeps the cast to int64 exact. Any sum or product that overflows
                // fails the whole measurement instead of wrapping.
                if (st.size > static_cast<std::uint64_t>(INT64_MAX) || blocks >= (1ull << 54) ||
                    __builtin_add_overflow(size.logical, static_cast<std::int64_t>(st.size), &size.logical) ||
                    __builtin_mul_overflow(static_cast<std::int64_t>(blocks), 512, &bytes) ||
                    __builtin_add_overflow(size.allocated, bytes, &size.allocated)) {
                    return directorySizeError("Directory size overflow", 0);
                }
                break;
            }
            // Cycles, unreadable folders and missing metadata fail the measurement instead of
            // being skipped. Other kinds of entry add nothing.
            case fs::TreeWalkInfo::directoryCycle:
            case fs::TreeWalkInfo::unreadableDirectory:
            case fs::TreeWalkInfo::error:
            case fs::TreeWalkInfo::noStat:
                return directorySizeError("Directory traversal failed", entry->errorNumber);
            default:
                break;
        }
    }
}

void PelkoHelper::directorySize(const std::string& path, DirectorySizeReply reply) {
    if (!PelkoHelperSizePathPolicy::allows(path)) return reply(false, 0, 0, std::string(pathNotAllowed));
    auto item = pin(fs::standardizePath(path), [](std::string_view p) { return PelkoHelperSizePathPolicy::allows(p); });
    // Only a policy refusal from pin ends here; other pin failures go on to the walk.
    if (!item && item.error().description == pathNotAllowed) return reply(false, 0, 0, std::string(pathNotAllowed));
    // A missing parent is no refusal: the walk reports the missing tree.
    const auto walked = item ? item->path : fs::standardizePath(path);
    // The same timeout constant bounds both this walk and runDiskUsage's du.
    auto deadline = std::chrono::steady_clock::now() + platform::secondsToDuration(directorySizeProcessTimeout);
    auto size = measureDirectory(walked, deadline);
    if (!size) return reply(false, 0, 0, size.error().description);
    reply(true, size->allocated, size->logical, std::nullopt);
}

void PelkoHelper::directoryAllocatedSize(const std::string& path, const std::vector<std::string>& excludingNames,
                                         AllocatedSizeReply reply) {
    if (!PelkoHelperSizePathPolicy::allows(path)) return reply(false, 0, std::string(pathNotAllowed));
    auto item = pin(fs::standardizePath(path), [](std::string_view p) { return PelkoHelperSizePathPolicy::allows(p); });
    if (!item) {
        // Other pin failures become sizeUnavailable, unlike directorySize, which walks anyway.
        if (item.error().description == pathNotAllowed) return reply(false, 0, std::string(pathNotAllowed));
        return reply(false, 0, std::string(sizeUnavailable));
    }
    std::vector<std::string> names;
    // Names are trimmed and blank ones dropped, so no empty -I pattern reaches du.
    for (const auto& name : excludingNames) {
        auto trimmedName = text::trimmed(name);
        if (!trimmedName.empty()) names.push_back(std::move(trimmedName));
    }
    auto bytes = runDiskUsage(item->path, names);
    if (!bytes) return reply(false, 0, std::string(sizeUnavailable));
    reply(true, *bytes, std::nullopt);
}

std::optional<std::int64_t> PelkoHelper::runDiskUsage(const std::string& path,
                                                      const std::vector<std::string>& excludingNames) const {
    // A uniquely named file in the temporary folder takes du's output.
    const auto output = fs::appendingPathComponent(fs::temporaryDirectory(),
                                                   "PelkoHelper-du-" + platform::UUID().uuidString());
    // Exclusive and private: a file or link planted at the name is never written through.
    auto file = fs::OpenFile::createExclusive(output, 0600);
    if (!file) return std::nullopt;
    // Called on every exit once the file exists, so no output file is left behind.
    auto cleanUp = [&] {
        file->close();
        (void)fs::remove(output);
    };
    platform::LaunchOptions options;
    options.executable = "/usr/bin/du";
    // -k reports 1024-byte blocks, -s a single total and -x stays on one file system; each -I adds
    // one excluded name.
    options.arguments = {"-k", "-s", "-x"};
    for (const auto& name : excludingNames) {
        options.arguments.push_back("-I");
        options.arguments.push_back(name);
    }
    auto hostPath = toolPath(path);
    if (!hostPath) {
        cleanUp();
        return std::nullopt;
    }
    options.arguments.push_back(*hostPath);
    options.standardOutput = platform::StandardOutput::descriptor(file->fd());
    // du is asked to stop with SIGTERM once the timeout passes, and is killed if it outlasts the
    // grace periods. Any exit but success gives none.
    const auto run = platform::ToolRunner::run(options,
                                               {.timeout = platform::secondsToDuration(directorySizeProcessTimeout),
                                                .requests = {{SIGTERM, 350ms}},
                                                .killGrace = 500ms},
                                               platform::ToolOutput::asLaunched());
    if (!run.exitedWithSuccess()) {
        cleanUp();
        return std::nullopt;
    }
    auto content = file->readAll();
    cleanUp();
    if (!content || !text::isValidUTF8(*content)) return std::nullopt;
    // The first whitespace-separated token is the block count: "12\t/path" gives 12 blocks, 12288
    // bytes.
    auto start = content->find_first_not_of(" \t\n");
    if (start == std::string::npos) return std::nullopt;
    auto end = content->find_first_of(" \t\n", start);
    auto blocks = parseInteger(std::string_view(*content).substr(start, end == std::string::npos ? end : end - start));
    std::int64_t bytes = 0;
    // A product that overflows int64 gives none rather than a wrapped size.
    if (!blocks || __builtin_mul_overflow(*blocks, 1024, &bytes)) return std::nullopt;
    return bytes;
}

void PelkoHelper::helperInfo(HelperInfoReply reply) {
    // An injected infoPlist replaces the embedded one. A plist that fails to parse, or lacks a
    // key, still succeeds, with those values absent.
    auto plist = plist::parse(options_.infoPlist ? *options_.infoPlist : std::string(embeddedInfoPlist));
    std::optional<std::string> version, build;
    if (plist) {
        version = (*plist)["CFBundleShortVersionString"].asString();
        build = (*plist)["CFBundleVersion"].asString();
    }
    reply(true, std::move(version), std::move(build), std::nullopt);
}

}  // namespace pelko::helper
