/*
 * Maps Mac paths onto a host folder, the root, and opens items inside it so that ".." and symbolic
 * links stay within it. The root state is built once from PELKO_ROOT, or by each
 * ScopedRootOverride, which publishes its state through the atomic g_current; currentRoot prefers
 * the override. openInRoot uses plain open when the root is the host "/", kernel openat2 with
 * RESOLVE_IN_ROOT where that works, and otherwise resolveUserspace, which walks links one
 * component at a time with lstat and readlink. locate turns a path into a folder descriptor plus a
 * final name for the *at calls. The public functions convert between Mac and host paths and check
 * the setting.
 */
#include "platform/fs/Root.hpp"

#include "platform/fs/Path.hpp"
#include "platform/fs/detail/FileOperations.hpp"
#include "platform/fs/detail/RootState.hpp"
#include "platform/text/DisplayText.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sysexits.h>
#include <unistd.h>

namespace pelko::fs {
namespace detail {
namespace {

// Null means no override is active, and the PELKO_ROOT or "/" default applies.
std::atomic<const RootState*> g_current{nullptr};

RootState* makeState(std::string_view hostRoot) {
    auto* s = new RootState;
    // An empty root means "/", and a relative one is put under "/".
    std::string path = standardizePath(hostRoot.empty() ? std::string_view("/") : hostRoot);
    if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
    char buf[PATH_MAX];
    // Links in the root are resolved, so host paths compared against it below match the kernel's
    // view. If realpath fails, the standardized path is kept.
    if (::realpath(path.c_str(), buf) != nullptr) path = buf;
    // For "/" itself, host and fd keep the values RootState gives them. A failed open leaves fd
    // negative, which the openers below report as ENOENT.
    if (path != "/") {
        s->host = path;
        s->fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    return s;
}

constexpr const char* rootVariable = "PELKO_ROOT";

const char* rootSetting() {
    const char* env = std::getenv(rootVariable);
    // An empty value counts as unset.
    return env && *env ? env : nullptr;
}

const RootState& defaultRoot() {
    // Built once, the first time it is needed, and never freed; a later change to PELKO_ROOT is
    // not seen.
    static const RootState* state = [] {
        const char* env = rootSetting();
        return makeState(env ? env : "/");
    }();
    return *state;
}

long openat2Call(int dirfd, const char* path, int flags, unsigned mode,
                 std::uint64_t resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    // Mode is passed only with O_CREAT or O_TMPFILE, because openat2 rejects a nonzero mode
    // otherwise. O_CLOEXEC is always added.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = resolve;
    long r;
    int tries = 0;
    do {
        r = ::syscall(SYS_openat2, dirfd, path, &how, sizeof how);
    } while (r < 0 && (errno == EAGAIN || errno == EINTR) && ++tries < 64);
    return r;
}

/// Older kernels and some sandboxes lack openat2; then links are resolved in user space.
bool openat2Works(int rootFd) {
    // Probed once per process with the first root descriptor passed; later roots reuse the answer.
    static const bool works = [rootFd] {
        long fd = openat2Call(rootFd, ".", O_PATH, 0);
        if (fd < 0) return false;
        ::close(static_cast<int>(fd));
        return true;
    }();
    return works;
}

}  // namespace

const RootState& currentRoot() {
    // Acquire pairs with the exchange in ScopedRootOverride, so the state it points to is fully
    // built.
    const RootState* s = g_current.load(std::memory_order_acquire);
    return s ? *s : defaultRoot();
}

platform::Error errorFor(int err) { return platform::Error::posix(err); }
platform::Error errnoError() { return platform::Error::posix(errno); }

std::string absoluteMacPath(std::string_view macPath) {
    // An already absolute, standard path is copied as it is. Anything else is rooted at "/" and
    // folded, so "a/../../b" becomes "/b" and ".." cannot climb above the root.
    if (!macPath.empty() && macPath.front() == '/' && !needsStandardizing(macPath)) return std::string(macPath);
    if (macPath.empty() || macPath.front() != '/') {
        std::string rooted(1, '/');
        rooted.append(macPath);
        return standardizePath(rooted);
    }
    return standardizePath(macPath);
}

std::optional<std::string> hostPathOfFd(int fd) {
    char buf[PATH_MAX];
    // readlink does not add a NUL, so the length it returns bounds the string.
    ssize_t n = ::readlink(detail::procPathOf(fd).c_str(), buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

bool hasParentStep(std::string_view macPath) noexcept {
    std::size_t start = 0;
    while (start <= macPath.size()) {
        // std::min turns npos into the end, and the `<=` in the loop visits the last part: "a/.."
        // is true, "a/..b" false.
        const std::size_t end = std::min(macPath.find('/', start), macPath.size());
        if (macPath.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

/// Component-by-component link resolution inside the root, used where openat2 is unavailable and
/// for paths whose tail is missing. The missing tail is kept, standardized.
Result<std::string> resolveUserspace(const RootState& root, std::string_view macPath, bool followLast) {
    // The path is not folded first: a ".." after a link belongs to the link's target.
    std::deque<std::string> pending;
    // Replaces the queue with the components of a new path. The leading "/" entry is dropped
    // because `resolved` supplies it.
    auto restart = [&pending](std::string_view path) {
        pending.clear();
        for (auto& c : pathComponents(path))
            if (c != "/") pending.push_back(std::move(c));
    };
    restart(macPath);
    std::string resolved = "/";
    // One count for the whole resolution, restarts included, as the kernel's limit.
    int links = 0;
    while (!pending.empty()) {
        std::string c = std::move(pending.front());
        pending.pop_front();
        if (c == "." || c.empty()) continue;
        if (c == "..") {
            // `resolved` is already free of links, so ".." folds lexically against it and stops at
            // "/".
            resolved = deletingLastPathComponent(resolved);
            continue;
        }
        std::string candidate = appendingPathComponent(resolved, c);
        // The last component is not followed when followLast is false, and it is not even checked.
        if (pending.empty() && !followLast) return candidate;
        std::string host = root.host + candidate;
        struct stat st;
        if (::lstat(host.c_str(), &st) != 0) {
            // Missing (or unreadable): keep the tail as written, folded lexically. A ".." in it may
            // lead back to folders that exist, so the folded path is resolved once more.
            std::string rest = candidate;
            bool climbs = false;
            for (auto& p : pending) {
                climbs = climbs || p == "..";
                rest = appendingPathComponent(rest, p);
            }
            // For example, "/missing/a" is returned as is. "/missing/../etc" climbs, so it is
            // folded to "/etc" and resolved again from "/", with the link count kept.
            if (!climbs) return standardizePath(rest);
            restart(standardizePath(rest));
            resolved.assign(1, '/');
            continue;
        }
        if (!S_ISLNK(st.st_mode)) {
            resolved = std::move(candidate);
            continue;
        }
        if (++links > maxSymlinkFollows) return errorFor(ELOOP);
        char buf[PATH_MAX];
        ssize_t n = ::readlink(host.c_str(), buf, sizeof buf);
        // A failed read, or a target that fills the whole buffer and may be cut off, is kept as an
        // ordinary component rather than followed.
        if (n <= 0 || n >= static_cast<ssize_t>(sizeof buf)) {
            resolved = std::move(candidate);
            continue;
        }
        std::string_view target(buf, static_cast<std::size_t>(n));
        // An absolute target starts again at the root's "/", not the host's.
        if (target.front() == '/') resolved.assign(1, '/');
        auto parts = pathComponents(target);
        // Pushing in reverse puts the target's parts ahead of what remains, in order. With
        // `resolved` at "/a", a link to "../c" and pending ["d"], the queue becomes ["..", "c",
        // "d"].
        for (auto it = parts.rbegin(); it != parts.rend(); ++it)
            if (*it != "/") pending.push_front(std::move(*it));
    }
    return resolved;
}

Result<Fd> openInRoot(std::string_view macPath, int flags, unsigned mode) {
    const RootState& root = currentRoot();
    std::string path = absoluteMacPath(macPath);
    // At the host "/", Mac paths are host paths, so the kernel resolves them directly.
    if (root.slash()) {
        int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        if (fd < 0) return errnoError();
        return Fd(fd);
    }
    if (root.fd < 0) return errorFor(ENOENT);
    if (openat2Works(root.fd)) {
        // The path is given relative to the root descriptor, and "/" itself becomes ".".
        const char* rel = path.size() == 1 ? "." : path.c_str() + 1;
        long fd = openat2Call(root.fd, rel, flags, mode);
        if (fd >= 0) return Fd(static_cast<int>(fd));
        return errnoError();
    }
    auto resolved = resolveUserspace(root, path, (flags & O_NOFOLLOW) == 0);
    if (!resolved) return resolved.error();
    // "/" maps to the host folder itself, without a trailing slash.
    std::string host = root.host + (*resolved == "/" ? std::string() : *resolved);
    int fd = ::open(host.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) return errnoError();
    return Fd(fd);
}

Result<Fd> openFolderWithoutLinks(std::string_view macPath, int flags) {
    const RootState& root = currentRoot();
    // Only absolute Mac paths are taken, and they are not folded first; the kernel resolves any
    // ".." in them.
    if (macPath.empty() || macPath.front() != '/') return errorFor(EINVAL);
    const std::string path(macPath);
    flags |= O_DIRECTORY | O_NOFOLLOW;
    long fd;
    if (root.slash()) {
        // RESOLVE_NO_SYMLINKS refuses a link in any component, not only the last, so a link
        // anywhere fails the open.
        fd = openat2Call(AT_FDCWD, path.c_str(), flags, 0, RESOLVE_NO_SYMLINKS);
    } else {
        // Without openat2 there is no user-space fallback here; the caller gets ENOSYS.
        if (root.fd < 0 || !openat2Works(root.fd)) return errorFor(ENOSYS);
        fd = openat2Call(root.fd, path.size() == 1 ? "." : path.c_str() + 1, flags, 0,
                         RESOLVE_IN_ROOT | RESOLVE_NO_SYMLINKS);
    }
    if (fd < 0) return errnoError();
    return Fd(static_cast<int>(fd));
}

Result<Location> locate(std::string_view macPath) {
    const RootState& root = currentRoot();
    Location loc;
    if (root.slash()) {
        loc.dirfd = AT_FDCWD;
        loc.name = absoluteMacPath(macPath);
        return loc;
    }
    if (root.fd < 0) return errorFor(ENOENT);
    std::string path = absoluteMacPath(macPath);
    // The root itself is named "." relative to the root descriptor.
    if (path == "/") {
        loc.dirfd = root.fd;
        loc.name.assign(1, '.');
        return loc;
    }
    std::size_t slash = path.rfind('/');
    loc.name = path.substr(slash + 1);
    if (slash == 0) {
        loc.dirfd = root.fd;
        return loc;
    }
    path.resize(slash);
    // The parent is opened through openInRoot, so links in it resolve inside the root. The final
    // name is left for the *at call to follow or not. Example: "/a/b/c" opens "/a/b" and names
    // "c".
    auto parent = openInRoot(path, O_PATH | O_DIRECTORY);
    if (!parent) return parent.error();
    // The Location owns the parent descriptor, so dirfd stays valid for as long as the Location
    // lives.
    loc.owned = std::move(*parent);
    loc.dirfd = loc.owned.get();
    return loc;
}

}  // namespace detail

std::string root() {
    const auto& r = detail::currentRoot();
    return r.slash() ? std::string("/") : r.host;
}

bool rootIsHostRoot() { return detail::currentRoot().slash(); }

std::optional<std::string> rootSettingProblem() {
    const char* value = detail::rootSetting();
    if (!value) return std::nullopt;
    const std::string named = std::string(detail::rootVariable) + " “" + text::displaySafe(value) + "”";
    const std::string rule = " (it must be an absolute path to an existing folder)";
    // A relative root would silently stand for a folder below "/", and a missing one for an
    // empty Mac: every answer given there would be about nothing the user meant.
    if (*value != '/') return named + " is not an absolute path" + rule + ".";
    struct stat st{};
    // stat follows links, so a link to a folder passes.
    if (::stat(value, &st) != 0) return named + " cannot be used: " + std::strerror(errno) + rule + ".";
    if (!S_ISDIR(st.st_mode)) return named + " is not a folder" + rule + ".";
    // A folder this user cannot enter would read as an empty Mac too.
    if (::faccessat(AT_FDCWD, value, X_OK, AT_EACCESS) != 0) {
        return named + " cannot be used: " + std::strerror(errno) + rule + ".";
    }
    return std::nullopt;
}

void exitOnBadRootSetting(std::string_view program) {
    const auto problem = rootSettingProblem();
    if (!problem) return;
    const std::string prefix = program.empty() ? std::string() : std::string(program) + ": ";
    std::fprintf(stderr, "%s%s\n", prefix.c_str(), problem->c_str());
    std::exit(EX_USAGE);
}

std::string hostPath(std::string_view macPath) {
    const auto& r = detail::currentRoot();
    std::string path = detail::absoluteMacPath(macPath);
    if (r.slash()) return path;
    // The root itself maps to the host folder without a trailing "/".
    if (path == "/") return r.host;
    return r.host + path;
}

std::optional<std::string> macPathFromHost(std::string_view hostPath) {
    const auto& r = detail::currentRoot();
    if (hostPath.empty() || hostPath.front() != '/') return std::nullopt;
    // Standardizing first keeps "<root>/../x" from passing as inside the root. The check below
    // needs a "/" boundary: with the root at "/srv/mac", "/srv/mac/Users" gives "/Users", and
    // "/srv/macx" gives none.
    std::string path = standardizePath(hostPath);
    if (r.slash()) return path;
    if (!isSameOrDescendant(path, r.host)) return std::nullopt;
    if (path.size() == r.host.size()) return std::string("/");
    return path.substr(r.host.size());
}

std::optional<std::string> currentDirectory() {
    std::string buffer(PATH_MAX, '\0');
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) return std::nullopt;
    // getcwd fails on a path longer than PATH_MAX; on success, the buffer is trimmed at its NUL.
    buffer.resize(std::strlen(buffer.c_str()));
    return macPathFromHost(buffer);
}

ScopedRootOverride::ScopedRootOverride(std::string_view hostRoot) {
    auto* state = detail::makeState(hostRoot);
    mine_ = state;
    // The previous root, or null for the default, is restored by the destructor. Overrides
    // therefore have to end in reverse order of their creation.
    previous_ = detail::g_current.exchange(state, std::memory_order_acq_rel);
}

ScopedRootOverride::~ScopedRootOverride() {
    detail::g_current.store(static_cast<const detail::RootState*>(previous_), std::memory_order_release);
    auto* state = static_cast<const detail::RootState*>(mine_);
    if (state->fd >= 0) ::close(state->fd);
    delete state;
}

std::string homeDirectory() {
    const char* home = std::getenv("HOME");
    if (home && *home) return detail::absoluteMacPath(home);
    // An empty HOME falls back to the user database. Either value is read as a Mac path and
    // standardized; it is not translated from the host.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return detail::absoluteMacPath(pw->pw_dir);
    return "/";
}

std::string temporaryDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp && *tmp) return detail::absoluteMacPath(tmp);
    return "/tmp";
}

}  // namespace pelko::fs
