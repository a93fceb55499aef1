/*
 * Finds the processes that run an app bundle's executable by scanning /proc, signals them through
 * pidfds, and starts bundles as child processes; a recording double answers the same interface
 * from a scripted list. shared() returns the /proc backend unless a ScopedApplicationProcesses has
 * set an override, and one mutex guards that override pointer. runningApplications takes each
 * pid's host executable, maps it to a Mac path and then to its enclosing ".app" bundle, and keeps
 * the pid when that bundle's identifier matches. Each app it returns holds a shared pidfd, which
 * terminate, forceTerminate and isRunning signal through and which is closed when the last copy is
 * destroyed.
 */
#include "platform/workspace/RunningApplication.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/base/Everlasting.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/fs/HostFiles.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/Root.hpp"
#include "platform/process/ChildProcess.hpp"
#include "platform/process/ProcessInfo.hpp"

namespace pelko::platform {

namespace {

// Guards sharedOverride only; shared() hands out the reference after the lock is released, so a
// replacement must outlive every use of what shared() returned.
std::mutex sharedMutex;
// Null selects the /proc backend; each ScopedApplicationProcesses sets it and puts back the value
// it found, so the innermost live one wins.
ApplicationProcesses* sharedOverride = nullptr;

// Copies of a RunningApplication share one descriptor through this; the deleter closes it only
// when it is non-negative, so -1 can be wrapped without a close call.
std::shared_ptr<const int> ownedFd(int fd) {
    return std::shared_ptr<const int>(new int(fd), [](const int* p) {
        if (*p >= 0) ::close(*p);
        delete p;
    });
}

// Signals through the pidfd rather than the pid, so a process that took over the pid is not
// reached; without a pidfd, or with a negative one, it returns false and makes no syscall. Signal
// 0 only tests whether the target can still be signalled.
bool signal(const RunningApplication& app, int sig) {
    if (!app.pidfd || *app.pidfd < 0) return false;
    return ::syscall(SYS_pidfd_send_signal, *app.pidfd, sig, nullptr, 0) == 0;
}

/// The host path of the program a process runs. Our own programs are non-dumpable, which hides
/// their executable link from other processes of the user; their start path (which they do not
/// change) then stands in, so they are still found.
std::optional<std::string> executableOf(pid_t pid) {
    char buffer[PATH_MAX];
    const auto proc = "/proc/" + std::to_string(pid);
    // readlink does not add a terminating NUL; the string is built from the returned length n,
    // with one byte of the buffer left spare.
    auto n = ::readlink((proc + "/exe").c_str(), buffer, sizeof buffer - 1);
    if (n > 0) return std::string(buffer, static_cast<std::size_t>(n));
    // EACCES is the non-dumpable case, which falls back to the start path; any other failure, such
    // as a pid that has gone, yields no executable.
    if (errno != EACCES) return std::nullopt;
    return processStartPath(pid);
}

/// The app bundle of an executable at "<bundle>.app/Contents/MacOS/<name>".
std::optional<std::string> appOfExecutable(const std::string& executable) {
    // Example: "/Applications/A.app/Contents/MacOS/A" gives folder ".../Contents/MacOS" and
    // contents "/Applications/A.app/Contents", so the bundle is "/Applications/A.app"; a deeper or
    // shallower executable fails one of the name checks.
    auto folder = fs::deletingLastPathComponent(executable);
    auto contents = fs::deletingLastPathComponent(folder);
    if (fs::lastPathComponent(folder) != "MacOS" || fs::lastPathComponent(contents) != "Contents") return std::nullopt;
    auto bundle = fs::deletingLastPathComponent(contents);
    if (fs::pathExtension(bundle) != "app") return std::nullopt;
    return bundle;
}

}  // namespace

ApplicationProcesses& ApplicationProcesses::shared() {
    std::lock_guard lock(sharedMutex);
    if (sharedOverride) return *sharedOverride;
    static Everlasting<ProcApplicationProcesses> production;
    return *production;
}

ScopedApplicationProcesses::ScopedApplicationProcesses(ApplicationProcesses& replacement) {
    std::lock_guard lock(sharedMutex);
    previous_ = sharedOverride;
    sharedOverride = &replacement;
}

ScopedApplicationProcesses::~ScopedApplicationProcesses() {
    std::lock_guard lock(sharedMutex);
    sharedOverride = previous_;
}

std::vector<RunningApplication> ProcApplicationProcesses::runningApplications(std::string_view bundleIdentifier) {
    std::vector<RunningApplication> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    std::vector<pid_t> pids;
    while (auto* entry = ::readdir(proc)) {
        char* end = nullptr;
        // Only names made wholly of digits are kept: "1234" passes, while "self" or "." leave end
        // on a non-NUL character or give 0.
        long pid = std::strtol(entry->d_name, &end, 10);
        if (pid > 0 && end && *end == '\0') pids.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    // Sorting makes the result come out in pid order.
    std::sort(pids.begin(), pids.end());
    // Each bundle is opened at most once per scan, even for many processes of one app; a bundle
    // that fails to open is cached as nullopt as well.
    std::map<std::string, std::optional<std::string>> identifiers;  // bundle path → identifier
    for (pid_t pid : pids) {
        auto host = executableOf(pid);
        if (!host) continue;
        // Executables outside the file-system root have no Mac path and are skipped.
        auto mac = fs::macPathFromHost(*host);
        if (!mac) continue;
        auto bundle = appOfExecutable(*mac);
        if (!bundle) continue;
        auto known = identifiers.find(*bundle);
        if (known == identifiers.end()) {
            auto opened = Bundle::open(URL::folder(*bundle));
            known = identifiers.emplace(*bundle, opened ? opened->bundleIdentifier() : std::nullopt).first;
        }
        // A bundle without an identifier is cached as nullopt, which never equals a string_view,
        // so it matches no request, not even an empty identifier.
        if (known->second != bundleIdentifier) continue;
        // The pidfd is opened only after the identifier matches, so descriptors are created just
        // for the apps that are returned.
        int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (pidfd < 0) continue;  // ended meanwhile
        // The pid may have been reused between the first look and the pidfd: look again.
        if (executableOf(pid) != host) {
            ::close(pidfd);
            continue;
        }
        RunningApplication app;
        app.processIdentifier = pid;
        app.bundleIdentifier = known->second;
        app.bundleURL = URL::folder(*bundle);
        app.executableURL = URL::file(*mac);
        // From here the shared pointer owns the descriptor and closes it.
        app.pidfd = ownedFd(pidfd);
        found.push_back(std::move(app));
    }
    return found;
}

// An ended app that is not yet reaped still takes signals: it is asked nothing more.
bool ProcApplicationProcesses::terminate(const RunningApplication& app) { return isRunning(app) && signal(app, SIGTERM); }

bool ProcApplicationProcesses::forceTerminate(const RunningApplication& app) {
    // Like terminate, this checks isRunning first, so an ended or zombie process gives false
    // instead of a SIGKILL that would succeed.
    return isRunning(app) && signal(app, SIGKILL);
}

bool ProcApplicationProcesses::isRunning(const RunningApplication& app) {
    if (!signal(app, 0)) return false;
    // A zombie still takes signals; it has ended all the same.
    auto stat = fs::readHostFile("/proc/" + std::to_string(app.processIdentifier) + "/stat", 64 * 1024);
    if (!stat) return false;
    // "<pid> (<name>) <state> …": the name may hold anything, so the state follows the last ")".
    auto close = stat->rfind(')');
    // Example: for "42 (a) b) S 1 …", rfind finds the ")" after "b", and close + 2 is the 'S'.
    // Missing or cut-off text gives state 0, which counts as running.
    char state = close != std::string::npos && close + 2 < stat->size() ? (*stat)[close + 2] : 0;
    // 'Z' is a zombie and 'X' a dead process; every other state counts as running.
    return state != 'Z' && state != 'X';
}

fs::Result<pid_t> ProcApplicationProcesses::openApplication(const URL& bundleURL, const std::vector<std::string>& arguments) {
    auto bundle = Bundle::open(bundleURL);
    // A bundle that fails to open and one that has no executable both end in the same ENOENT
    // error.
    auto executable = bundle ? bundle->executableURL() : std::nullopt;
    if (!executable) return Error::posix(ENOENT, "The application “" + bundleURL.path() + "” cannot be opened.");
    LaunchOptions options;
    options.executable = executable->path();
    options.arguments = arguments;
    auto launched = ChildProcess::launch(options);
    // Launch errors are passed through unchanged.
    if (!launched) return launched.error();
    // The child is reaped in the background when it ends; the app runs on its own.
    return launched->pid();
}

void RecordingApplicationProcesses::addRunning(RunningApplication app) {
    std::lock_guard lock(mutex_);
    // Pids are not checked for duplicates; the pid lookups below act on the first entry with a
    // given pid.
    running_.push_back(std::move(app));
}

std::vector<std::string> RecordingApplicationProcesses::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<RunningApplication> RecordingApplicationProcesses::runningApplications(std::string_view bundleIdentifier) {
    std::lock_guard lock(mutex_);
    std::vector<RunningApplication> found;
    for (const auto& app : running_) {
        // Copies the matching entries in the order addRunning added them.
        if (app.bundleIdentifier == bundleIdentifier) found.push_back(app);
    }
    return found;
}

bool RecordingApplicationProcesses::terminate(const RunningApplication& app) {
    std::lock_guard lock(mutex_);
    // The request is recorded before the lookup, so it is recorded even when the pid is unknown.
    calls_.push_back("terminate " + std::to_string(app.processIdentifier));
    auto it = std::find_if(running_.begin(), running_.end(),
                           [&](const auto& r) { return r.processIdentifier == app.processIdentifier; });
    // Matching is by pid alone; the bundle identifier and pidfd of the argument are ignored.
    if (it == running_.end()) return false;
    // With quitOnTerminate false the app stays listed and isRunning keeps returning true, which
    // models an app that ignores the request.
    if (quitOnTerminate) running_.erase(it);
    return true;
}

bool RecordingApplicationProcesses::forceTerminate(const RunningApplication& app) {
    std::lock_guard lock(mutex_);
    calls_.push_back("forceTerminate " + std::to_string(app.processIdentifier));
    auto it = std::find_if(running_.begin(), running_.end(),
                           [&](const auto& r) { return r.processIdentifier == app.processIdentifier; });
    if (it == running_.end()) return false;
    running_.erase(it);
    return true;
}

bool RecordingApplicationProcesses::isRunning(const RunningApplication& app) {
    std::lock_guard lock(mutex_);
    return std::any_of(running_.begin(), running_.end(),
                       [&](const auto& r) { return r.processIdentifier == app.processIdentifier; });
}

fs::Result<pid_t> RecordingApplicationProcesses::openApplication(const URL& bundleURL,
                                                                 const std::vector<std::string>& arguments) {
    std::lock_guard lock(mutex_);
    // Example: "/A.app" with {"--x", "y"} is recorded as "open /A.app --x y"; arguments are joined
    // with single spaces, so one that contains a space cannot be told apart from two.
    std::string call = "open " + bundleURL.path();
    for (const auto& a : arguments) call += " " + a;
    calls_.push_back(call);
    // Returns 10000, 10001, … on successive calls; it never fails and adds nothing to the running
    // list.
    return nextPid_++;
}

}  // namespace pelko::platform
